#!/usr/bin/env bash
# Requests per second of our static server against nginx serving the same folder on loopback,
# both loaded by wrk in the same run: keep-alive, 64 connections, files of 1 KiB, 4 KiB, 100 KiB and
# 1 MiB, each with and without gzip. Ours is the engine's own static server (the path a static
# service takes, its compression included); both get the same number of worker threads and the same
# gzip level (6, zlib's default, which ours uses). Each round runs our server, then nginx; the ratio
# is the median of the rounds' own ratios, and the bar is 1.0x nginx in every case.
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
for name, size in (('1k.html', 1024), ('4k.html', 4096), ('100k.html', 100 * 1024), ('1m.html', 1 << 20)):
    open(f'{sys.argv[1]}/{name}', 'w').write(page(size))
PY

start_ours "$work/site"
start_nginx "" "  gzip on;
  gzip_comp_level 6;
  gzip_min_length 32;
  gzip_vary on;"

# Both must send the same bytes before their speed means anything.
for file in 1k.html 4k.html 100k.html 1m.html; do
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

printf '%-16s %14s %14s %7s  %s\n' "case" "ours req/s" "nginx req/s" "ratio" "per round"
status=0
for case in "1k.html|" "1k.html|gzip" "4k.html|" "4k.html|gzip" "100k.html|" "100k.html|gzip" "1m.html|" "1m.html|gzip"; do
  file=${case%%|*}
  coding=${case##*|}
  header=()
  [[ -n $coding ]] && header=("Accept-Encoding: gzip")
  ours_all=()
  nginx_all=()
  for _ in $(seq "$ROUNDS"); do
    ours_all+=("$(rps "$ours_port" "/$file" "${header[@]}")")
    nginx_all+=("$(rps "$nginx_port" "/$file" "${header[@]}")")
  done
  label="$file${coding:+ gzip}"
  python3 - "$label" "${ours_all[*]}" "${nginx_all[*]}" <<'PY' || status=1
import statistics, sys
label, ours, nginx = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
ratios = [a / b for a, b in zip(ours, nginx)]
ratio = statistics.median(ratios)
print(f"{label:<16} {statistics.median(ours):14.0f} {statistics.median(nginx):14.0f} {ratio:7.2f}  "
      + " ".join(f"{r:.2f}" for r in ratios))
sys.exit(0 if ratio >= 1.0 else 1)
PY
done
[[ $status -eq 0 ]] && echo "target met: at least 1.0x nginx in every case" || echo "target missed in at least one case"
exit $status
