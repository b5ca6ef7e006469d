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

for tool in nginx wrk python3; do
  command -v "$tool" >/dev/null || { echo "static_vs_nginx: $tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done
nginx_bin=$(command -v nginx)

if [[ ! -x $BUILD/engine/bench/static_server_bench ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" --target static_server_bench >/dev/null

work=$(mktemp -d /tmp/corvane-static-vs-nginx-XXXXXX)
chmod 755 "$work"  # nginx's workers run as another user when started as root
ours_pid=""
nginx_pid=""
cleanup() {
  [[ -n $ours_pid ]] && kill "$ours_pid" 2>/dev/null && wait "$ours_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Text that compresses like real pages do (about 3:1), not like a run of one letter.
mkdir -p "$work/site"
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

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# Our server prints the port it bound.
"$BUILD/engine/bench/static_server_bench" --serve "$work/site" 0 "$THREADS" >"$work/ours.port" &
ours_pid=$!
for _ in $(seq 100); do [[ -s $work/ours.port ]] && break; sleep 0.05; done
ours_port=$(cat "$work/ours.port")

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $THREADS;
daemon off;
master_process on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  default_type application/octet-stream;
  types { text/html html; }
  gzip on;
  gzip_comp_level 6;
  gzip_min_length 32;
  gzip_vary on;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/site;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $nginx_port))" 2>/dev/null && break; sleep 0.05; done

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
