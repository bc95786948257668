# Sourced by the scripts that start programs. make_work NAME makes $work (a new folder
# under TMPDIR) and an empty pids list, and at exit stops every pid in the list, waits
# for it and removes the folder.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-$1-XXXXXX")
  pids=()
  trap _work_cleanup EXIT
}
_work_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
