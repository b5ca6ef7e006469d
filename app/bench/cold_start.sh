#!/usr/bin/env bash
# Cold start of the desktop shell: from exec of the E2E build (fresh data folder, two CPU cores)
# until the loopback fixture receives the page's default-manifest request. Prints each run and the
# median of RUNS (default 5). Runs in a network namespace of its own (port 7340 is fixed); needs
# root, Xvfb and python3.
#
#   app/bench/cold_start.sh [BUILD_DIR]     (default build/test)
set -euo pipefail

if [[ -z ${CORVANE_BENCH_NETNS:-} ]]; then
  exec env CORVANE_BENCH_NETNS=1 unshare -n -- "$0" "$@"
fi
ip link set lo up

build=$(realpath "${1:-build/test}")
desktop=$build/app/corvane-desktop-e2e
port=7391
runs=${RUNS:-5}
cores=${CORES:-0,1}
[[ -x $desktop ]] || { echo "build $desktop first (cmake --build $build --target corvane-desktop-e2e)" >&2; exit 1; }

work=$(mktemp -d /tmp/corvane-cold-start.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME XDG_CACHE_HOME

# Writes the wall-clock time of each manifest request to the file named by its first argument.
cat >"$work/fixture.py" <<'EOF'
import http.server, sys, time
stamps = sys.argv[1]
class Fixture(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/corvane/manifests/corvane.json":
            with open(stamps, "a") as out:
                out.write(f"{time.time():.6f}\n")
        body = b'{"version": "1.0.0", "services": {}}'
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), Fixture).serve_forever()
EOF
python3 "$work/fixture.py" "$work/stamps" "$port" &
pids+=($!)
sleep 0.5

# Other work on the machine moves the figures by seconds; they are only comparable with the load.
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
results=()
for run in $(seq "$runs"); do
  home=$work/home-$run
  mkdir -p "$home" "$work/run-$run"
  chmod 700 "$work/run-$run"
  : >"$work/stamps"
  start=$(date +%s.%N)
  HOME=$home XDG_RUNTIME_DIR=$work/run-$run taskset -c "$cores" "$desktop" >"$work/out-$run" 2>&1 &
  app=$!
  pids+=("$app")
  for _ in $(seq 600); do [[ -s $work/stamps ]] && break; sleep 0.05; done
  [[ -s $work/stamps ]] || { echo "run $run: no manifest request within 30 s" >&2; tail "$work/out-$run" >&2; exit 1; }
  seconds=$(python3 -c "print(f'{float(open(\"$work/stamps\").readline()) - $start:.3f}')")
  results+=("$seconds")
  echo "run $run: ${seconds} s"
  kill -TERM "$app"
  wait "$app" || true
done
median=$(printf '%s\n' "${results[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "cold start (exec to manifest request, cores $cores): median ${median} s of $runs runs"
