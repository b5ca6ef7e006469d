#!/usr/bin/env bash
# Requests per second of our static server against nginx over cleartext HTTP/2 with prior
# knowledge, serving the same folder on loopback, both loaded by h2load in the same run:
# 64 connections of 10 concurrent streams each, a 4 KiB and a 1 MiB file. Both servers get the
# same number of worker threads; each case runs our server, then nginx, in turn, ROUNDS times, and
# reports each round's ratio and their median. Target: a median of at least 0.8x nginx's
# requests/s in every case.
#
# Then GET /api/services of `corvane run --api-enabled` with 50 running static services, loaded
# by h2load over h2c (prior knowledge, the same connections and streams, and one stream per
# connection) and by `h2load --h1` (the same connections, one request at a time each), in turn;
# reported, no target.
#
# Runs in a network namespace of its own (it re-executes itself under `unshare -n`), so the
# engine's default API port and the services' fixed ports are safe.
#
#   engine/bench/h2c.sh            (from the repository root, as root)
#   THREADS=4 DURATION=10s CONNECTIONS=64 STREAMS=10 ROUNDS=2 SERVICES=50 engine/bench/h2c.sh
set -euo pipefail

THREADS=${THREADS:-4}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-64}
STREAMS=${STREAMS:-10}
ROUNDS=${ROUNDS:-2}
SERVICES=${SERVICES:-50}
BUILD=${BUILD:-build/bench}
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

for tool in unshare ip; do
  command -v "$tool" >/dev/null || { echo "h2c: $tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done
if [[ -z ${CORVANE_BENCH_NETNS:-} ]]; then
  exec env CORVANE_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up

source "$root/engine/bench/static_race.sh"
race_setup h2c h2load nghttp curl
cmake --build "$BUILD" --target corvane corvane-log-relay >/dev/null
engine_pid=""
archive_pid=""
h2c_cleanup() {
  for pid in $engine_pid $archive_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  race_cleanup
}
trap h2c_cleanup EXIT
python3 - "$work/site" <<'PY'
import random, sys
random.seed(7)
for name, size in (('4k.html', 4096), ('1m.html', 1 << 20)):
    open(f'{sys.argv[1]}/{name}', 'wb').write(bytes(random.getrandbits(8) for _ in range(size)))
PY

start_ours "$work/site"
start_nginx " http2" "  http2_max_concurrent_streams 100;"

# Both must send the same bytes over HTTP/2 before their speed means anything.
for file in 4k.html 1m.html; do
  for port in "$ours_port" "$nginx_port"; do
    cmp -s <(curl -sf --http2-prior-knowledge "http://127.0.0.1:$port/$file") "$work/site/$file" ||
      { echo "127.0.0.1:$port serves $file wrongly over HTTP/2" >&2; exit 1; }
  done
done

rps() {  # port path [h2load options]
  local out port=$1 path=$2
  shift 2
  out=$(h2load -t "$THREADS" -c "$CONNECTIONS" -m "$STREAMS" -D "${DURATION%s}" "$@" "http://127.0.0.1:$port$path")
  local failed
  failed=$(awk '/^requests:/ { print $10 + $12 }' <<<"$out")
  [[ $failed == 0 ]] || { echo "h2load saw $failed failed or errored requests on port $port" >&2; echo "$out" >&2; exit 1; }
  # Every answer a 2xx: an error page is no speed.
  awk '/^status codes:/ { gsub(",", ""); if ($5 + $7 + $9 != 0 || $3 == 0) exit 1 }' <<<"$out" ||
    { echo "h2load saw non-2xx answers on port $port" >&2; echo "$out" >&2; exit 1; }
  awk '/^finished in/ { print $4 }' <<<"$out"
}

# Each round pairs the two servers' figures taken one after the other; the case's ratio is the
# median of the rounds' ratios, never one side's best beside the other's best of another round.
printf '%-10s %14s %14s %7s  %s\n' "case" "ours req/s" "nginx req/s" "ratio" "per round"
status=0
for file in 4k.html 1m.html; do
  pairs=()
  for _ in $(seq "$ROUNDS"); do
    ours=$(rps "$ours_port" "/$file")
    nginx=$(rps "$nginx_port" "/$file")
    echo "  round $file: ours $ours, nginx $nginx"
    pairs+=("$ours:$nginx")
  done
  read -r median_ours median_nginx ratio per_round < <(python3 - "${pairs[@]}" <<'PY'
import statistics, sys
pairs = [tuple(float(v) for v in p.split(":")) for p in sys.argv[1:]]
ratios = [ours / nginx for ours, nginx in pairs]
print(f"{statistics.median(p[0] for p in pairs):.0f} {statistics.median(p[1] for p in pairs):.0f} "
      f"{statistics.median(ratios):.2f} " + ",".join(f"{r:.2f}" for r in ratios))
PY
  )
  printf '%-10s %14.0f %14.0f %7s  %s\n' "$file" "$median_ours" "$median_nginx" "$ratio" "$per_round"
  python3 -c "import sys; sys.exit(0 if $ratio >= 0.8 else 1)" || status=1
done
[[ $status -eq 0 ]] && echo "target met: at least 0.8x nginx in every case" || echo "target missed in at least one case"

# ---- GET /api/services with 50 services: h2c against HTTP/1.1 ----
api_port=7333
archive_port=7401
first_service_port=20000
wait_for() {  # seconds command...
  local limit=$1
  shift
  for _ in $(seq $((limit * 20))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}
mkdir -p "$work/api-site" "$work/archives" "$work/home"
echo '<h1>bench</h1>' >"$work/api-site/index.html"
tar -czf "$work/archives/site.tar.gz" -C "$work/api-site" index.html
python3 -m http.server "$archive_port" --bind 127.0.0.1 --directory "$work/archives" >/dev/null 2>&1 &
archive_pid=$!
wait_for 10 curl -sf -o /dev/null "http://127.0.0.1:$archive_port/site.tar.gz"

HOME=$work/home "$BUILD/engine/corvane" run --api-enabled 2>"$work/engine.log" &
engine_pid=$!
wait_for 30 curl -sf -o /dev/null "http://127.0.0.1:$api_port/livez" || { cat "$work/engine.log" >&2; exit 1; }
python3 - "$SERVICES" "$first_service_port" "$archive_port" >"$work/manifest.json" <<'PY'
import json, sys
count, first, archive = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
services = {f"site{n:02d}": {"label": f"Site {n}", "source": f"http://127.0.0.1:{archive}/site.tar.gz",
                             "type": "static", "port": first + n} for n in range(count)}
print(json.dumps({"version": "1.0.0", "services": services}))
PY
curl -sf -o /dev/null -H 'Content-Type: application/json' --data-binary @"$work/manifest.json" \
  "http://127.0.0.1:$api_port/api/manifest" || { echo "h2c: the engine refused the manifest" >&2; exit 1; }
running() {  # how many services of the list are Running
  curl -sf "http://127.0.0.1:$api_port/api/services" |
    python3 -c 'import json,sys; print(sum(1 for s in json.load(sys.stdin)["data"] if s["status"]["state"] == "Running"))'
}
all_running() { [[ $(running) -eq $SERVICES ]]; }
wait_for 120 all_running || { echo "h2c: only $(running) of $SERVICES services run" >&2; exit 1; }
# Both protocols carry the whole list before their speed means anything.
for protocol in --http1.1 --http2-prior-knowledge; do
  [[ $(curl -sf "$protocol" "http://127.0.0.1:$api_port/api/services" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["total"])') -eq $SERVICES ]] ||
    { echo "h2c: the list over $protocol is incomplete" >&2; exit 1; }
done

printf '%-44s %14s\n' "GET /api/services, $SERVICES services" "req/s"
best_h2c=0
best_h2c_one=0
best_h1=0
for _ in $(seq "$ROUNDS"); do
  h2c=$(rps "$api_port" /api/services)
  h2c_one=$(rps "$api_port" /api/services -m 1)
  h1=$(rps "$api_port" /api/services --h1 -m 1)
  best_h2c=$(python3 -c "print(max($best_h2c, $h2c))")
  best_h2c_one=$(python3 -c "print(max($best_h2c_one, $h2c_one))")
  best_h1=$(python3 -c "print(max($best_h1, $h1))")
  echo "  round: h2c $h2c, h2c one stream $h2c_one, h1 $h1"
done
printf '%-44s %14.0f\n' "h2c, $CONNECTIONS connections x $STREAMS streams" "$best_h2c"
printf '%-44s %14.0f\n' "h2c, $CONNECTIONS connections x 1 stream" "$best_h2c_one"
printf '%-44s %14.0f\n' "h2load --h1, $CONNECTIONS connections" "$best_h1"
echo "h2c / h1: $(python3 -c "print(f'{$best_h2c / $best_h1:.2f}')")x"
exit $status
