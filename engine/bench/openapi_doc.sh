#!/usr/bin/env bash
# GET /api/openapi.json against GET /api/docs, both rendered when the router is built and served
# from memory, in one run on one server: the route table served by the api_doc_server program of
# the tests, built here in release mode. Targets: /api/openapi.json p50 <= 1 ms at 1 connection,
# and >= 0.3x the page's requests/s at 64 connections. (Rebuilding the document per request cost
# about 0.5 ms each and reached 0.13x.)
#
# Usage: engine/bench/openapi_doc.sh [seconds per run, default 5]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build/release"
seconds="${1:-5}"
threads="${CORVANE_BENCH_IO_THREADS:-2}"

# CORVANE_BENCH_SERVER names a server program built elsewhere instead.
server="${CORVANE_BENCH_SERVER:-$build/engine/tests/api_doc_server}"
if [[ -z "${CORVANE_BENCH_SERVER:-}" ]]; then
  # The server is a test program, so the tests are configured (only it is built); the desktop
  # shell is not needed and unity batches would rebuild more per edit.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=ON -DCORVANE_APP=OFF \
    -DCORVANE_UNITY_BUILD=OFF >/dev/null
  cmake --build "$build" -j 3 --target api_doc_server >/dev/null
fi

work="$(mktemp -d)"
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$server" "$threads" >"$work/port" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
port="$(head -n1 "$work/port")"
base="http://127.0.0.1:$port"

# wrk's latency line "50%  123.00us" in microseconds.
p50_us() {
  awk '$1 == "50%" { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); print v }
                     else if (v ~ /ms$/) { sub(/ms$/, "", v); print v * 1000 }
                     else if (v ~ /s$/) { sub(/s$/, "", v); print v * 1000000 } }' "$1"
}
rps() { awk '$1 == "Requests/sec:" { print $2 }' "$1"; }

for path in /api/openapi.json /api/docs; do
  name="${path//\//_}"
  wrk -t1 -c1 -d"${seconds}s" --latency "$base$path" >"$work/c1$name"
  wrk -t2 -c64 -d"${seconds}s" --latency "$base$path" >"$work/c64$name"
done

json_p50="$(p50_us "$work/c1_api_openapi.json")"
docs_p50="$(p50_us "$work/c1_api_docs")"
json_rps="$(rps "$work/c64_api_openapi.json")"
docs_rps="$(rps "$work/c64_api_docs")"
json_size="$(curl -s "$base/api/openapi.json" | wc -c)"
docs_size="$(curl -s "$base/api/docs" | wc -c)"

printf '%-20s %10s %14s %14s\n' route bytes "p50 (c=1)" "req/s (c=64)"
printf '%-20s %10s %12sus %14s\n' /api/openapi.json "$json_size" "$json_p50" "$json_rps"
printf '%-20s %10s %12sus %14s\n' /api/docs "$docs_size" "$docs_p50" "$docs_rps"
ratio="$(awk -v a="$json_rps" -v b="$docs_rps" 'BEGIN { printf "%.2f", a / b }')"
echo "openapi.json / docs requests/s at 64 connections: $ratio"

status=0
awk -v p="$json_p50" 'BEGIN { exit !(p <= 1000) }' || { echo "FAIL: /api/openapi.json p50 over 1 ms"; status=1; }
awk -v r="$ratio" 'BEGIN { exit !(r >= 0.3) }' || { echo "FAIL: /api/openapi.json under 0.3x /api/docs"; status=1; }
exit "$status"
