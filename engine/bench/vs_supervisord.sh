#!/usr/bin/env bash
# `corvane run` against supervisord, s6 and runit driving the same test children
# (tests/support/programs/test_child, each listening on a port of its own), one side at a time,
# printing one table:
#   - idle CPU over IDLE_SECONDS of the engine and its log relays, of supervisord, of s6 (s6-svscan,
#     its s6-supervise and s6-log processes) and of runit (runsvdir, runsv, svlogd), with the
#     children silent and chatty (a line a second each); PEERS="s6" or PEERS="" leaves peers out;
#     at 50 services also the engine's with silent children checked once an hour; before each
#     window, what a wake-up costs the machine then (engine/bench/wake_round_trip.cpp), which on a
#     shared host drifts more than the sides differ;
#   - the main process's own share of that CPU (the engine, supervisord, s6-svscan, runsvdir);
#   - PSS of the same processes, and of each side's main process alone;
#   - GET /api/services against supervisor.getAllProcessInfo: p50 and p99 at 1 connection,
#     requests/s at 64, over kept-alive connections (wrk's way; supervisord stalls about 40 ms per
#     answer on one) and again with `Connection: close` on every request, for both sides;
#   - at 50 services, the start: `corvane run` with its stored manifest and cached archives, from
#     its first reconcile cycle to every service Running; and the first start with nothing cached,
#     from the manifest POST to the last archive unpacked and to the last service started;
#   - log capture: one child writing LOG_BYTES in 100-byte lines, MB/s.
# The figures are taken at 10, 50 and 200 services (SIZES). Targets, at 50: idle CPU silent at most
# 0.15 % of a core (0.05 % with hourly checks) and chatty at most runit's, PSS at most s6's total
# and the engine's own at most 12 MiB, start under 1 s.
#
# Runs in a network namespace of its own (it re-executes itself under `unshare -n`). About 55
# minutes in full:
#   engine/bench/vs_supervisord.sh            (from the repository root, as root)
#   SIZES=50 IDLE_SECONDS=10 LOG_BYTES=100000000 ROUNDS=1 engine/bench/vs_supervisord.sh   (quick)
#   SIZES=50 PEERS="" engine/bench/vs_supervisord.sh          (corvane and supervisord only)
set -euo pipefail

SIZES=${SIZES:-"10 50 200"}
IDLE_SECONDS=${IDLE_SECONDS:-60}
SETTLE_SECONDS=${SETTLE_SECONDS:-10}
DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
START_ROUNDS=${START_ROUNDS:-3}
THREADS=${THREADS:-4}
LOG_BYTES=${LOG_BYTES:-1073741824}
BUILD=${BUILD:-build/release}
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

source "$root/engine/bench/supervisor_race.sh"
PEERS=${PEERS:-"s6 runit"}
require_tools vs_supervisord wrk supervisord supervisorctl curl python3 unshare ip c++ tar \
  s6-svscan s6-svscanctl s6-log runsvdir svlogd
enter_own_network "$@"
make_work vs-supervisord
build_test_child
c++ -std=c++20 -O2 -o "$work/bin/wake_round_trip" "$root/engine/bench/wake_round_trip.cpp"
results=$work/results

record() {  # key value...
  [[ $# -ge 2 && -n $2 ]] || { echo "  $1: no figure" >&2; return 0; }
  echo "$*" >>"$results"
  echo "  $*" >&2
}

note_load() { record "load.$1" "$(cut -d' ' -f1-3 /proc/loadavg)"; }

idle_figures() {  # side mode count
  local pids total own
  sleep "$SETTLE_SECONDS"
  pids=$("${1}_processes")
  note_load "$1.$2.$3"
  record "wake.$2.$3.$1" "$("$work/bin/wake_round_trip")"
  record "processes.$2.$3.$1" "$(wc -w <<<"$pids")"
  read -r total own < <(cpu_shares "$IDLE_SECONDS" $pids)
  record "cpu.$2.$3.$1" "$total"
  record "cpu_own.$2.$3.$1" "$own"
  record "pss.$2.$3.$1" "$(pss_kib $("${1}_processes"))"
  record "pss_own.$2.$3.$1" "$(pss_kib $(head -n 1 <<<"$pids"))"
}

s6_processes() { peer_processes s6; }
runit_processes() { peer_processes runit; }

listing_figures() {  # side count url [lua script]
  local side=$1 count=$2 p50 p99 rps errors
  shift 2
  for _ in $(seq "$ROUNDS"); do
    read -r p50 p99 _ _ < <(wrk_figures 1 1 "$@")
    read -r _ _ rps errors < <(wrk_figures 64 "$THREADS" "$@")
    record "p50.$count.$side" "$p50"
    record "p99.$count.$side" "$p99"
    record "rps.$count.$side" "$rps"
    record "errors.$count.$side" "$errors"
    read -r p50 p99 rps _ < <(WRK_HEADER="Connection: close" wrk_figures 1 1 "$@")
    record "close_p50.$count.$side" "$p50"
    record "close_rps1.$count.$side" "$rps"
  done
}

# Epoch seconds of the first (or last) line at or after line `from` of `log` that contains `text`.
log_time() {  # first|last from log text
  awk -v which="$1" -v from="$2" -v text="$4" \
    'NR >= from && index($0, text) { t = $1; if (which == "first") exit } END { print t }' "$3" |
    python3 -c 'import sys, datetime; print(datetime.datetime.strptime(sys.stdin.read().strip(), "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc).timestamp())'
}

# Epoch seconds when the listing first shows `count` services all Running; polls every 10 ms from
# before the API is up. Creates the file `ready` once it polls: on a loaded machine the interpreter
# takes seconds to start, which must not count as the engine's.
running_at() {  # port count ready
  python3 - "$1" "$2" "$3" <<'PY'
import http.client, json, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
open(sys.argv[3], "w").close()
give_up = time.time() + 60
while time.time() < give_up:
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
        while time.time() < give_up:
            connection.request("GET", "/api/services")
            answer = connection.getresponse()
            body = answer.read()
            if answer.status == 200:
                listing = json.loads(body)
                if listing["total"] == count and all(s["status"]["state"] == "Running" for s in listing["data"]):
                    print(f"{time.time():.3f}")
                    sys.exit(0)
            time.sleep(0.01)
    except (OSError, http.client.HTTPException, ValueError):
        time.sleep(0.01)
sys.exit(1)
PY
}

# The engine is stopped (which stops its services) and started again on the same folders.
start_figures() {  # home count
  local log=$1/engine.log from launched cycle started up poller
  for _ in $(seq "$START_ROUNDS"); do
    engine_stop
    from=$(($(wc -l <"$log") + 1))
    note_load "start"
    api_port=$(free_port)
    rm -f "$work/poller.ready"
    running_at "$api_port" "$2" "$work/poller.ready" >"$work/poller.up" &
    poller=$!
    wait_for 60 test -e "$work/poller.ready" || { echo "the listing poller did not start" >&2; exit 1; }
    launched=$(date +%s.%N)
    engine_launch "$1" "$api_port"
    wait "$poller" || { echo "the services did not all run again" >&2; exit 1; }
    up=$(<"$work/poller.up")
    cycle=$(log_time first "$from" "$log" "Manual reconciliation triggered")
    started=$(log_time last "$from" "$log" "started successfully")
    record "start.cycle_to_running" "$(python3 -c "print(f'{$up - $cycle:.3f}')")"
    record "start.cycle_to_started" "$(python3 -c "print(f'{$started - $cycle:.3f}')")"
    record "start.launch_to_cycle" "$(python3 -c "print(f'{$cycle - $launched:.3f}')")"
  done
}

# The first manifest on a fresh home downloads and unpacks every archive: from the POST to the last
# unpacking, and to the last start, from the engine's own log lines.
uncached_figures() {  # home from posted
  local unpacked started
  unpacked=$(log_time last "$2" "$1/engine.log" "download and extraction complete")
  started=$(log_time last "$2" "$1/engine.log" "started successfully")
  record "start.uncached_post_to_unpacked" "$(python3 -c "print(f'{$unpacked - $3:.3f}')")"
  record "start.uncached_post_to_started" "$(python3 -c "print(f'{$started - $3:.3f}')")"
}

engine_round() {  # mode count
  local home=$work/home-$1-$2 from posted
  engine_start "$home"
  child_manifest "$2" "$1" >"$home/manifest.json"
  from=$(($(wc -l <"$home/engine.log") + 1))
  posted=$(date +%s.%N)
  engine_manifest "$home/manifest.json"
  engine_wait_running "$2"
  [[ $1 == silent && $2 -eq 50 ]] && uncached_figures "$home" "$from" "$posted"
  idle_figures engine "$1" "$2"
  [[ $1 == hourly ]] && { engine_stop; return; }
  if [[ $1 == silent ]]; then
    listing_figures engine "$2" "http://127.0.0.1:$api_port/api/services"
    [[ $2 -eq 50 ]] && start_figures "$home" "$2"
  fi
  engine_stop
}

supervisor_round() {  # mode count
  supervisor_start "$(child_programs "$2" "$1")"
  supervisor_wait_running "$2"
  idle_figures supervisor "$1" "$2"
  if [[ $1 == silent ]]; then
    listing_figures supervisor "$2" "http://127.0.0.1:$supervisor_port/RPC2" engine/bench/api_list_xmlrpc.lua
  fi
  supervisor_stop
}

peer_round() {  # side mode count
  peer_start "$1" "$3" "$2"
  wait_for 60 ports_listening "$3" || { echo "$1 did not start every child" >&2; exit 1; }
  idle_figures "$1" "$2" "$3"
  peer_stop "$1"
}

# MB/s from the child's first write to its last: its pipe holds 64 KiB, so it can finish only once
# the reader has taken all but that.
write_rate() {  # pid bytes
  python3 - "$1" "$2" <<'PY'
import sys, time
pid, total = sys.argv[1], int(sys.argv[2])
def written():
    with open(f"/proc/{pid}/io") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("wchar:"))
if written() != 0:
    sys.exit(f"the child had written {written()} bytes before it was watched")
while written() == 0:
    time.sleep(0.001)
began = time.monotonic()
while written() < total:
    time.sleep(0.002)
print(f"{total / 1e6 / (time.monotonic() - began):.0f}")
PY
}

capture_figures() {
  local home=$work/home-flood bytes=$((LOG_BYTES / 100 * 100))
  note_load "capture"
  engine_start "$home"
  child_manifest 1 flood >"$home/manifest.json"
  engine_manifest "$home/manifest.json"
  engine_wait_running 1
  record "capture.engine" "$(write_rate "$(engine_pid_of child000)" "$bytes")"
  engine_stop
  supervisor_start "$(child_programs 1 flood)"
  supervisor_wait_running 1
  record "capture.supervisor" "$(write_rate "$(supervisor_pid_of child000)" "$bytes")"
  supervisor_stop
}

print_table() {
  python3 - "$results" "$SIZES" "$IDLE_SECONDS" "$LOG_BYTES" <<'PY'
import statistics, sys
from collections import defaultdict
path, sizes, idle, log_bytes = sys.argv[1], sys.argv[2].split(), sys.argv[3], int(sys.argv[4])
values = defaultdict(list)
for line in open(path):
    key, *rest = line.split()
    values[key].append(" ".join(rest))
def nums(key):
    return [float(v) for v in values.get(key, [])]
def spread(key, digits):
    xs = nums(key)
    if not xs:
        return "-"
    m = statistics.median(xs)
    return f"{m:.{digits}f}" if len(xs) == 1 else f"{m:.{digits}f} ({min(xs):.{digits}f}-{max(xs):.{digits}f})"
def one(key):
    xs = nums(key)
    return xs[0] if xs else None
missed = []
def verdict(ok, text):
    if ok is None:
        return text
    if not ok:
        missed.append(text)
    return f"{text}: {'met' if ok else 'MISSED'}"

sides = ("engine", "supervisor", "s6", "runit")
rows = [("figure", "n", "corvane", "supervisord", "s6", "runit", "target")]
def row(figure, n, cells, target=""):
    rows.append((figure, n) + tuple(cells) + ("",) * (len(sides) - len(cells)) + (target,))
def mib(key):
    x = one(key)
    return f"{x / 1024:.1f}" if x else "-"
for n in sizes:
    for mode in ("silent", "chatty"):
        ours = one(f"cpu.{mode}.{n}.engine")
        runit = one(f"cpu.{mode}.{n}.runit")
        target = ""
        if n == "50" and ours is not None:
            if mode == "silent":
                target = verdict(ours <= 0.15, "<= 0.15 %")
            elif runit is not None:
                target = verdict(ours <= runit, f"<= runit's ({ours:.4f} vs {runit:.4f})")
        row(f"idle CPU {idle} s (schedstat), {mode}, % of a core", n,
            [spread(f"cpu.{mode}.{n}.{side}", 4) for side in sides], target)
        # Where a line's cost falls: the relays, runsv and svlogd, s6-supervise and s6-log are the
        # rest; supervisord is one process.
        row("  of which the main process (engine, supervisord, s6-svscan, runsvdir)", n,
            [spread(f"cpu_own.{mode}.{n}.{side}", 4) for side in sides])
        row("  the machine then: a wake-up round trip, us", n,
            [spread(f"wake.{mode}.{n}.{side}", 2) for side in sides])
    hourly = one(f"cpu.hourly.{n}.engine")
    if hourly is not None:
        row(f"idle CPU {idle} s (schedstat), silent, checks hourly, % of a core", n,
            [spread(f"cpu.hourly.{n}.engine", 4)], verdict(hourly <= 0.05, "<= 0.05 %"))
        row("  the machine then: a wake-up round trip, us", n, [spread(f"wake.hourly.{n}.engine", 2)])
    for mode in ("silent", "chatty"):
        ours, s6 = one(f"pss.{mode}.{n}.engine"), one(f"pss.{mode}.{n}.s6")
        target = ""
        if n == "50" and ours is not None and s6 is not None:
            target = verdict(ours <= s6, f"<= s6's total ({ours / s6:.2f}x)")
        procs = one(f"processes.{mode}.{n}.engine")
        row(f"PSS {mode}, all processes, MiB (ours: {procs:.0f})" if procs else f"PSS {mode}, all processes, MiB", n,
            [mib(f"pss.{mode}.{n}.{side}") for side in sides], target)
    ours = one(f"pss_own.silent.{n}.engine")
    row("PSS silent, main process alone, MiB", n, [mib(f"pss_own.silent.{n}.{side}") for side in sides],
        verdict(ours <= 12 * 1024, "<= 12 MiB") if n == "50" and ours is not None else "")
    row("list p50 at 1 connection, ms", n, [spread(f"p50.{n}.engine", 3), spread(f"p50.{n}.supervisor", 3)])
    row("list p99 at 1 connection, ms", n, [spread(f"p99.{n}.engine", 3), spread(f"p99.{n}.supervisor", 3)])
    errors = sum(nums(f"errors.{n}.supervisor")) + sum(nums(f"errors.{n}.engine"))
    row("list p50 at 1 connection, Connection: close, ms", n,
        [spread(f"close_p50.{n}.engine", 3), spread(f"close_p50.{n}.supervisor", 3)])
    row("list requests/s at 1 connection, Connection: close", n,
        [spread(f"close_rps1.{n}.engine", 0), spread(f"close_rps1.{n}.supervisor", 0)])
    row("list requests/s at 64 connections", n, [spread(f"rps.{n}.engine", 0), spread(f"rps.{n}.supervisor", 0)],
        f"wrk errors: {errors:.0f}" if errors else "")
# Linear cost: CPU per service at each size, from the silent figures.
per_service = []
for n in sizes:
    x = one(f"cpu.silent.{n}.engine")
    if x is not None:
        per_service.append(f"{n}: {x / int(n):.5f}")
unpacked, started = one("start.uncached_post_to_unpacked"), one("start.uncached_post_to_started")
if unpacked is not None and started is not None:
    row("uncached start: POST to the last archive unpacked, s", "50", [f"{unpacked:.3f}"])
    row("uncached start: POST to the last service started, s", "50", [f"{started:.3f}"],
        verdict(started <= 1.5 * unpacked, f"<= 1.5x the unpacking ({started / unpacked:.2f}x)"))
starts = nums("start.cycle_to_running")
if starts:
    row("start: first cycle to all Running, s", "50", [spread("start.cycle_to_running", 3)],
        verdict(max(starts) < 1.0, "< 1 s (worst round)"))
    row("start: first cycle to the last start logged, s", "50", [spread("start.cycle_to_started", 3)])
    row("start: launch to first cycle, s", "50", [spread("start.launch_to_cycle", 3)])
ours, theirs = one("capture.engine"), one("capture.supervisor")
if ours is not None:
    row(f"log capture, {log_bytes / 2**20:.0f} MiB of 100-byte lines, MB/s", "1",
        [f"{ours:.0f}", f"{theirs:.0f}" if theirs else "-"], f"{ours / theirs:.1f}x theirs" if theirs else "")
widths = [max(len(str(r[i])) for r in rows) for i in range(len(rows[0]))]
for r in rows:
    print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
print("median (min-max) where a figure was taken more than once")
if per_service:
    print("corvane idle CPU silent per service, % of a core: " + "; ".join(per_service))
print("load (1, 5, 15 min) while measuring: " + "; ".join(
    f"{key[5:]} {v}" for key, vs in values.items() if key.startswith("load.") for v in vs[:1]))
sys.exit(1 if missed else 0)
PY
}

for count in $SIZES; do
  if [[ $count -eq 50 ]]; then
    echo "== $count services, silent, checks hourly: corvane" >&2
    engine_round hourly "$count"
  fi
  for mode in silent chatty; do
    echo "== $count services, $mode: corvane" >&2
    engine_round "$mode" "$count"
    echo "== $count services, $mode: supervisord" >&2
    supervisor_round "$mode" "$count"
    for peer in $PEERS; do
      echo "== $count services, $mode: $peer" >&2
      peer_round "$peer" "$mode" "$count"
    done
  done
done
echo "== log capture" >&2
capture_figures
print_table
