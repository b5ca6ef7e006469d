#!/usr/bin/env bash
# GET /api/services of `corvane run --api-enabled` with 50 running static services against
# supervisord answering supervisor.getAllProcessInfo for 50 programs (`sleep infinity`), both
# loaded by wrk in the same run: the median latency at 1 connection and the requests per second
# at 64 connections (keep-alive). Targets: a median of at most 0.5 ms, and at least 10x
# supervisord's requests per second.
#
# Runs in a network namespace of its own (it re-executes itself under `unshare -n`), so the
# engine's default API port and the services' fixed ports are safe.
#
#   engine/bench/api_list.sh            (from the repository root, as root)
#   DURATION=10s THREADS=4 ROUNDS=2 engine/bench/api_list.sh
set -euo pipefail

SERVICES=${SERVICES:-50}
THREADS=${THREADS:-4}
DURATION=${DURATION:-10s}
ROUNDS=${ROUNDS:-2}
BUILD=${BUILD:-build/release}
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

for tool in wrk supervisord curl python3 unshare ip; do
  command -v "$tool" >/dev/null || { echo "api_list: $tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done

if [[ -z ${CORVANE_BENCH_NETNS:-} ]]; then
  if [[ ! -x $BUILD/engine/corvane ]]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
  fi
  cmake --build "$BUILD" --target corvane corvane-log-relay >/dev/null
  exec env CORVANE_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up

api_port=7333
supervisor_port=7400
first_service_port=20000
work=$(mktemp -d /tmp/corvane-api-list-XXXXXX)
engine_pid=""
archive_pid=""
supervisor_pid=""
cleanup() {
  for pid in $engine_pid $supervisor_pid $archive_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # seconds command...
  local limit=$1
  shift
  for _ in $(seq $((limit * 20))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

# The services' content, served to the engine's downloads.
mkdir -p "$work/site" "$work/archives" "$work/home"
echo '<h1>bench</h1>' >"$work/site/index.html"
tar -czf "$work/archives/site.tar.gz" -C "$work/site" index.html
python3 -m http.server 7401 --bind 127.0.0.1 --directory "$work/archives" >/dev/null 2>&1 &
archive_pid=$!
wait_for 10 curl -sf -o /dev/null http://127.0.0.1:7401/site.tar.gz

HOME=$work/home "$BUILD/engine/corvane" run --api-enabled 2>"$work/engine.log" &
engine_pid=$!
wait_for 30 curl -sf -o /dev/null http://127.0.0.1:$api_port/livez || { cat "$work/engine.log" >&2; exit 1; }

python3 - "$SERVICES" "$first_service_port" >"$work/manifest.json" <<'PY'
import json, sys
count, first = int(sys.argv[1]), int(sys.argv[2])
services = {f"site{n:02d}": {"label": f"Site {n}", "source": "http://127.0.0.1:7401/site.tar.gz",
                             "type": "static", "port": first + n} for n in range(count)}
print(json.dumps({"version": "1.0.0", "services": services}))
PY
curl -sf -o /dev/null -H 'Content-Type: application/json' --data-binary @"$work/manifest.json" \
  http://127.0.0.1:$api_port/api/manifest || { echo "api_list: the engine refused the manifest" >&2; exit 1; }

running() {  # how many services of the list are Running
  curl -sf "http://127.0.0.1:$api_port/api/services" |
    python3 -c 'import json,sys; print(sum(1 for s in json.load(sys.stdin)["data"] if s["status"]["state"] == "Running"))'
}
all_running() { [[ $(running) -eq $SERVICES ]]; }
wait_for 120 all_running || { echo "api_list: only $(running) of $SERVICES services run" >&2; exit 1; }

mkdir -p "$work/supervisor/logs"
cat >"$work/supervisor/supervisord.conf" <<CONF
[supervisord]
nodaemon=true
logfile=$work/supervisor/supervisord.log
pidfile=$work/supervisor/supervisord.pid
childlogdir=$work/supervisor/logs

[inet_http_server]
port=127.0.0.1:$supervisor_port

[rpcinterface:supervisor]
supervisor.rpcinterface_factory = supervisor.rpcinterface:make_main_rpcinterface

[program:sleeper]
command=sleep infinity
process_name=%(program_name)s_%(process_num)02d
numprocs=$SERVICES
autostart=true
stdout_logfile=NONE
stderr_logfile=NONE
CONF
supervisord -c "$work/supervisor/supervisord.conf" >"$work/supervisor/output.log" 2>&1 &
supervisor_pid=$!
# The body api_list_xmlrpc.lua has wrk send.
xmlrpc='<?xml version="1.0"?><methodCall><methodName>supervisor.getAllProcessInfo</methodName><params></params></methodCall>'
supervisor_running() {
  [[ $(curl -sf -H 'Content-Type: text/xml' --data-binary "$xmlrpc" http://127.0.0.1:$supervisor_port/RPC2 |
    grep -o '<string>RUNNING</string>' | wc -l) -eq $SERVICES ]]
}
wait_for 60 supervisor_running || { echo "api_list: supervisord's programs do not all run" >&2; exit 1; }

# Both answer with every entry before their speed means anything.
[[ $(curl -sf "http://127.0.0.1:$api_port/api/services" | python3 -c 'import json,sys; print(json.load(sys.stdin)["total"])') \
  -eq $SERVICES ]] || { echo "api_list: the list is incomplete" >&2; exit 1; }

# Prints "p50_ms requests_per_second"; refuses a run with errors or non-2xx answers.
measure() {  # connections threads url [lua script]
  local args=(-t "$2" -c "$1" -d "$DURATION" --latency)
  [[ $# -ge 4 ]] && args+=(-s "$4")
  local out
  out=$(wrk "${args[@]}" "$3")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "api_list: wrk saw failures against $3:" >&2
    echo "$out" >&2
    exit 1
  fi
  python3 -c '
import re, sys
text = sys.stdin.read()
value, unit = re.search(r"^\s+50%\s+([0-9.]+)(us|ms|s)\s*$", text, re.M).groups()
p50 = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
rps = float(re.search(r"^Requests/sec:\s+([0-9.]+)", text, re.M).group(1))
print(f"{p50:.3f} {rps:.0f}")' <<<"$out"
}

ours_url="http://127.0.0.1:$api_port/api/services"
theirs_url="http://127.0.0.1:$supervisor_port/RPC2"
lua=engine/bench/api_list_xmlrpc.lua
best_p50_ours=1e9 best_p50_theirs=1e9 best_rps_ours=0 best_rps_theirs=0
for _ in $(seq "$ROUNDS"); do
  read -r p50_ours _ < <(measure 1 1 "$ours_url")
  read -r p50_theirs _ < <(measure 1 1 "$theirs_url" "$lua")
  read -r _ rps_ours < <(measure 64 "$THREADS" "$ours_url")
  read -r _ rps_theirs < <(measure 64 "$THREADS" "$theirs_url" "$lua")
  best_p50_ours=$(python3 -c "print(min($best_p50_ours, $p50_ours))")
  best_p50_theirs=$(python3 -c "print(min($best_p50_theirs, $p50_theirs))")
  best_rps_ours=$(python3 -c "print(max($best_rps_ours, $rps_ours))")
  best_rps_theirs=$(python3 -c "print(max($best_rps_theirs, $rps_theirs))")
done

printf '%-34s %14s %14s\n' "$SERVICES entries" "corvane" "supervisord"
printf '%-34s %14.3f %14.3f\n' "p50 latency, 1 connection (ms)" "$best_p50_ours" "$best_p50_theirs"
printf '%-34s %14.0f %14.0f\n' "requests/s, 64 connections" "$best_rps_ours" "$best_rps_theirs"
ratio=$(python3 -c "print(f'{$best_rps_ours / $best_rps_theirs:.1f}')")
echo "requests/s ratio: ${ratio}x"
status=0
python3 -c "import sys; sys.exit(0 if $best_p50_ours <= 0.5 else 1)" || { echo "target missed: p50 above 0.5 ms"; status=1; }
python3 -c "import sys; sys.exit(0 if $best_rps_ours >= 10 * $best_rps_theirs else 1)" ||
  { echo "target missed: less than 10x supervisord's requests/s"; status=1; }
[[ $status -eq 0 ]] && echo "targets met: p50 <= 0.5 ms, >= 10x supervisord's requests/s"
exit $status
