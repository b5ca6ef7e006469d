#!/usr/bin/env bash
# GET /api/services of `corvane run --api-enabled` with 50 running static services against
# supervisord answering supervisor.getAllProcessInfo for 50 programs (`sleep infinity`), both
# loaded by wrk in the same run: the median latency at 1 connection and the requests per second
# at 64 connections (keep-alive). Targets: a median of at most 0.5 ms, and at least 10x
# supervisord's requests per second.
#
# Runs in a network namespace of its own (it re-executes itself under `unshare -n`), so the
# services' fixed ports are safe. The set-up is shared with vs_supervisord.sh (supervisor_race.sh).
#
#   engine/bench/api_list.sh            (from the repository root, as root)
#   DURATION=10s THREADS=4 ROUNDS=2 engine/bench/api_list.sh
set -euo pipefail

SERVICES=${SERVICES:-50}
THREADS=${THREADS:-4}
DURATION=${DURATION:-10s}
ROUNDS=${ROUNDS:-2}
BUILD=${BUILD:-build/release}
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

source "$root/engine/bench/supervisor_race.sh"
require_tools api_list wrk supervisord curl python3 unshare ip
enter_own_network "$@"
make_work api-list

# The services' content, served to the engine's downloads.
mkdir -p "$work/site"
echo '<h1>bench</h1>' >"$work/site/index.html"
tar -czf "$work/archives/site.tar.gz" -C "$work/site" index.html

engine_start "$work/home"
python3 - "$SERVICES" "$first_service_port" "$archive_port" >"$work/manifest.json" <<'PY'
import json, sys
count, first, archive_port = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
services = {f"site{n:02d}": {"label": f"Site {n}", "source": f"http://127.0.0.1:{archive_port}/site.tar.gz",
                             "type": "static", "port": first + n} for n in range(count)}
print(json.dumps({"version": "1.0.0", "services": services}))
PY
engine_manifest "$work/manifest.json"
engine_wait_running "$SERVICES"

supervisor_start "[program:sleeper]
command=sleep infinity
process_name=%(program_name)s_%(process_num)02d
numprocs=$SERVICES
autostart=true
stdout_logfile=NONE
stderr_logfile=NONE"
supervisor_wait_running "$SERVICES"

# Both answer with every entry before their speed means anything.
[[ $(curl -sf "http://127.0.0.1:$api_port/api/services" | python3 -c 'import json,sys; print(json.load(sys.stdin)["total"])') \
  -eq $SERVICES ]] || { echo "api_list: the list is incomplete" >&2; exit 1; }

# Prints "p50_ms requests_per_second"; refuses a run with errors or non-2xx answers.
measure() {  # connections threads url [lua script]
  local p50 rps errors
  read -r p50 _ rps errors < <(wrk_figures "$@")
  [[ -n $errors && $errors -eq 0 ]] || { echo "api_list: wrk saw failures against $3" >&2; exit 1; }
  echo "$p50 $rps"
}

ours_url="http://127.0.0.1:$api_port/api/services"
theirs_url="http://127.0.0.1:$supervisor_port/RPC2"
lua=engine/bench/api_list_xmlrpc.lua
best_p50_ours=1e9 best_p50_theirs=1e9 best_rps_ours=0 best_rps_theirs=0
for _ in $(seq "$ROUNDS"); do
  read -r p50_ours _ < <(measure 1 1 "$ours_url")
  read -r p50_theirs _ < <(measure 1 1 "$theirs_url" "$lua")
  read -r _ rps_ours < <(measure 64 "$THREADS" "$ours_url")
  read -r _ rps_theirs < <(measure 64 "$THREADS" "$theirs_url" "$lua")
  best_p50_ours=$(python3 -c "print(min($best_p50_ours, $p50_ours))")
  best_p50_theirs=$(python3 -c "print(min($best_p50_theirs, $p50_theirs))")
  best_rps_ours=$(python3 -c "print(max($best_rps_ours, $rps_ours))")
  best_rps_theirs=$(python3 -c "print(max($best_rps_theirs, $rps_theirs))")
done

printf '%-34s %14s %14s\n' "$SERVICES entries" "corvane" "supervisord"
printf '%-34s %14.3f %14.3f\n' "p50 latency, 1 connection (ms)" "$best_p50_ours" "$best_p50_theirs"
printf '%-34s %14.0f %14.0f\n' "requests/s, 64 connections" "$best_rps_ours" "$best_rps_theirs"
ratio=$(python3 -c "print(f'{$best_rps_ours / $best_rps_theirs:.1f}')")
echo "requests/s ratio: ${ratio}x"
status=0
python3 -c "import sys; sys.exit(0 if $best_p50_ours <= 0.5 else 1)" || { echo "target missed: p50 above 0.5 ms"; status=1; }
python3 -c "import sys; sys.exit(0 if $best_rps_ours >= 10 * $best_rps_theirs else 1)" ||
  { echo "target missed: less than 10x supervisord's requests/s"; status=1; }
[[ $status -eq 0 ]] && echo "targets met: p50 <= 0.5 ms, >= 10x supervisord's requests/s"
exit $status
