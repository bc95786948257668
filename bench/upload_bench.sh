#!/usr/bin/env bash
# Figure (never pass/fail): one file uploaded by `curl -T` with a client certificate
# into the running program, against the same upload into nginx (WebDAV PUT, TLS 1.3,
# one worker, its files on the same file system). Rounds alternate between the two;
# the medians and their ratio are printed. nginx-light is installed when missing.
# Usage: bash bench/upload_bench.sh build/Tarnwick [GiB] [rounds] [sync|nosync]
#   sync (default): dirty pages are written out before each round, so each starts alike;
#   nosync: rounds back to back, each meeting what the one before left to write.
#   UPLOAD_BENCH_PERF=<prefix>: `perf record -g` of the program in each of its rounds,
#   into <prefix>.<round> (perf report -i ... --sort pid,sym).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
program=$(realpath "$1")
gib=${2:-1}
rounds=${3:-5}
between=${4:-sync}
tools="$(dirname "$program")/bench"
[ -x "$tools/trusted_sender" ] || { echo "upload_bench: $tools/trusted_sender missing" >&2; exit 1; }
nginx=$(command -v nginx || echo /usr/sbin/nginx)
if [ ! -x "$nginx" ]; then
  echo "upload_bench: installing nginx-light" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nginx-light >/dev/null 2>&1 ||
    { echo "upload_bench: nginx-light could not be installed" >&2; exit 1; }
fi

# Under the build folder rather than /tmp: both servers then write to the same,
# real file system as the user's files would.
work=$(mktemp -d "$(dirname "$program")/upload-bench-XXXXXX")
pids=()
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/tests/support/xvfb.sh"
start_xvfb "$work" 1280x800x24 -br
export HOME="$work/home"
mkdir -p "$HOME" "$work/in" "$work/dav" "$work/nginx-tmp"
mkdir -m 700 "$work/data" "$work/sender"

bytes=$(awk -v g="$gib" 'BEGIN {printf "%.0f", g * 1073741824}')  # %d stops at 2^31 in mawk
truncate -s "$bytes" "$work/source.bin"  # sparse: reading it costs the client no disk time
# Read once, so no round pays for bringing it into the page cache.
cat "$work/source.bin" >/dev/null

# The program trusts the sender, so no question stops the upload.
senderFp=$("$tools/trusted_sender" "$work/sender")
"$tools/trusted_sender" "$work/data" >/dev/null
printf '{"name":"Ziel","save_dir":"%s","hidden":false,"trusted":{"%s":"Sender"},"auto_update":false}\n' \
  "$work/in" "$senderFp" >"$work/data/settings.json"
chmod 600 "$work/data/settings.json"
cert="$work/sender/identity.pem"

port=$(( 20000 + RANDOM % 20000 ))
TARNWICK_PORT=$port TARNWICK_DATA="$work/data" "$program" >"$work/program.err" 2>&1 &
pids+=($!)

# nginx: a self-signed certificate of the same kind, asking for the client's.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=bench \
  -keyout "$work/nginx.key" -out "$work/nginx.crt" >/dev/null 2>&1
nport=$((port + 7))
cat >"$work/nginx.conf" <<EOF
user root;
worker_processes 1;
daemon on;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx-tmp;
  client_max_body_size 0;
  server {
    listen 127.0.0.1:$nport ssl;
    ssl_certificate $work/nginx.crt;
    ssl_certificate_key $work/nginx.key;
    ssl_protocols TLSv1.3;
    ssl_verify_client optional_no_ca;
    root $work/dav;
    location / { dav_methods PUT; create_full_put_path on; }
  }
}
EOF
"$nginx" -c "$work/nginx.conf" -e "$work/nginx.err" || { echo "upload_bench: nginx did not start" >&2; cat "$work/nginx.err" >&2; exit 1; }

for _ in $(seq 150); do
  ss -Hltn "sport = :$port" | grep -q . && break
  sleep 0.1
done
sleep 1

# curl with its CPU seconds (user + system) added to a line of FILE: one client thread
# reads, encrypts and sends, so where it is busy all the time, it sets the pace.
timedCurl() {
  local file=$1 TIMEFORMAT="%U %S"
  shift
  { time curl "$@" 2>/dev/null; } 2>>"$file"
}

# Seconds of one upload into the program: the offer, then the PUT that is timed.
intoProgram() {
  local reply sid secs
  reply=$(curl -sk --cert "$cert" -X POST --data-binary \
    "{\"from\":{\"name\":\"Sender\",\"os\":\"linux\",\"dev\":\"desktop\",\"ver\":\"1.0.4\"},\"files\":[{\"id\":\"1\",\"name\":\"gross.bin\",\"size\":$bytes}]}" \
    "https://127.0.0.1:$port/brisken/v1/offer")
  sid=$(sed -n 's/.*"session":"\([^"]*\)".*/\1/p' <<<"$reply")
  [ -n "$sid" ] || { echo "upload_bench: offer refused: $reply" >&2; return 1; }
  secs=$(timedCurl "$work/client.program" -sk --cert "$cert" -T "$work/source.bin" -o /dev/null -w '%{time_total}' \
    "https://127.0.0.1:$port/brisken/v1/file?s=$sid&f=1")
  [ "$(stat -c %s "$work/in/gross.bin" 2>/dev/null)" = "$bytes" ] || { echo "upload_bench: program stored no whole file" >&2; return 1; }
  rm -f "$work/in/"*
  echo "$secs"
}

intoNginx() {
  local secs
  secs=$(timedCurl "$work/client.nginx" -sk --cert "$cert" -T "$work/source.bin" -o /dev/null -w '%{time_total}' \
    "https://127.0.0.1:$nport/gross.bin")
  [ "$(stat -c %s "$work/dav/gross.bin" 2>/dev/null)" = "$bytes" ] || { echo "upload_bench: nginx stored no whole file" >&2; return 1; }
  rm -f "$work/dav/"*
  echo "$secs"
}

median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# CPU seconds a process used so far (all its threads), and per thread name: on a busy or
# virtual machine the time an upload takes varies more than the work it costs.
cpuOf() { awk -v hz="$(getconf CLK_TCK)" '{t += $14 + $15} END {printf "%.2f", t / hz}' /proc/"$1"/task/*/stat; }
threadsOf() {
  for t in /proc/"$1"/task/*; do echo "$(cat "$t/comm") $(awk '{print $14 + $15}' "$t/stat")"; done |
    awk -v hz="$(getconf CLK_TCK)" '{sub(/[0-9$]+$/, "", $1); s[$1] += $NF} END {for (k in s) printf "%s=%.2f ", k, s[k] / hz}'
}
# The program's CPU seconds so far in two parts: its window (the main thread and the
# renderer's threads; under Xvfb it draws in software) and the rest, which receives.
splitOf() {
  for t in /proc/"$1"/task/*; do
    echo "$(basename "$t") $(cat "$t/comm") $(awk '{print $14 + $15}' "$t/stat")"
  done | awk -v pid="$1" -v hz="$(getconf CLK_TCK)" '
    {if ($1 == pid || $2 ~ /^llvmpipe/) w += $NF; else r += $NF}
    END {printf "%.2f %.2f", r / hz, w / hz}'
}
# CPU seconds the whole machine spent so far, without the time the hypervisor gave to
# other machines: the kernel's own threads, which write back what a server left dirty
# and reclaim its pages, count here and in no server's figure.
machineCpu() { awk -v hz="$(getconf CLK_TCK)" '/^cpu / {printf "%.2f", ($2 + $3 + $4 + $7 + $8) / hz}' /proc/stat; }
# The window's CPU seconds so far: the program's window threads and the X server's.
windowCpu() {
  read -r _ w <<<"$(splitOf "$programPid")"
  awk -v w="$w" -v x="$(cpuOf "$xvfbPid")" 'BEGIN {printf "%.2f", w + x}'
}
# The machine's CPU seconds for what runs, without the window's. With sync between rounds,
# the written data's way to the disk counts too: the measure ends after a sync.
startMachine() { m0=$(machineCpu); v0=$(windowCpu); }
machineSince() {
  if [ "$between" = sync ]; then sync; fi
  awk -v a="$m0" -v b="$(machineCpu)" -v c="$v0" -v d="$(windowCpu)" 'BEGIN {printf "%.2f", (b - a) - (d - c)}'
}
between() {
  # Dirty pages of the last round are written out first, so each starts alike.
  if [ "$between" = sync ]; then sync; fi
  sleep 1
}
xvfbPid=${pids[0]}
programPid=${pids[1]}
p=() n=() pc=() nc=() rc=() wc=() pm=() nm=()
for r in $(seq "$rounds"); do
  between
  c0=$(cpuOf "$programPid")
  read -r r0 w0 <<<"$(splitOf "$programPid")"
  if [ -n "${UPLOAD_BENCH_PERF:-}" ]; then
    perf record -q -g -p "$programPid" -o "$UPLOAD_BENCH_PERF.$r" >/dev/null 2>&1 &
    perfPid=$!
    sleep 0.5
  fi
  startMachine
  s=$(intoProgram) || exit 1; p+=("$s")
  pm+=("$(machineSince)")
  [ -n "${UPLOAD_BENCH_PERF:-}" ] && { kill -INT "$perfPid"; wait "$perfPid"; }
  pc+=("$(awk -v a="$c0" -v b="$(cpuOf "$programPid")" 'BEGIN {printf "%.2f", b - a}')")
  read -r r1 w1 <<<"$(splitOf "$programPid")"
  rc+=("$(awk -v a="$r0" -v b="$r1" 'BEGIN {printf "%.2f", b - a}')")
  wc+=("$(awk -v a="$w0" -v b="$w1" 'BEGIN {printf "%.2f", b - a}')")
  between
  worker=$(pgrep -f "nginx: worker" | head -n1)
  c0=$(cpuOf "$worker")
  startMachine
  s=$(intoNginx) || exit 1; n+=("$s")
  nm+=("$(machineSince)")
  nc+=("$(awk -v a="$c0" -v b="$(cpuOf "$worker")" 'BEGIN {printf "%.2f", b - a}')")
done
mp=$(printf '%s\n' "${p[@]}" | median)
mn=$(printf '%s\n' "${n[@]}" | median)
mb=$(awk -v b="$bytes" 'BEGIN {printf "%.0f", b / 1e6}')
awk -v mb="$mb" -v tp="$mp" -v tn="$mn" -v r="$rounds" 'BEGIN {
  printf "curl -T %d MB into the program: %.0f MB/s, into nginx (dav, TLS 1.3): %.0f MB/s; the program reaches %.2f x nginx (median of %d rounds)\n",
    mb, mb / tp, mb / tn, tn / tp, r }'
echo "  rounds (s), program: ${p[*]}; nginx: ${n[*]}"
mpc=$(printf '%s\n' "${pc[@]}" | median)
mnc=$(printf '%s\n' "${nc[@]}" | median)
awk -v p="$mpc" -v n="$mnc" 'BEGIN {printf "CPU for one upload: the program %.2f s, nginx %.2f s (%.2f x nginx; medians)\n", p, n, p / n}'
mrc=$(printf '%s\n' "${rc[@]}" | median)
mwc=$(printf '%s\n' "${wc[@]}" | median)
awk -v r="$mrc" -v w="$mwc" -v n="$mnc" -v b="$bytes" 'BEGIN {g = b / 1073741824
  printf "CPU per GiB: the program receiving %.2f s (%.2f x nginx) and its window %.2f s; nginx %.2f s (medians)\n",
    r / g, r / n, w / g, n / g }'
echo "  rounds (CPU s), program receiving: ${rc[*]}; its window: ${wc[*]}; nginx: ${nc[*]}"
mpm=$(printf '%s\n' "${pm[@]}" | median)
mnm=$(printf '%s\n' "${nm[@]}" | median)
awk -v p="$mpm" -v n="$mnm" -v b="$bytes" -v s="$between" 'BEGIN {g = b / 1073741824
  printf "machine CPU per GiB %s, the window left out: the program %.2f s, nginx %.2f s (%.2f x nginx; medians)\n",
    s == "sync" ? "until the data is on the disk" : "during the upload", p / g, n / g, p / n }'
echo "  rounds (machine CPU s), program: ${pm[*]}; nginx: ${nm[*]}"
# The client's busy share of each round: its CPU seconds over the round's seconds.
busyOf() { paste -d' ' "$1" <(printf '%s\n' "${@:2}") | awk '{printf "%.0f\n", 100 * ($1 + $2) / $3}'; }
mbp=$(busyOf "$work/client.program" "${p[@]}" | median)
mbn=$(busyOf "$work/client.nginx" "${n[@]}" | median)
echo "the client (curl) was busy $mbp % of the program's rounds and $mbn % of nginx's (medians); near 100 % the client sets the pace"
echo "  $(uptime | sed 's/.*load/load/') ($(nproc) CPUs); rounds $between"
echo "  the program's CPU so far by thread (s): $(threadsOf "$programPid")"
