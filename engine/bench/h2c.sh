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

for tool in nginx h2load nghttp curl python3; do
  command -v "$tool" >/dev/null || { echo "h2c: $tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done
nginx_bin=$(command -v nginx)

if [[ ! -x $BUILD/engine/bench/static_server_bench ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" --target static_server_bench >/dev/null

work=$(mktemp -d /tmp/corvane-h2c-XXXXXX)
chmod 755 "$work"  # nginx's workers run as another user when started as root
ours_pid=""
nginx_pid=""
cleanup() {
  [[ -n $ours_pid ]] && kill "$ours_pid" 2>/dev/null && wait "$ours_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site"
python3 - "$work/site" <<'PY'
import random, sys
random.seed(7)
for name, size in (('4k.html', 4096), ('1m.html', 1 << 20)):
    open(f'{sys.argv[1]}/{name}', 'wb').write(bytes(random.getrandbits(8) for _ in range(size)))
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
  http2_max_concurrent_streams 100;
  default_type application/octet-stream;
  types { text/html html; }
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port http2;
    root $work/site;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $nginx_port))" 2>/dev/null && break; sleep 0.05; done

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
