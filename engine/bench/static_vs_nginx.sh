#!/usr/bin/env bash
# Requests per second of our static server against nginx serving the same folder on loopback,
# both loaded by wrk in the same run: keep-alive, 64 connections, a 4 KiB and a 1 MiB file, each
# with and without gzip. Both servers get the same number of worker threads and the same gzip
# level (6, zlib's default, which ours uses); each case runs our server, then nginx, in turn.
#
#   engine/bench/static_vs_nginx.sh            (from the repository root)
#   THREADS=4 DURATION=10s CONNECTIONS=64 ROUNDS=2 engine/bench/static_vs_nginx.sh
set -euo pipefail

THREADS=${THREADS:-4}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-64}
ROUNDS=${ROUNDS:-2}
BUILD=${BUILD:-build/bench}
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

source "$root/engine/bench/static_race.sh"
race_setup static-vs-nginx wrk curl
# Text that compresses like real pages do (about 3:1), not like a run of one letter.
python3 - "$work/site" <<'PY'
import random, sys
random.seed(7)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 9))) for _ in range(5000)]
def page(size):
    out, n = [], 0
    while n < size:
        line = '<p class="c%d">%s</p>\n' % (random.randint(0, 99), ' '.join(random.choice(words) for _ in range(12)))
        out.append(line); n += len(line)
    return ''.join(out)[:size]
for name, size in (('4k.html', 4096), ('1m.html', 1 << 20)):
    open(f'{sys.argv[1]}/{name}', 'w').write(page(size))
PY

start_ours "$work/site"
start_nginx "" "  gzip on;
  gzip_comp_level 6;
  gzip_min_length 32;
  gzip_vary on;"

# Both must send the same bytes before their speed means anything.
for file in 4k.html 1m.html; do
  cmp -s <(curl -sf "http://127.0.0.1:$ours_port/$file") "$work/site/$file" || { echo "ours serves $file wrongly" >&2; exit 1; }
  cmp -s <(curl -sf "http://127.0.0.1:$nginx_port/$file") "$work/site/$file" || { echo "nginx serves $file wrongly" >&2; exit 1; }
  cmp -s <(curl -sf -H 'Accept-Encoding: gzip' "http://127.0.0.1:$ours_port/$file" | gunzip) "$work/site/$file" ||
    { echo "ours gzips $file wrongly" >&2; exit 1; }
done

rps() {  # port path [header]
  local args=(-t "$THREADS" -c "$CONNECTIONS" -d "$DURATION")
  [[ $# -ge 3 ]] && args+=(-H "$3")
  wrk "${args[@]}" "http://127.0.0.1:$1$2" | awk '/^Requests\/sec:/ { print $2 }'
}

printf '%-16s %14s %14s %7s\n' "case" "ours req/s" "nginx req/s" "ratio"
status=0
for case in "4k.html|" "4k.html|gzip" "1m.html|" "1m.html|gzip"; do
  file=${case%%|*}
  coding=${case##*|}
  header=()
  [[ -n $coding ]] && header=("Accept-Encoding: gzip")
  best_ours=0
  best_nginx=0
  for _ in $(seq "$ROUNDS"); do
    ours=$(rps "$ours_port" "/$file" "${header[@]}")
    nginx=$(rps "$nginx_port" "/$file" "${header[@]}")
    best_ours=$(python3 -c "print(max($best_ours, $ours))")
    best_nginx=$(python3 -c "print(max($best_nginx, $nginx))")
  done
  ratio=$(python3 -c "print(f'{$best_ours / $best_nginx:.2f}')")
  label="$file${coding:+ gzip}"
  printf '%-16s %14.0f %14.0f %7s\n' "$label" "$best_ours" "$best_nginx" "$ratio"
  python3 -c "import sys; sys.exit(0 if $best_ours >= 0.8 * $best_nginx else 1)" || status=1
done
[[ $status -eq 0 ]] && echo "target met: at least 0.8x nginx in every case" || echo "target missed in at least one case"
exit $status
