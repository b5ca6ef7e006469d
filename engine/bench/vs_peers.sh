#!/usr/bin/env bash
# `corvane run` beside the supervisors users pick instead, supervisord, s6 (s6-svscan) and runit
# (runsvdir), in one run, each driving the same COUNT test children (tests/support/programs/test_child,
# each listening on a port of its own), one side at a time:
#   - restart latency of a crashed child: kill -9 of the process on a child's port to that port
#     accepting connections again (ROUNDS children, one after another; target 100 ms for the engine);
#   - idle CPU over IDLE_SECONDS with the children silent, in nanoseconds on CPU from schedstat;
#   - for the engine: a manifest POST to all COUNT services Running, with the archives cached
#     (target 0.5 s): the services are taken out by a manifest without them, then posted again.
#
# Runs in a network namespace of its own (it re-executes itself under `unshare -n`):
#   engine/bench/vs_peers.sh                                  (from the repository root, as root)
#   make bench BENCH_SCRIPTS=vs_peers
#   COUNT=50 ROUNDS=3 IDLE_SECONDS=10 engine/bench/vs_peers.sh   (quick)
#   SIDES="supervisor s6 runit" engine/bench/vs_peers.sh        (the peers alone, no engine build)
set -euo pipefail

COUNT=${COUNT:-50}
ROUNDS=${ROUNDS:-5}
POST_ROUNDS=${POST_ROUNDS:-3}
IDLE_SECONDS=${IDLE_SECONDS:-60}
SETTLE_SECONDS=${SETTLE_SECONDS:-10}
SIDES=${SIDES:-"engine supervisor s6 runit"}
BUILD=${BUILD:-build/release}
[[ " $SIDES " == *" engine "* ]] || export SKIP_ENGINE_BUILD=1
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

source "$root/engine/bench/supervisor_race.sh"
require_tools vs_peers supervisord curl python3 unshare ip c++ tar s6-svscan s6-svc runsvdir sv
enter_own_network "$@"
make_work vs-peers
build_test_child
results=$work/results
s6_pid=""
runit_pid=""
trap 'stop_pid "$s6_pid"; stop_pid "$runit_pid"; race_cleanup' EXIT

record() {  # key value...
  [[ $# -ge 2 && -n $2 ]] || { echo "  $1: no figure" >&2; return 0; }
  echo "$*" >>"$results"
  echo "  $*" >&2
}

note_load() { record "load.$1" "$(cut -d' ' -f1-3 /proc/loadavg)"; }

# The pid listening on a TCP port, from the socket tables and every process's descriptors.
port_pid() {  # port
  python3 - "$1" <<'PY'
import os, sys
port = int(sys.argv[1])
inodes = set()
for table in ("/proc/net/tcp", "/proc/net/tcp6"):
    try:
        for line in open(table).readlines()[1:]:
            fields = line.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "0A":
                inodes.add(fields[9])
    except OSError:
        pass
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            if os.readlink(f"/proc/{pid}/fd/{fd}") in {f"socket:[{i}]" for i in inodes}:
                print(pid)
                sys.exit(0)
    except OSError:
        pass
sys.exit(1)
PY
}

# Kills the child on `port` with SIGKILL and prints the seconds until the port accepts again,
# polled every millisecond.
restart_latency() {  # port
  local pid
  pid=$(port_pid "$1") || { echo "nothing listens on $1" >&2; return 1; }
  python3 - "$1" "$pid" <<'PY'
import os, signal, socket, sys, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
os.kill(pid, signal.SIGKILL)
killed = time.monotonic()
# The old socket goes with the process; wait until nothing answers, then until something does.
while time.monotonic() - killed < 60:
    with socket.socket() as s:
        s.settimeout(0.5)
        try:
            s.connect(("127.0.0.1", port))
            try:
                os.kill(pid, 0)
                time.sleep(0.001)
                continue  # still the old process, not yet gone
            except ProcessLookupError:
                print(f"{time.monotonic() - killed:.4f}")
                sys.exit(0)
        except OSError:
            time.sleep(0.001)
sys.exit(1)
PY
}

all_listening() {  # count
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

side_figures() {  # side pids...
  local side=$1 n
  shift
  sleep "$SETTLE_SECONDS"
  note_load "$side.idle"
  record "cpu.$side" "$(cpu_percent "$IDLE_SECONDS" "$@")"
  note_load "$side.restart"
  for ((n = 0; n < ROUNDS; n++)); do
    record "restart.$side" "$(restart_latency $((first_service_port + n)))"
    wait_for 30 all_listening "$COUNT" || { echo "$side did not bring every child back" >&2; exit 1; }
  done
}

# Epoch seconds when the listing first shows `count` services all Running, polled every 5 ms.
running_after_post() {  # manifest count
  python3 - "$api_port" "$1" "$2" <<'PY'
import http.client, json, sys, time
port, manifest, count = int(sys.argv[1]), open(sys.argv[2], "rb").read(), int(sys.argv[3])
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
posted = time.monotonic()
connection.request("POST", "/api/manifest", body=manifest, headers={"Content-Type": "application/json"})
answer = connection.getresponse()
answer.read()
if answer.status >= 300:
    sys.exit(f"the manifest POST answered {answer.status}")
while time.monotonic() - posted < 120:
    connection.request("GET", "/api/services")
    answer = connection.getresponse()
    body = answer.read()
    if answer.status == 200:
        listing = json.loads(body)
        if sum(1 for s in listing["data"] if s["status"]["state"] == "Running") == count:
            print(f"{time.monotonic() - posted:.3f}")
            sys.exit(0)
    time.sleep(0.005)
sys.exit(1)
PY
}

engine_side() {
  local home=$work/home-engine empty=$work/empty.json
  engine_start "$home"
  child_manifest "$COUNT" silent >"$home/manifest.json"
  engine_manifest "$home/manifest.json"
  engine_wait_running "$COUNT"
  # shellcheck disable=SC2046
  side_figures engine $(engine_processes)
  echo '{"version": "1.0.0", "services": {}}' >"$empty"
  note_load "engine.post"
  for _ in $(seq "$POST_ROUNDS"); do
    engine_manifest "$empty"
    engine_wait_running 0
    wait_for 60 bash -c "! python3 -c 'import socket; s=socket.socket(); s.settimeout(0.5); exit(s.connect_ex((\"127.0.0.1\", $first_service_port)) != 0)'" ||
      { echo "the engine did not stop its services" >&2; exit 1; }
    record "post.engine" "$(running_after_post "$home/manifest.json" "$COUNT")"
  done
  engine_stop
}

supervisor_side() {
  supervisor_start "$(child_programs "$COUNT" silent)"
  supervisor_wait_running "$COUNT"
  side_figures supervisor "$supervisor_pid"
  supervisor_stop
}

# One service folder per child: a run script, no logger (the children are silent).
service_folders() {  # folder
  local n dir
  for ((n = 0; n < COUNT; n++)); do
    dir=$1/child$(printf %03d "$n")
    mkdir -p "$dir"
    printf '#!/bin/sh\ncd %s\nexec %s %s\n' "$work" "$work/bin/test_child" "$(child_args silent $((first_service_port + n)))" >"$dir/run"
    chmod +x "$dir/run"
  done
}

# The scanner and what it started: the supervisor processes whose CPU counts as the side's.
supervisor_tree() {  # scanner pid, supervisor command name
  local entry
  echo "$1"
  for entry in /proc/[0-9]*; do
    [[ $(cat "$entry/comm" 2>/dev/null) == "$2" ]] || continue
    [[ $(awk '{ print $4 }' "$entry/stat" 2>/dev/null) == "$1" ]] && echo "${entry#/proc/}"
  done
  return 0
}

s6_side() {
  local scan=$work/s6
  service_folders "$scan"
  s6-svscan "$scan" >"$work/s6.log" 2>&1 &
  s6_pid=$!
  wait_for 60 all_listening "$COUNT" || { echo "s6 did not start every child" >&2; exit 1; }
  # shellcheck disable=SC2046
  side_figures s6 $(supervisor_tree "$s6_pid" s6-supervise)
  # SIGTERM alone leaves the supervised children running: s6-svscan -t... is its own stop path.
  s6-svscanctl -t "$scan" 2>/dev/null || kill "$s6_pid"
  wait "$s6_pid" 2>/dev/null || true
  s6_pid=""
  wait_for 30 bash -c "! pgrep -f '$work/bin/test_child' >/dev/null" || pkill -KILL -f "$work/bin/test_child" || true
}

runit_side() {
  local scan=$work/runit
  service_folders "$scan"
  runsvdir -P "$scan" >"$work/runit.log" 2>&1 &
  runit_pid=$!
  wait_for 60 all_listening "$COUNT" || { echo "runit did not start every child" >&2; exit 1; }
  # shellcheck disable=SC2046
  side_figures runit $(supervisor_tree "$runit_pid" runsv)
  # runsvdir's SIGHUP sends every runsv a TERM, which stops its child and then itself.
  kill -HUP "$runit_pid"
  wait "$runit_pid" 2>/dev/null || true
  runit_pid=""
  wait_for 30 bash -c "! pgrep -f '$work/bin/test_child' >/dev/null" || pkill -KILL -f "$work/bin/test_child" || true
}

print_table() {
  python3 - "$results" "$COUNT" "$IDLE_SECONDS" <<'PY'
import statistics, sys
from collections import defaultdict
path, count, idle = sys.argv[1], sys.argv[2], sys.argv[3]
values = defaultdict(list)
for line in open(path):
    key, *rest = line.split()
    values[key].append(" ".join(rest))
def nums(key):
    return [float(v) for v in values.get(key, [])]
def spread(key, digits, scale=1.0):
    xs = [x * scale for x in nums(key)]
    if not xs:
        return "-"
    m = statistics.median(xs)
    return f"{m:.{digits}f}" if len(xs) == 1 else f"{m:.{digits}f} ({min(xs):.{digits}f}-{max(xs):.{digits}f})"
sides = ("engine", "supervisor", "s6", "runit")
rows = [("figure", "corvane", "supervisord", "s6", "runit")]
rows.append((f"restart after kill -9 to listening, ms ({count} children)",) + tuple(spread(f"restart.{s}", 1, 1000) for s in sides))
rows.append((f"idle CPU {idle} s silent (schedstat), % of a core",) + tuple(spread(f"cpu.{s}", 4) for s in sides))
rows.append((f"manifest POST to all {count} Running, cached archives, s", spread("post.engine", 3), "", "", ""))
widths = [max(len(str(r[i])) for r in rows) for i in range(5)]
for r in rows:
    print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
print("median (min-max) where a figure was taken more than once")
restarts, posts = nums("restart.engine"), nums("post.engine")
if restarts:
    print(f"target: engine restart <= 100 ms (worst round {max(restarts) * 1000:.1f} ms): {'met' if max(restarts) <= 0.1 else 'MISSED'}")
if posts:
    print(f"target: POST to all Running <= 0.5 s (worst round {max(posts):.3f} s): {'met' if max(posts) <= 0.5 else 'MISSED'}")
print("load (1, 5, 15 min) while measuring: " + "; ".join(
    f"{key[5:]} {v}" for key, vs in values.items() if key.startswith("load.") for v in vs[:1]))
PY
}

for side in $SIDES; do
  echo "== $side" >&2
  "${side}_side"
done
print_table
