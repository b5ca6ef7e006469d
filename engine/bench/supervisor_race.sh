# Shared by the scripts that race `corvane run` against supervisord on the same children: sourced,
# not run. The caller sets BUILD (the engine's build folder) first.
#
#   require_tools <script name> <tool>...      exits when one is missing
#   enter_own_network "$@"                     builds the engine (unless SKIP_ENGINE_BUILD is set),
#                                              then re-executes the caller under `unshare -n`:
#                                              loopback and every port are its own
#   make_work <script name>                    $work, the archive server, and the cleanup trap
#   build_test_child                           $work/bin/test_child and its archive, child.tar.gz
#   engine_start <home> / engine_stop          `corvane run --api-enabled`; sets engine_pid, api_port
#   engine_launch <home> [api port]            the same without waiting for its API
#   engine_manifest <file> / engine_running    posts a manifest / counts Running services
#   child_manifest <count> <mode>              a manifest of test children (silent, chatty or flood;
#                                              hourly: silent, with a health check every hour)
#   supervisor_start <program sections> / supervisor_stop / supervisor_running
#   child_programs <count> <mode>              the same children as supervisord program sections
#   peer_start <s6|runit> <count> <mode> / peer_stop <side>   the same children under s6 or runit
#   ports_listening <count>                    whether every child's port accepts
#   engine_processes / supervisor_processes / peer_processes <side>
#                                              the pids whose CPU and memory count as each side's
#   cpu_percent <seconds> <pid>... / pss_kib <pid>...
#   cpu_shares <seconds> <pid>...              as cpu_percent, then the first pid's own share
#   wrk_figures <connections> <threads> <url> [lua script]   prints "p50_ms p99_ms requests/s errors";
#                                              WRK_HEADER (e.g. "Connection: close") is sent too

first_service_port=20000

require_tools() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
  done
}

enter_own_network() {
  if [[ -z ${CORVANE_BENCH_NETNS:-} && -n ${SKIP_ENGINE_BUILD:-} ]]; then
    exec env CORVANE_BENCH_NETNS=1 unshare -n "$0" "$@"
  fi
  if [[ -z ${CORVANE_BENCH_NETNS:-} ]]; then
    if [[ ! -x $BUILD/engine/corvane ]]; then
      cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
    fi
    cmake --build "$BUILD" -j 3 --target corvane corvane-log-relay >/dev/null
    exec env CORVANE_BENCH_NETNS=1 unshare -n "$0" "$@"
  fi
  ip link set lo up
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

wait_for() {  # seconds command...
  local limit=$1
  shift
  for _ in $(seq $((limit * 20))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

make_work() {
  work=$(mktemp -d "/tmp/corvane-$1-XXXXXX")
  engine_pid=""
  supervisor_pid=""
  archive_pid=""
  trap race_cleanup EXIT
  trap 'exit 130' INT TERM
  mkdir -p "$work/archives" "$work/bin"
  archive_port=$(free_port)
  python3 -m http.server "$archive_port" --bind 127.0.0.1 --directory "$work/archives" >/dev/null 2>&1 &
  archive_pid=$!
  wait_for 10 curl -sf -o /dev/null "http://127.0.0.1:$archive_port/" || { echo "the archive server did not start" >&2; exit 1; }
}

stop_pid() {  # pid: asks it to end, then waits for it
  [[ -n $1 ]] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

race_cleanup() {
  stop_pid "$engine_pid"
  stop_pid "$supervisor_pid"
  stop_pid "${peer_pid:-}"
  stop_pid "$archive_pid"
  # A side that died without stopping its children leaves them behind; they all run from $work.
  local pid
  for pid in $(processes_under "$work"); do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

command_of() { tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline" || true; }

processes_under() {  # folder: pids whose command line names it
  local entry
  for entry in /proc/[0-9]*; do
    [[ ${entry#/proc/} == "$$" ]] && continue
    [[ $(command_of "${entry#/proc/}") == *"$1"* ]] && echo "${entry#/proc/}"
  done
  return 0
}

# Plain C++ that links nothing of ours, so it is compiled here rather than with the tests.
build_test_child() {
  c++ -std=c++20 -O2 -o "$work/bin/test_child" "$root/engine/tests/support/programs/test_child.cpp"
  tar -czf "$work/archives/child.tar.gz" -C "$work" bin/test_child
}

# The child's arguments: silent listens on its port and sleeps; chatty also writes a line each
# second; flood waits 30 s (so its writes can be watched from the first, also on a loaded machine
# where each python3 start takes seconds), then writes LOG_BYTES in lines of 100 bytes and sleeps.
# The listeners accept and close: the engine's TCP checks would otherwise fill a backlog that is
# never taken from within a few minutes, and every later check would time out.
child_args() {  # mode port
  case $1 in
    silent | hourly) echo "accept-close $2 forever" ;;
    chatty) echo "accept-close $2 chatty 1000" ;;
    flood) echo "sleep 30000 lines $((LOG_BYTES / 100)) 100 forever" ;;
  esac
}

child_manifest() {  # count mode
  local n names=() args=()
  for ((n = 0; n < $1; n++)); do args+=("$(child_args "$2" $((first_service_port + n)))"); done
  # Each port is checked over TCP: the children do not speak HTTP, the default check's protocol. A
  # flood child holds no port (it need not look alive to the engine by a port it never binds), so
  # its check is a command that always passes.
  python3 - "$1" "$2" "$first_service_port" "http://127.0.0.1:$archive_port/child.tar.gz" "${args[@]}" <<'PY'
import json, sys
count, mode, first, source, args = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5:]
services = {}
for n in range(count):
    service = {"label": f"Child {n}", "source": source, "type": "binary", "binary": "bin/test_child",
               "args": args[n].split()}
    if mode != "flood":
        service["port"] = first + n
        service["health_check"] = {"method": "tcp", "port": first + n}
        if mode == "hourly":
            service["health_check"]["interval"] = "1h"
    else:
        service["health_check"] = {"method": "exec", "command": ["/bin/true"]}
    services[f"child{n:03d}"] = service
print(json.dumps({"version": "1.0.0", "services": services}))
PY
}

# Only spawns it: a caller timing its start watches from here.
engine_launch() {  # home folder [api port]
  mkdir -p "$1"
  api_port=${2:-$(free_port)}
  env -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$1" "$BUILD/engine/corvane" run --api-enabled --api-port "$api_port" \
    2>>"$1/engine.log" &
  engine_pid=$!
}

engine_start() {  # home folder
  engine_launch "$1"
  wait_for 30 curl -sf -o /dev/null "http://127.0.0.1:$api_port/livez" || { cat "$1/engine.log" >&2; exit 1; }
}

# SIGTERM: the engine stops every service before it exits.
engine_stop() {
  stop_pid "$engine_pid"
  engine_pid=""
}

engine_manifest() {  # file
  curl -sf -o /dev/null -H 'Content-Type: application/json' --data-binary @"$1" \
    "http://127.0.0.1:$api_port/api/manifest" || { echo "the engine refused the manifest $1" >&2; exit 1; }
}

engine_running() {  # how many services of the list are Running
  curl -sf "http://127.0.0.1:$api_port/api/services" |
    python3 -c 'import json,sys; print(sum(1 for s in json.load(sys.stdin)["data"] if s["status"]["state"] == "Running"))'
}

engine_pid_of() {  # service name
  curl -sf "http://127.0.0.1:$api_port/api/services/$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["status"]["pid"])'
}

engine_wait_running() {  # count
  local all_running
  all_running() { [[ $(engine_running) -eq $1 ]]; }
  wait_for 180 all_running "$1" || { echo "only $(engine_running) of $1 services run under the engine" >&2; exit 1; }
}

# The engine and every log relay it started for the services in $work.
engine_processes() {
  local relay entry
  relay=$(realpath "$BUILD/engine/corvane-log-relay")
  echo "$engine_pid"
  for entry in /proc/[0-9]*; do
    [[ $(readlink "$entry/exe" 2>/dev/null) == "$relay" ]] || continue
    [[ $(command_of "${entry#/proc/}") == *"$work"* ]] && echo "${entry#/proc/}"
  done
  return 0
}

# supervisord reads its children's output itself: it is its own only process.
supervisor_processes() { echo "$supervisor_pid"; }

# Logs kept as the engine keeps them: 10 MiB a file, five rotated files.
child_programs() {  # count mode
  local n
  for ((n = 0; n < $1; n++)); do
    cat <<CONF
[program:child$(printf %03d "$n")]
command=$work/bin/test_child $(child_args "$2" $((first_service_port + n)))
directory=$work
autorestart=true
stdout_logfile=$work/supervisor/logs/child$(printf %03d "$n").out.log
stdout_logfile_maxbytes=10MB
stdout_logfile_backups=5
stderr_logfile=$work/supervisor/logs/child$(printf %03d "$n").err.log
stderr_logfile_maxbytes=10MB
stderr_logfile_backups=5

CONF
  done
}

supervisor_start() {  # program sections
  rm -rf "$work/supervisor"
  mkdir -p "$work/supervisor/logs"
  supervisor_port=$(free_port)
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

[supervisorctl]
serverurl=http://127.0.0.1:$supervisor_port

$1
CONF
  supervisord -c "$work/supervisor/supervisord.conf" >"$work/supervisor/output.log" 2>&1 &
  supervisor_pid=$!
  wait_for 30 supervisor_running || { cat "$work/supervisor/output.log" >&2; exit 1; }
}

# SIGTERM: supervisord stops its programs before it exits.
supervisor_stop() {
  stop_pid "$supervisor_pid"
  supervisor_pid=""
}

supervisor_xmlrpc='<?xml version="1.0"?><methodCall><methodName>supervisor.getAllProcessInfo</methodName><params></params></methodCall>'

supervisor_running() {  # how many programs are RUNNING
  curl -sf -H 'Content-Type: text/xml' --data-binary "$supervisor_xmlrpc" "http://127.0.0.1:$supervisor_port/RPC2" |
    grep -o '<string>RUNNING</string>' | wc -l
}

supervisor_wait_running() {  # count
  local all_running
  all_running() { [[ $(supervisor_running) -eq $1 ]]; }
  wait_for 180 all_running "$1" || { echo "only $(supervisor_running) of $1 programs run under supervisord" >&2; exit 1; }
}

supervisor_pid_of() {  # program name
  supervisorctl -c "$work/supervisor/supervisord.conf" pid "$1"
}

# s6 (s6-svscan) and runit (runsvdir) over one service folder per child. Every child gets a logger
# (s6-log, svlogd: rotated at 10 MiB, five files), silent ones too: the engine keeps a rotating log
# of every service, through a relay of its own, whether the service writes or not.
peer_folders() {  # side folder count mode
  local n dir
  rm -rf "$2"
  for ((n = 0; n < $3; n++)); do
    dir=$2/child$(printf %03d "$n")
    mkdir -p "$dir"
    printf '#!/bin/sh\ncd %s\nexec %s %s\n' "$work" "$work/bin/test_child" "$(child_args "$4" $((first_service_port + n)))" >"$dir/run"
    chmod +x "$dir/run"
    mkdir -p "$dir/log/main"
    if [[ $1 == s6 ]]; then
      printf '#!/bin/sh\nexec s6-log n5 s10485760 %s\n' "$dir/log/main" >"$dir/log/run"
    else
      printf 's10485760\nn5\n' >"$dir/log/main/config"
      printf '#!/bin/sh\nexec svlogd %s\n' "$dir/log/main" >"$dir/log/run"
    fi
    chmod +x "$dir/log/run"
  done
}

ports_listening() {  # count
  python3 - "$1" "$first_service_port" <<'PY'
import socket, sys
count, first = int(sys.argv[1]), int(sys.argv[2])
for n in range(count):
    with socket.socket() as s:
        s.settimeout(0.5)
        if s.connect_ex(("127.0.0.1", first + n)) != 0:
            sys.exit(1)
PY
}

peer_pid=""

peer_start() {  # side count mode
  peer_folders "$1" "$work/$1" "$2" "$3"
  if [[ $1 == s6 ]]; then
    s6-svscan "$work/$1" >"$work/$1.log" 2>&1 &
  else
    runsvdir -P "$work/$1" >"$work/$1.log" 2>&1 &
  fi
  peer_pid=$!
}

# The scanner, the supervisors it started and their loggers: the processes whose CPU counts as the
# side's (the children are not counted for any side).
peer_processes() {  # side
  local entry pid comm supervise=runsv logger=svlogd
  [[ $1 == s6 ]] && supervise=s6-supervise logger=s6-log
  echo "$peer_pid"
  for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    comm=$(cat "$entry/comm" 2>/dev/null) || continue
    if [[ $comm == "$supervise" && $(awk '{ print $4 }' "$entry/stat" 2>/dev/null) == "$peer_pid" ]]; then
      echo "$pid"
    elif [[ $comm == "$logger" && $(command_of "$pid") == *"$work/$1/"* ]]; then
      echo "$pid"
    fi
  done
  return 0
}

peer_stop() {  # side
  [[ -n $peer_pid ]] || return 0
  if [[ $1 == s6 ]]; then
    # SIGTERM alone leaves the supervised children running: s6-svscanctl -t is its stop path.
    s6-svscanctl -t "$work/$1" 2>/dev/null || kill "$peer_pid"
  else
    # runsvdir's SIGHUP sends every runsv a TERM, which stops its child and logger, then itself.
    kill -HUP "$peer_pid"
  fi
  wait "$peer_pid" 2>/dev/null || true
  peer_pid=""
  wait_for 30 bash -c "! pgrep -f '$work/bin/test_child' >/dev/null" || pkill -KILL -f "$work/bin/test_child" || true
}

# CPU time of the pids over `seconds`, in percent of one core: the nanoseconds every thread of
# each spent on a CPU (/proc/<pid>/task/*/schedstat), not clock ticks, whose 10 ms grain is 0.017 %
# of a core over 60 s. A thread or pid that ends inside the window counts until its last reading;
# children are not included (the sides' children are measured as their own pids where they count).
cpu_percent() {  # seconds pid...
  cpu_shares "$@" | cut -d' ' -f1
}

# As cpu_percent, and in the same window the first pid's own share: "total first".
cpu_shares() {  # seconds pid...
  local seconds=$1
  shift
  python3 - "$seconds" "$@" <<'PY'
import glob, sys, time
seconds, pids = float(sys.argv[1]), sys.argv[2:]
def on_cpu():
    threads = {}
    for pid in pids:
        for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
            try:
                with open(path) as f:
                    threads[path] = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return threads
before = on_cpu()
began = time.monotonic()
time.sleep(seconds)
after = on_cpu()
elapsed = time.monotonic() - began
def share(prefix):
    used = sum(ns - before.get(path, 0) for path, ns in after.items() if path.startswith(prefix))
    return 100.0 * used / 1e9 / elapsed
print(f"{share('/proc/'):.4f} {share(f'/proc/{pids[0]}/'):.4f}")
PY
}

pss_kib() {  # pid...
  local pid total=0 value
  for pid; do
    value=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

# wrk's figures for one load; errors are counted, not fatal: a side that cannot keep up with 64
# connections shows it in the table.
wrk_figures() {  # connections threads url [lua script]
  local args=(-t "$2" -c "$1" -d "${DURATION:-5s}" --latency)
  [[ $# -ge 4 ]] && args+=(-s "$4")
  [[ -n ${WRK_HEADER:-} ]] && args+=(-H "$WRK_HEADER")
  wrk "${args[@]}" "$3" | python3 -c '
import re, sys
text = sys.stdin.read()
def ms(label):
    value, unit = re.search(r"^\s+" + label + r"\s+([0-9.]+)(us|ms|s)\s*$", text, re.M).groups()
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
rps = float(re.search(r"^Requests/sec:\s+([0-9.]+)", text, re.M).group(1))
errors = sum(int(n) for n in re.findall(r"(?:connect|read|write|timeout) (\d+)", text))
bad = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
errors += int(bad.group(1)) if bad else 0
p50, p99 = ms("50%"), ms("99%")
print(f"{p50:.3f} {p99:.3f} {rps:.0f} {errors}")'
}
