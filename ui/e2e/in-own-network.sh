#!/bin/sh
# Runs the command in a network namespace of its own with only loopback up, so the engine's fixed
# port and the fixture server's cannot meet anything else on the machine.
set -eu
if [ "${CORVANE_E2E_NETNS:-}" = 1 ]; then
  ip link set lo up
  exec "$@"
fi
userns=""
[ "$(id -u)" -eq 0 ] || userns="--map-root-user"
CORVANE_E2E_NETNS=1 exec unshare $userns --net -- "$0" "$@"
