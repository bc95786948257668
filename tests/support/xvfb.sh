# Sourced by the scripts that run the real window. start_xvfb WORK GEOMETRY starts a
# private X server, adds its pid to the caller's pids (its cleanup stops it) and
# exports DISPLAY; it needs the caller's fail().
start_xvfb() {
  local work=$1 geometry=$2
  exec 5>"$work/displayfd"
  Xvfb -displayfd 5 -screen 0 "$geometry" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$work/displayfd" ] && break
    sleep 0.1
  done
  [ -s "$work/displayfd" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/displayfd")"
}

# wait_window PID: up to 10 s until the program PID shows its window; sets win to its
# id. Calls the caller's fail() when the program ended first or showed none.
wait_window() {
  local pid=$1
  win=""
  for _ in $(seq 100); do
    win=$(xdotool search --onlyvisible --name '^Tarnwick' 2>/dev/null | head -n1)
    [ -n "$win" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "program ended early: $(cat "$work/stderr" 2>/dev/null)"
    sleep 0.1
  done
  fail "no window appeared"
}
