#!/usr/bin/env bash
# Runs a command inside a private network namespace with only loopback up, so that
# nothing it does can send a datagram to a real network.
set -euo pipefail
if [ "${TARNWICK_IN_NETNS:-}" = 1 ]; then exec "$@"; fi
export TARNWICK_IN_NETNS=1
if [ "$(id -u)" -eq 0 ]; then
  exec unshare -n -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
fi
# Without root a user namespace maps us to root inside it.
exec unshare -rn -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
