#!/usr/bin/env bash
# Figures for the real program under hostile peers (never pass/fail). The program
# runs under Xvfb in a private network namespace; an attacker in a second namespace
# (its own veth link, so it is another host on the LAN) plays each attack against a
# fresh start, and a trusted device in a third namespace sends a small file after
# it. For each attack: growth of the program's resident memory (before against the
# peak during and after), its CPU while idle 2 to 4 s after the attack, and whether
# the trusted file still arrives.
# Usage: bash bench/hostile.sh build/Tarnwick [chunkline trailer devices text offers idle]
# With HOSTILE_SHOTS=<folder>, a screenshot after each attack goes there.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
program=$(realpath "$1")
shift
attacks=("$@")
[ ${#attacks[@]} -eq 0 ] && attacks=(chunkline trailer devices text offers idle)
tools="$(dirname "$program")/bench"
for t in hostile_peer trusted_sender; do
  [ -x "$tools/$t" ] || { echo "hostile.sh: $tools/$t missing (cmake --build build --target $t)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-hostile-XXXXXX")
pids=()
prog='' ap='' sp=''
cleanup() {
  exec 7>&- 2>/dev/null
  for p in $prog $ap $sp; do kill -9 "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# Two more hosts, each a namespace behind a veth link: the attacker (A) and the
# trusted device (S). Nothing here reaches a real network.
own=$(readlink /proc/self/ns/net)
unshare -n sleep 100000 &
nsA=$!
unshare -n sleep 100000 &
nsS=$!
pids+=("$nsA" "$nsS")
for _ in $(seq 100); do
  [ "$(readlink /proc/$nsA/ns/net)" != "$own" ] && [ "$(readlink /proc/$nsS/ns/net)" != "$own" ] && break
  sleep 0.05
done
link() {  # name, namespace pid, our address, its address
  ip link add "$1" type veth peer name eth0 netns "$2" &&
    ip addr add "$3/24" dev "$1" && ip link set "$1" up &&
    nsenter -t "$2" -n sh -c "ip link set lo up && ip addr add $4/24 dev eth0 && ip link set eth0 up"
}
link vA "$nsA" 10.99.1.1 10.99.1.2 || { echo "hostile.sh: no veth link for the attacker" >&2; exit 1; }
link vS "$nsS" 10.99.2.1 10.99.2.2 || { echo "hostile.sh: no veth link for the trusted device" >&2; exit 1; }

source "$here/tests/support/xvfb.sh"
start_xvfb "$work" 1600x1000x24 -br
export HOME="$work/home"
mkdir -p "$HOME" "$work/in"
mkdir -m 700 "$work/data" "$work/sender"

# The same port on every host, so the program and the trusted device hear each other.
port=53390
senderFp=$("$tools/trusted_sender" "$work/sender")
progFp=$("$tools/trusted_sender" "$work/data")  # the program's identity, made as the program makes it
printf '{"name":"Ziel","save_dir":"%s","hidden":false,"trusted":{"%s":"Vertrautes Gerät"},"auto_update":false}\n' \
  "$work/in" "$senderFp" >"$work/data/settings.json"
chmod 600 "$work/data/settings.json"

mkfifo "$work/send.fifo"
nsenter -t "$nsS" -n "$tools/trusted_sender" "$work/sender" "$port" "10.99.2.1:$port" "$progFp" \
  <"$work/send.fifo" >"$work/send.out" 2>"$work/send.err" &
pids+=($!)
exec 7>"$work/send.fifo"

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
rssKiB() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
alive() { [ -n "$prog" ] && kill -0 "$prog" 2>/dev/null; }

# Peaks of resident memory (KiB), threads and descriptors of pid, rewritten into
# file whenever one rises; builtins only, so sampling costs little.
sampler() {
  local rss=0 thr=0 fds=0 r t k v
  while [ -r "/proc/$1/status" ]; do
    r=0 t=0
    while read -r k v _; do
      case $k in VmRSS:) r=$v ;; Threads:) t=$v ;; esac
    done <"/proc/$1/status" 2>/dev/null
    local open=(/proc/"$1"/fd/*)
    if [ "$r" -gt "$rss" ] || [ "$t" -gt "$thr" ] || [ ${#open[@]} -gt "$fds" ]; then
      [ "$r" -gt "$rss" ] && rss=$r
      [ "$t" -gt "$thr" ] && thr=$t
      [ ${#open[@]} -gt "$fds" ] && fds=${#open[@]}
      echo "$rss $thr $fds" >"$2"
    fi
    sleep 0.1
  done
}

startProgram() {
  TARNWICK_PORT=$port TARNWICK_DATA="$work/data" "$program" >>"$work/program.err" 2>&1 &
  prog=$!
  for _ in $(seq 150); do
    ss -Hltn "sport = :$port" | grep -q . && break
    sleep 0.1
  done
  # The window is up and the trusted device has answered the start query.
  sleep 4
}

stopProgram() {
  alive && kill "$prog"
  for _ in $(seq 50); do alive || break; sleep 0.1; done
  alive && kill -9 "$prog"
  wait "$prog" 2>/dev/null
  prog=
}

# A small file from the trusted device; sets transfer to its outcome.
sent=0
transfer=
realTransfer() {
  sent=$((sent + 1))
  local f="$work/probe-$sent.txt" before
  echo "Probe $sent $RANDOM$RANDOM" >"$f"
  before=$(wc -l <"$work/send.out")
  echo "$f" >&7
  for _ in $(seq 400); do
    [ "$(wc -l <"$work/send.out")" -gt "$before" ] && break
    sleep 0.1
  done
  local result
  result=$(sed -n "$((before + 1))p" "$work/send.out")
  if cmp -s "$f" "$work/in/probe-$sent.txt"; then
    transfer="${result:-keine Antwort}, file arrived"
  else
    transfer="${result:-keine Antwort}, file NOT arrived"
  fi
}

verdict() { if [ "$1" = 1 ]; then echo ok; else echo missed; fi; }

# title, kind (flood: the attacker ends by itself; hold: it prints "ready" and keeps
# its connections until the trusted transfer is done), then the attacker's arguments
# ("@pid" stands for the program's process id).
attack() {
  local title=$1 kind=$2
  shift 2
  echo
  echo "$title"
  startProgram
  if ! alive; then
    echo "   the program did not start: $(tail -n 3 "$work/program.err")"
    return
  fi
  local rss0
  rss0=$(rssKiB "$prog")
  echo "0 0 0" >"$work/peak"
  sampler "$prog" "$work/peak" &
  sp=$!
  local args=("${@/#@pid/$prog}")
  : >"$work/attack.out"
  if [ "$kind" = flood ]; then
    nsenter -t "$nsA" -n "$tools/hostile_peer" "${args[@]}" >"$work/attack.out" 2>&1
  else
    nsenter -t "$nsA" -n "$tools/hostile_peer" "${args[@]}" >"$work/attack.out" 2>&1 &
    ap=$!
    for _ in $(seq 400); do
      grep -q -e '^ready' -e '^attack failed' "$work/attack.out" && break
      kill -0 "$ap" 2>/dev/null || break
      sleep 0.1
    done
  fi
  sleep 2
  local t0 t1
  t0=$(ticks "$prog")
  sleep 2
  t1=$(ticks "$prog")
  [ -n "${HOSTILE_SHOTS:-}" ] && import -window root "$HOSTILE_SHOTS/hostile-$1.png"
  if alive; then realTransfer; else transfer="the program has ended"; fi
  if [ -n "$ap" ]; then
    kill -TERM "$ap" 2>/dev/null
    wait "$ap" 2>/dev/null
    ap=
  fi
  sleep 1
  local now=0
  alive && now=$(rssKiB "$prog")
  kill "$sp" 2>/dev/null
  wait "$sp" 2>/dev/null
  sp=
  local peak thr fds
  read -r peak thr fds <"$work/peak"
  [ "$now" -gt "$peak" ] && peak=$now
  sed 's/^/   attacker: /' "$work/attack.out"
  alive || echo "   the program has ended during the attack: $(tail -n 2 "$work/program.err")"
  local growth=$((peak - rss0))
  local cpu=n/a
  [ "$t1" -ge "$t0" ] && [ "$t1" -gt 0 ] && cpu=$(awk -v d=$((t1 - t0)) -v h="$hz" 'BEGIN {printf "%.1f", 100 * d / h / 2}')
  printf '   memory:   %s MiB before, %s MiB peak, +%s MiB (target: under +16 MiB) %s; %s MiB at the end\n' \
    "$(mib "$rss0")" "$(mib "$peak")" "$(mib "$growth")" "$(verdict $((growth < 16384)))" "$(mib "$now")"
  printf '   idle CPU: %s %% of one core 2-4 s after the attack (target: idle again within 2 s, under 1 %%) %s\n' \
    "$cpu" "$(verdict "$(awk -v c="$cpu" 'BEGIN {print (c != "n/a" && c < 1) ? 1 : 0}')")"
  printf '   transfer: %s (target: completes) %s\n' "$transfer" \
    "$(verdict "$([[ $transfer == fertig*"file arrived" ]] && echo 1)")"
  printf '   at most %s threads and %s open descriptors\n' "$thr" "$fds"
  stopProgram
}

echo "Tarnwick under hostile peers ($(basename "$program"), port $port; attacker 10.99.1.2, trusted device 10.99.2.2)"
# The program at rest, for comparison.
startProgram
t0=$(ticks "$prog")
sleep 2
t1=$(ticks "$prog")
realTransfer
echo "at rest: $(mib "$(rssKiB "$prog")") MiB resident, $(awk -v d=$((t1 - t0)) -v h="$hz" 'BEGIN {printf "%.1f", 100 * d / h / 2}') % of one core; trusted transfer: $transfer"
stopProgram

for a in "${attacks[@]}"; do
  case $a in
    chunkline) attack "a. chunk-line flood: a chunked offer whose chunk-size line never ends (96 MiB)" flood \
      chunkline 10.99.1.1 "$port" 96 ;;
    trailer) attack "b. trailer flood: a valid chunked offer, then a trailer section that never ends (96 MiB)" flood \
      trailer 10.99.1.1 "$port" 96 ;;
    devices) attack "c. 50000 fake devices: announcements with distinct fingerprints" flood \
      devices 10.99.1.1 "$port" 50000 @pid ;;
    text) attack "d. a text-only offer of 1 MiB from an untrusted device (the offer dialog)" hold \
      text 10.99.1.1 "$port" 1048576 ;;
    offers) attack "e. 500 concurrent offers from an untrusted device" hold \
      offers 10.99.1.1 "$port" 500 ;;
    idle) attack "f. 300 idle TLS connections held open beside the trusted transfer" hold \
      idle 10.99.1.1 "$port" 300 ;;
    *) echo "hostile.sh: unknown attack $a" >&2 ;;
  esac
done
exit 0
