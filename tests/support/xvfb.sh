# Sourced by the scripts that run a real window (tests, benchmarks, screenshots).
#
# start_xvfb WORK GEOMETRY [XVFB ARGS...] starts a private X server, adds its pid to
# the caller's pids (its cleanup stops it) and exports DISPLAY (and, where none is
# set, a session bus address that needs no bus; see below). Its log goes to
# WORK/xvfb.log; a second display needs a WORK of its own. When the server does not
# come up, it ends the script through the caller's fail(), or exit 1 without one.
# -noreset: by default the server resets whenever its last client leaves (each
# xdotool poll), and a reset compiles the keymap again; with several servers doing
# that at once, a compile fails now and then and the server exits ("Failed to
# activate virtual core keyboard"), taking the test's display with it.
start_xvfb() {
  local work=$1 geometry=$2 fd
  shift 2
  mkdir -p "$work"
  exec {fd}>"$work/displayfd"
  Xvfb -displayfd "$fd" -screen 0 "$geometry" -nolisten tcp -noreset "$@" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  exec {fd}>&-
  for _ in $(seq 100); do
    [ -s "$work/displayfd" ] && break
    sleep 0.1
  done
  if [ ! -s "$work/displayfd" ]; then
    local why="Xvfb did not start: $(cat "$work/xvfb.log")"
    if declare -F fail >/dev/null; then fail "$why"; fi
    echo "$why" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$work/displayfd")"
  # No session bus, unless the caller starts one: without an address libdbus forks a
  # helper to launch a bus, and in a sanitizer build the forked copy of the program
  # can spin for ever on a lock another thread held at the fork (8 of 30 starts of the
  # ASan build showed no window), holding SDL's start and the window with it.
  export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-disabled:}
}

# wait_window [--alive PID] [--not WINDOW] TENTHS SEARCH...: prints the first visible
# window that `xdotool search --onlyvisible SEARCH...` finds (other than WINDOW)
# within TENTHS tenths of a second. Returns 1 when none appears, at once when PID
# has ended.
wait_window() {
  local alive="" not="none" tries w
  while [ $# -gt 0 ]; do
    case $1 in
      --alive) alive=$2; shift 2 ;;
      --not) not=$2; shift 2 ;;
      *) break ;;
    esac
  done
  tries=$1
  shift
  for _ in $(seq "$tries"); do
    w=$(xdotool search --onlyvisible "$@" 2>/dev/null | grep -v -x -F -e "$not" | head -n1) || true
    [ -n "$w" ] && { echo "$w"; return 0; }
    if [ -n "$alive" ] && ! kill -0 "$alive" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}

# start_window [VAR=VALUE...] PROGRAM [ARGS...]: starts the program (with those
# environment settings, its standard error in $work/stderr), adds it to pids and sets
# app (its pid) and win (its window); fails when it ends early or shows no window
# within 60 s (a sanitizer build in the parallel suite has taken more than 30 s),
# with what the X server logged, if anything.
start_window() {
  env "$@" 2>"$work/stderr" &
  app=$!
  pids+=($app)
  win=$(wait_window --alive $app 600 --name '^Tarnwick') || {
    local server=""
    [ -s "$work/xvfb.log" ] && server="; the X server logged: $(tail -n 20 "$work/xvfb.log")"
    kill -0 $app 2>/dev/null || fail "program ended early: $(cat "$work/stderr")$server"
    fail "no window appeared$server; the program wrote: $(cat "$work/stderr")$(stacks_of $app)"
  }
}

# Where each thread of PID is, for a failure that finds a program stuck (needs gdb).
stacks_of() {
  command -v gdb >/dev/null || return 0
  echo "; its threads:"
  timeout 60 gdb -p "$1" -batch -nx -ex 'thread apply all bt 25' 2>/dev/null | grep -E '^(Thread|#)' | head -n 200
}
