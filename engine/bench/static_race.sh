# Shared by the scripts that race our static server against nginx on loopback: sourced, not run.
# The caller sets THREADS and BUILD and defines nothing else of these names.
#
#   race_setup <script name> <tool>...   checks the tools, builds the server, makes $work
#   start_ours <folder>                  sets ours_port
#   start_nginx <listen flags> <http block lines>   sets nginx_port

race_setup() {
  local name=$1
  shift
  local tool
  for tool in nginx python3 "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
  done
  if [[ ! -x $BUILD/engine/bench/static_server_bench ]]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON >/dev/null
  fi
  cmake --build "$BUILD" --target static_server_bench >/dev/null

  work=$(mktemp -d "/tmp/corvane-$name-XXXXXX")
  chmod 755 "$work"  # nginx's workers run as another user when started as root
  ours_pid=""
  nginx_pid=""
  trap race_cleanup EXIT
  mkdir -p "$work/site"
}

race_cleanup() {
  [[ -n $ours_pid ]] && kill "$ours_pid" 2>/dev/null && wait "$ours_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

start_ours() {
  # Our server prints the port it bound.
  "$BUILD/engine/bench/static_server_bench" --serve "$1" 0 "$THREADS" >"$work/ours.port" &
  ours_pid=$!
  for _ in $(seq 100); do [[ -s $work/ours.port ]] && break; sleep 0.05; done
  ours_port=$(cat "$work/ours.port")
}

start_nginx() {
  local listen_flags=$1 http_lines=$2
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
$http_lines
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port$listen_flags;
    root $work/site;
  }
}
CONF
  "$(command -v nginx)" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $nginx_port))" 2>/dev/null && break
    sleep 0.05
  done
}
