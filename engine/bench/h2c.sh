#!/usr/bin/env bash
# Requests per second of our static server against nginx over cleartext HTTP/2 with prior
# knowledge, serving the same folder on loopback, both loaded by h2load in the same run:
# 64 connections of 10 concurrent streams each, a 4 KiB and a 1 MiB file. Both servers get the
# same number of worker threads; each case runs our server, then nginx, in turn.
#
#   engine/bench/h2c.sh            (from the repository root)
#   THREADS=4 DURATION=10s CONNECTIONS=64 STREAMS=10 ROUNDS=2 engine/bench/h2c.sh
set -euo pipefail

THREADS=${THREADS:-4}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-64}
STREAMS=${STREAMS:-10}
ROUNDS=${ROUNDS:-2}
BUILD=${BUILD:-build/bench}
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

source "$root/engine/bench/static_race.sh"
race_setup h2c h2load nghttp curl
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

rps() {  # port path
  local out
  out=$(h2load -t "$THREADS" -c "$CONNECTIONS" -m "$STREAMS" -D "${DURATION%s}" "http://127.0.0.1:$1$2")
  local failed
  failed=$(awk '/^requests:/ { print $10 + $12 }' <<<"$out")
  [[ $failed == 0 ]] || { echo "h2load saw $failed failed or errored requests on port $1" >&2; echo "$out" >&2; exit 1; }
  awk '/^finished in/ { print $4 }' <<<"$out"
}

printf '%-10s %14s %14s %7s\n' "case" "ours req/s" "nginx req/s" "ratio"
status=0
for file in 4k.html 1m.html; do
  best_ours=0
  best_nginx=0
  for _ in $(seq "$ROUNDS"); do
    ours=$(rps "$ours_port" "/$file")
    nginx=$(rps "$nginx_port" "/$file")
    best_ours=$(python3 -c "print(max($best_ours, $ours))")
    best_nginx=$(python3 -c "print(max($best_nginx, $nginx))")
  done
  ratio=$(python3 -c "print(f'{$best_ours / $best_nginx:.2f}')")
  printf '%-10s %14.0f %14.0f %7s\n' "$file" "$best_ours" "$best_nginx" "$ratio"
  python3 -c "import sys; sys.exit(0 if $best_ours >= 0.8 * $best_nginx else 1)" || status=1
done
[[ $status -eq 0 ]] && echo "target met: at least 0.8x nginx in every case" || echo "target missed in at least one case"
exit $status
