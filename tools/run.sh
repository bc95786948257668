#!/usr/bin/env bash
# Starts the built program with the arguments given after its path.
set -uo pipefail
program=$1; shift
"$program" "$@"
status=$?
if [ $status -ne 0 ]; then
  echo "(Tarnwick ended with status $status)" >&2
fi
exit $status
