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

# A port for the program whose TCP and UDP sides and the instance port above it are
# free, on stdout; nothing when none was found.
free_port() {
  local p
  for _ in $(seq 200); do
    p=$(( 20000 + RANDOM % 40000 ))
    if [ -z "$(ss -Htuan "( sport = :$p or sport = :$((p + 1)) )" 2>/dev/null)" ]; then echo "$p"; return; fi
  done
}

# wait_listening PID PORT: waits up to 10 s until the program PID listens on TCP PORT;
# calls the caller's fail() when it ended first or never listened.
wait_listening() {
  local pid=$1 port=$2
  for _ in $(seq 100); do
    [ -n "$(ss -Htln "( sport = :$port )" 2>/dev/null)" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "program ended early"
    sleep 0.1
  done
  fail "program does not listen on port $port"
}
