#!/usr/bin/env bash
# One file over loopback, three ways, in the same run and on the same data:
#   raw    socat with 1 MiB buffers, the plain TCP copy;
#   scp    to an sshd of this script's own (its default cipher);
#   nubix  one `nubix send` and one `nubix --one-time` receiver, with a relay.
# Each is timed RUNS times with the output folder on disk and again with it in
# /dev/shm; the medians, the ratios nubix/raw and nubix/scp, the peak
# resident memory of both nubix sides and the CPU-seconds per GiB of both
# sides of nubix and socat are printed. Everything runs inside a network
# namespace of its own with only loopback.
#
# The CPU floor is measured in the same run: one core's SHA-256, AES-256-GCM
# and XXH64 over the same file with nubix's own code (build/release/bench/
# cpu_floor), plus socat's own CPU for the copies. A sender's floor is its
# sealing plus socat's sending, a receiver's its opening, the chunk leaves and
# the file digest plus socat's receiving; nubix's CPU per GiB is printed as a
# ratio of each. The seeder's one-time hashing (its CPU from start until it
# joins the room, and the seconds that took) is printed apart and left out of
# the sender's figure.
#
# Usage: bench/transfer.sh [--size SIZE] [--runs N] [--only disk|shm] [--tty] [--syscalls] [--keep]
#   (or SIZE=..., RUNS=... in the environment; SIZE in bytes or with a unit
#   such as 512MiB; default 1 GiB, 3 runs; NUBIX=PATH times another binary
#   than build/release/main/nubix);
#   --tty runs the nubix receiver on a pseudo-terminal of 100 by 30 (script),
#   so that it draws its live display;
#   --syscalls adds one nubix run into /dev/shm with both sides under
#   strace -f -c and prints each side's system calls per 256 KiB block of data
#   (strace slows them: that run is not timed);
#   --keep leaves the work folder with the logs (and the data) behind.
#
# nubix is timed two ways: "nubix" is the receiver process from start to exit
# (joining the room, handshake, transfer, digest check, exit), "nubix-verified"
# ends when the receiver logs the file complete and verified. The other two
# are timed from the sender's start to the receiver's end.
#
# Both nubix sides log at debug level (LOGGER=debug: nothing more per chunk),
# where a link that ends on an envelope that fails to open says so; the runs'
# count of such authentication failures is printed, and must be 0.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

SIZE=${SIZE:-1073741824}
RUNS=${RUNS:-3}
ONLY=${ONLY:-}
TTY=${TTY:-}
KEEP=${KEEP:-}
SYSCALLS=${SYSCALLS:-}
while (($#)); do
  case "$1" in
    --size) SIZE=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --only) ONLY=$2; shift 2 ;;
    --tty) TTY=1; shift ;;
    --syscalls) SYSCALLS=1; shift ;;
    --keep) KEEP=1; shift ;;
    -h|--help) sed -n '2,39p' "$0"; exit 0 ;;
    *) echo "transfer.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
# Sizes may carry a unit (512MiB, 1GiB, 2G); the rates need plain bytes.
bytes=$(numfmt --from=auto "${SIZE%B}" 2>/dev/null) || { echo "transfer.sh: not a size: $SIZE" >&2; exit 2; }
SIZE=$bytes
export SIZE RUNS ONLY TTY KEEP SYSCALLS

if [[ ${NUBIX_BENCH_ISOLATED:-} != 1 ]]; then
  for tool in socat script:util-linux sshd:openssh-server scp:openssh-client ssh-keygen:openssh-client ip:iproute2 ss:iproute2; do
    name=${tool%%:*} package=${tool#*:}
    [[ $package == "$tool" ]] && package=$name
    command -v "$name" >/dev/null || [[ -x /usr/sbin/$name ]] ||
      { echo "transfer.sh: $name is missing (Debian package $package)" >&2; exit 1; }
  done
  [[ -z $SYSCALLS ]] || command -v strace >/dev/null || { echo "transfer.sh: strace is missing (Debian package strace)" >&2; exit 1; }
  [[ -x /usr/bin/time ]] || { echo "transfer.sh: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
  scripts/build.sh release >/dev/null
  # A pid namespace too: whatever is left when the script ends goes with it.
  exec unshare --user --map-root-user --net --pid --fork --mount-proc env NUBIX_BENCH_ISOLATED=1 "$0"
fi

ip link set lo up
nubix=${NUBIX:-$PWD/build/release/main/nubix}
cpu_floor=$PWD/build/release/bench/cpu_floor
sshd=$(command -v sshd || echo /usr/sbin/sshd)

work=$(mktemp -d /tmp/nubix-transfer.XXXXXX)
shm=$(mktemp -d /dev/shm/nubix-transfer.XXXXXX)
pids=()     # processes started here and not yet waited for
children=()  # pids of nubix processes run under /usr/bin/time (grandchildren)
cleanup() {
  local pid
  for pid in "${children[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  stop_pids "${pids[@]}"
  if [[ -n $KEEP ]]; then
    rm -rf "$shm"
    echo "== kept $work (logs in $work/logs)"
  else
    rm -rf "$work" "$shm"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Forgets a pid once its process has been waited for.
forget() {
  local keep=() pid
  for pid in "${pids[@]}"; do [[ $pid == "$1" ]] || keep+=("$pid"); done
  pids=("${keep[@]}")
  keep=()
  for pid in "${children[@]}"; do [[ $pid == "$1" ]] || keep+=("$pid"); done
  children=("${keep[@]}")
}

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Waits until `test` succeeds, at most `limit` seconds, or says what it waited for.
wait_for() {
  local limit=$1 what=$2
  shift 2
  wait_until "$limit" "$@" || { echo "transfer.sh: timed out waiting for $what" >&2; return 1; }
}
logged() { grep -q -- "$2" "$1" 2>/dev/null; }
count_lines() { grep -c -- "$2" "$1" 2>/dev/null || true; }

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    listening "$port" || { echo "$port"; return; }
  done
}

# Peak resident memory in MiB from a file written by /usr/bin/time -v.
peak_rss() { awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }
# CPU-seconds (user and system) per GiB moved, from the same file.
cpu_per_gib() {
  awk -F: -v s="$SIZE" '/(User|System) time \(seconds\)/ { t += $2 } END { printf "%.2f", t * 1073741824 / s }' "$1"
}
# CPU-seconds (user and system) a running process has used so far.
cpu_so_far() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' "/proc/$1/stat"
}
per_gib() { awk -v s="$SIZE" -v t="$1" 'BEGIN { printf "%.2f", t * 1073741824 / s }'; }

check_copy() {
  cmp -s "$src" "$1" || { echo "transfer.sh: $2 delivered a file that differs from the source" >&2; exit 1; }
}

echo "== preparing $SIZE bytes of random data in $work"
src=$work/data.bin
head -c "$SIZE" /dev/urandom >"$src"
mkdir -p "$work/home" "$work/logs"

# --- sshd of our own on a free port. It runs as "nobody" in a user namespace
# nested in ours, so that it runs as an ordinary user: an sshd that sees
# itself as root wants to switch to its privilege separation user, which our
# namespace does not map.
keys=$work/ssh
mkdir -m 755 "$keys"
ssh-keygen -q -t ed25519 -N '' -f "$keys/host"
ssh-keygen -q -t ed25519 -N '' -f "$keys/client"
cp "$keys/client.pub" "$keys/authorized_keys"
ssh_port=$(free_port)
cat >"$keys/sshd_config" <<EOF
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $keys/host
AuthorizedKeysFile $keys/authorized_keys
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
Subsystem sftp internal-sftp
EOF
unshare --user --map-user=65534 --map-group=65534 "$sshd" -D -e -f "$keys/sshd_config" 2>"$work/logs/sshd.log" &
pids+=($!)
wait_for 10 "sshd on port $ssh_port" listening "$ssh_port"
ssh_opts=(-q -i "$keys/client" -P "$ssh_port" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
  -o LogLevel=ERROR -o BatchMode=yes)
cipher=$(ssh -G -p "$ssh_port" 127.0.0.1 2>/dev/null | awk '/^ciphers / { split($2, c, ","); print c[1] }')

# --- the relay, shared by every nubix run (each run has a room of its own).
relay_port=$(free_port)
relay_log=$work/logs/relay.log
HOME=$work/home XDG_CONFIG_HOME=$work/home "$nubix" --debug relay --port "$relay_port" 2>"$relay_log" &
pids+=($!)
wait_for 10 "the relay" logged "$relay_log" "starting TCP server"
relay=127.0.0.1:$relay_port

# Each run_* leaves its figures in RESULT (seconds; for nubix also the seconds
# to the verified file and both peak RSS figures). They run in this shell, not
# in a subshell, so that every process they start is known to the cleanup.
RESULT=
TRACE=  # set: run_nubix runs both sides under strace -f -c

run_raw() {
  local out=$1/raw.bin port t0 t1 listener
  port=$(free_port)
  /usr/bin/time -v -o "$work/logs/raw-receive.time" \
    socat -u -b 1048576 "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" "CREATE:$out" &
  listener=$!
  pids+=("$listener")
  wait_for 10 "socat on port $port" listening "$port"
  t0=$(now)
  /usr/bin/time -v -o "$work/logs/raw-send.time" socat -u -b 1048576 "OPEN:$src" "TCP:127.0.0.1:$port"
  wait "$listener"
  t1=$(now)
  forget "$listener"
  check_copy "$out" raw
  RESULT="$(elapsed "$t0" "$t1") $(cpu_per_gib "$work/logs/raw-send.time") $(cpu_per_gib "$work/logs/raw-receive.time")"
}

run_scp() {
  local out=$1/scp.bin t0 t1
  t0=$(now)
  scp "${ssh_opts[@]}" "$src" "nobody@127.0.0.1:$out"
  t1=$(now)
  check_copy "$out" scp
  RESULT=$(elapsed "$t0" "$t1")
}

# Starts nubix in the background under /usr/bin/time -v: PIDS gets the time
# process, CHILDREN the nubix process itself (it writes its pid first).
# Usage: start_nubix NAME LOGDIR ARGS...; sets STARTED (time's pid).
# With --tty the receiver runs on a pseudo-terminal, whose screen (its log
# lines among the display's) is the log.
STARTED=
start_nubix() {
  local name=$1 logs=$2 run
  shift 2
  rm -f "$logs/$name.pid"
  run=(sh -c 'echo $$ >"$1.tmp" && mv "$1.tmp" "$1"; shift; exec "$@"' sh "$logs/$name.pid" "$nubix" "$@")
  # Traced, the pid is still nubix's, so that it ends as it would untraced.
  [[ -n $TRACE ]] && run=(strace -f -c -o "$logs/$name.strace" "${run[@]}")
  if [[ -n $TTY && $name == receive ]]; then
    run=(script -qfec "stty cols 100 rows 30; exec $(printf '%q ' "${run[@]}")" "$logs/$name.log")
  fi
  (cd "$work" && HOME=$work/home XDG_CONFIG_HOME=$work/home LOGGER=debug exec /usr/bin/time -v -o "$logs/$name.time" \
    "${run[@]}") >"$logs/$name.out" 2>>"$logs/$name.log" &
  STARTED=$!
  pids+=("$STARTED")
  wait_for 10 "$name to start" test -s "$logs/$name.pid"
  children+=("$(cat "$logs/$name.pid")")
}

nubix_run=0
run_nubix() {
  local outdir=$1/nubix logs code joined sender receiver ts t0 tv="" t1 rc=0 hashing
  nubix_run=$((nubix_run + 1))
  logs=$work/logs/nubix-$nubix_run
  mkdir -p "$outdir" "$logs"
  code="bench-$RANDOM-$nubix_run-transfer"
  joined=$(count_lines "$relay_log" "joining room")
  ts=$(now)
  start_nubix send "$logs" --relay "$relay" send --code "$code" "$(basename "$src")"
  sender=$STARTED
  wait_for 60 "the sender to join its room" \
    eval '(($(count_lines "$relay_log" "joining room") > joined))'
  t0=$(now)
  # What the sender used until it joined is its one-time hashing (and start-up).
  hashing=$(cpu_so_far "$(cat "$logs/send.pid")")
  start_nubix receive "$logs" --relay "$relay" --out "$outdir" --one-time "$code"
  receiver=$STARTED
  while kill -0 "$receiver" 2>/dev/null; do
    if [[ -z $tv ]] && logged "$logs/receive.log" "complete and verified"; then tv=$(now); fi
    sleep 0.005
  done
  wait "$receiver" || rc=$?
  t1=$(now)
  forget "$receiver"
  forget "$(cat "$logs/receive.pid")"
  [[ -z $tv ]] && logged "$logs/receive.log" "complete and verified" && tv=$t1
  kill -TERM "$(cat "$logs/send.pid")" 2>/dev/null || true
  wait "$sender" 2>/dev/null || true
  forget "$sender"
  forget "$(cat "$logs/send.pid")"
  if ((rc != 0)) || [[ -z $tv ]]; then
    echo "transfer.sh: the nubix receiver failed (status $rc); its log:" >&2
    tail -20 "$logs/receive.log" >&2
    exit 1
  fi
  check_copy "$outdir/$(basename "$src")" nubix
  RESULT="$(elapsed "$t0" "$t1") $(elapsed "$t0" "$tv") $(peak_rss "$logs/send.time") $(peak_rss "$logs/receive.time")"
  RESULT+=" $(awk -v a="$(cpu_per_gib "$logs/send.time")" -v b="$(per_gib "$hashing")" 'BEGIN { printf "%.2f", a - b }')"
  RESULT+=" $(cpu_per_gib "$logs/receive.time") $(per_gib "$hashing") $(elapsed "$ts" "$t0")"
  RESULT+=" $(($(count_lines "$logs/send.log" "$AUTH_FAILED") + $(count_lines "$logs/receive.log" "$AUTH_FAILED")))"
}

# What a link logs when an envelope fails to open: a wrong key, or envelopes
# out of their numbered order.
AUTH_FAILED="message authentication failed"

mbps() { awk -v s="$SIZE" -v t="$1" 'BEGIN { printf "%.0f", s / 1e6 / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }  # throughput ratio from times a/b

bench_in() {
  local where=$1 base=$2 i line
  local raw=() scp=() nub=() ver=() srss=() rrss=() rawcs=() rawcr=() nubcs=() nubcr=() hashc=() hasht=()
  local a b c d e f g h k
  local auth=0
  echo "== output folder $where ($base), $RUNS runs of each"
  for ((i = 1; i <= RUNS; i++)); do
    sync
    run_raw "$base"
    read -r a b c <<<"$RESULT"
    raw+=("$a") rawcs+=("$b") rawcr+=("$c")
    rm -f "$base/raw.bin"
    sync
    run_scp "$base"
    scp+=("$RESULT")
    rm -f "$base/scp.bin"
    sync
    run_nubix "$base"
    rm -rf "$base/nubix"
    read -r a b c d e f g h k <<<"$RESULT"
    nub+=("$a") ver+=("$b") srss+=("$c") rrss+=("$d") nubcs+=("$e") nubcr+=("$f") hashc+=("$g") hasht+=("$h")
    auth=$((auth + k))
    echo "   run $i: raw ${raw[-1]} s, scp ${scp[-1]} s, nubix $a s (verified at $b s), RSS send $c MiB, receive $d MiB, authentication failures $k"
  done
  local mr ms mn mv mcs mcr mrs mrr fs fr
  mr=$(printf '%s\n' "${raw[@]}" | median)
  ms=$(printf '%s\n' "${scp[@]}" | median)
  mn=$(printf '%s\n' "${nub[@]}" | median)
  mv=$(printf '%s\n' "${ver[@]}" | median)
  printf '   %-16s %8s s %7s MB/s\n' raw "$mr" "$(mbps "$mr")" "scp ($cipher)" "$ms" "$(mbps "$ms")" \
    nubix "$mn" "$(mbps "$mn")" nubix-verified "$mv" "$(mbps "$mv")"
  printf '   ratios: nubix/raw %s, nubix/scp %s (to the verified file: %s, %s)\n' \
    "$(ratio "$mn" "$mr")" "$(ratio "$mn" "$ms")" "$(ratio "$mv" "$mr")" "$(ratio "$mv" "$ms")"
  mcs=$(printf '%s\n' "${nubcs[@]}" | median)
  mcr=$(printf '%s\n' "${nubcr[@]}" | median)
  mrs=$(printf '%s\n' "${rawcs[@]}" | median)
  mrr=$(printf '%s\n' "${rawcr[@]}" | median)
  printf '   CPU-seconds per GiB, median: nubix sender %s (after hashing), receiver %s; socat sender %s, receiver %s\n' \
    "$mcs" "$mcr" "$mrs" "$mrr"
  fs=$(awk -v a="$FLOOR_AES" -v r="$mrs" 'BEGIN { printf "%.2f", a + r }')
  fr=$(awk -v a="$FLOOR_AES" -v s="$FLOOR_SHA" -v x="$FLOOR_XXH" -v r="$mrr" 'BEGIN { printf "%.2f", a + s + x + r }')
  printf '   CPU against the floor: sender %sx (floor %s), receiver %sx (floor %s), both %sx (target at most 1.5x)\n' \
    "$(ratio "$fs" "$mcs")" "$fs" "$(ratio "$fr" "$mcr")" "$fr" \
    "$(ratio "$(awk -v a="$fs" -v b="$fr" 'BEGIN { print a + b }')" "$(awk -v a="$mcs" -v b="$mcr" 'BEGIN { print a + b }')")"
  printf '   seeder one-time hashing, median: %s CPU-seconds per GiB, %s s from start to joining the room\n' \
    "$(printf '%s\n' "${hashc[@]}" | median)" "$(printf '%s\n' "${hasht[@]}" | median)"
  printf '   peak RSS, median (max): sender %s (%s) MiB, receiver %s (%s) MiB\n' \
    "$(printf '%s\n' "${srss[@]}" | median)" "$(printf '%s\n' "${srss[@]}" | sort -g | tail -1)" \
    "$(printf '%s\n' "${rrss[@]}" | median)" "$(printf '%s\n' "${rrss[@]}" | sort -g | tail -1)"
  printf '   authentication failures on nubix links, all runs: %s (must be 0)\n' "$auth"
}

# The floor: the median of RUNS passes of cpu_floor over the source.
measure_floor() {
  local sha=() aes=() xxh=() i a b c
  for ((i = 1; i <= RUNS; i++)); do
    read -r _ a _ b _ c <<<"$("$cpu_floor" "$src")"
    sha+=("$a") aes+=("$b") xxh+=("$c")
  done
  FLOOR_SHA=$(printf '%s\n' "${sha[@]}" | median)
  FLOOR_AES=$(printf '%s\n' "${aes[@]}" | median)
  FLOOR_XXH=$(printf '%s\n' "${xxh[@]}" | median)
  echo "== CPU floor, one core, seconds per GiB (median of $RUNS): SHA-256 $FLOOR_SHA, AES-256-GCM $FLOOR_AES, XXH64 $FLOOR_XXH"
}

echo "== $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)${TTY:+, the receiver on a pseudo-terminal}"
measure_floor
[[ $ONLY == shm ]] || { mkdir -p "$work/out"; bench_in "on disk" "$work/out"; }
[[ $ONLY == disk ]] || { mkdir -p "$shm/out"; bench_in "in /dev/shm" "$shm/out"; }
# The system calls of both sides, per block of data, from one traced run.
count_syscalls() {
  local blocks=$((SIZE / 262144)) side
  mkdir -p "$shm/out"
  TRACE=1 run_nubix "$shm/out"
  rm -rf "$shm/out/nubix"
  echo "== system calls per 256 KiB block, one run into /dev/shm under strace -f -c (run $nubix_run)"
  # (The sender's figures include its one-time hashing.)
  for side in send receive; do
    # Rows: % time, seconds, usecs/call, calls, [errors,] syscall.
    awk -v b="$blocks" '$4 ~ /^[0-9]+$/ { printf "%s %.1f\n", $NF, $4 / b }' \
      "$work/logs/nubix-$nubix_run/$side.strace" | sort -k2,2gr |
      awk -v side="$side" '$1 == "total" { total = $2; next } ++k <= 8 { top = top " " $1 " " $2 }
        END { printf "   %-8s %6.1f in all:%s\n", side, total, top }'
  done
}
[[ -z $SYSCALLS ]] || count_syscalls
echo "== load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
