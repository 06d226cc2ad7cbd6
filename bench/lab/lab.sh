#!/usr/bin/env bash
# The swarm lab: many test hosts in network namespaces on one bridge, every
# host's uplink and downlink limited with tc tbf, optionally delay and loss
# through vde wirefilter; a nubix relay, a seeder and receivers, timed until
# every receiver holds every file, compared byte for byte with the source.
# Scenario "distribution" also runs BitTorrent swarms (transmission-cli and
# aria2 with opentracker) on the same hosts and limits, measures the goodput
# with iperf3 and plots the times against the lower bounds; "mixed" is the
# same distribution to nubix receivers of which every second one speaks only
# the plain protocol (NUBIX_WIRE=plain); "uneven" gives a quarter of the
# receivers (r1, r5, r9, ...) a slow uplink (--slow-up) and the rest the full
# rate, nubix against the BitTorrent clients, the bound taken from those
# uplinks; "faults" runs the seeder leaving, a receiver killed and restarted,
# a late joiner, the relay killed and started again, and loss with delay.
#
# The lower bound of one file of F bits from a seeder of uplink u_s to N
# receivers of uplinks u_i and downlinks d_i: max(F/u_s, F/min d_i,
# N*F/(u_s + sum u_i)), since the seeder sends every bit at least once, each
# receiver takes F through its downlink, and each of the N*F bits received
# leaves through some uplink. It is given at the nominal rates and at the
# iperf3 goodput of one TCP stream over a link of each rate.
#
# Usage (as root): bench/lab/lab.sh [options]
#   --short              a few hosts, small files, every nubix scenario, no BitTorrent (CI)
#   --scenarios LIST     distribution,mixed,uneven,faults (default: all four)
#   --sizes LIST         receiver counts of distribution, mixed, uneven (default 8,16,32; up to 64)
#   --file-mib MIB       file size for distribution (default 256)
#   --rate RATE          per-host rate each way, tc notation (default 100mbit)
#   --slow-up RATE       uplink of the slow quarter of receivers in "uneven" (default 20mbit)
#   --clients LIST       nubix,transmission,aria2 (default: all three)
#   --runs K             runs per size and client; the median is reported (default 1)
#   --nubix PATH         the nubix binary (default build/release/main/nubix)
#   --label NAME         name of this nubix build in the results (default nubix)
#   --out DIR            results folder (default build/lab)
#   --keep               keep the work folder (received files, logs)
# Exit status: 0 when every receiver of every run completed with every file
# verified (and every fault ended as it should), 1 otherwise, 2 on bad usage.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
# shellcheck source=../../scripts/netns.sh
source "$ROOT/scripts/netns.sh"
# shellcheck source=../../scripts/lib.sh
source "$ROOT/scripts/lib.sh"

NUBIX=$ROOT/build/release/main/nubix
LABEL=nubix
RATE=100mbit
SLOW_UP=20mbit
SIZES=8,16,32
FILE_MIB=256
CLIENTS=nubix,transmission,aria2
SCENARIOS=distribution,mixed,uneven,faults
RUNS=1
OUT=$ROOT/build/lab
SHORT=0
KEEP=0

while (($#)); do
  case "$1" in
    --short) SHORT=1 ;;
    --scenarios) SCENARIOS=$2; shift ;;
    --sizes) SIZES=$2; shift ;;
    --file-mib) FILE_MIB=$2; shift ;;
    --rate) RATE=$2; shift ;;
    --slow-up) SLOW_UP=$2; shift ;;
    --clients) CLIENTS=$2; shift ;;
    --runs) RUNS=$2; shift ;;
    --nubix) NUBIX=$2; shift ;;
    --label) LABEL=$2; shift ;;
    --out) OUT=$2; shift ;;
    --keep) KEEP=1 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "lab: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
if ((SHORT)); then
  SIZES=3
  FILE_MIB=24
  CLIENTS=nubix
fi
IFS=, read -r -a SIZE_LIST <<<"$SIZES"
for n in "${SIZE_LIST[@]}"; do
  [[ $n =~ ^[0-9]+$ ]] && ((n >= 1 && n <= 64)) || { echo "lab: receiver counts are 1..64, not $n" >&2; exit 2; }
done
has() { [[ ",$1," == *",$2,"* ]]; }

[[ $(id -u) -eq 0 ]] || { echo "lab: run as root (it creates network namespaces)" >&2; exit 2; }
[[ -x $NUBIX ]] || { echo "lab: no nubix binary at $NUBIX (build with scripts/build.sh release)" >&2; exit 2; }
NUBIX=$(cd "$(dirname "$NUBIX")" && pwd)/$(basename "$NUBIX")

need=(ip:iproute2 tc:iproute2 nft:nftables cmp:diffutils ss:iproute2)
has "$SCENARIOS" faults && need+=(vde_switch:vde-switch wirefilter:vde-wirefilter ping:iputils-ping)
if has "$SCENARIOS" distribution || has "$SCENARIOS" mixed || has "$SCENARIOS" uneven; then
  need+=(iperf3:iperf3)
  ((SHORT)) || need+=(gnuplot:gnuplot-nox)
  has "$CLIENTS" transmission && need+=(transmission-cli:transmission-cli transmission-show:transmission-cli)
  has "$CLIENTS" aria2 && need+=(aria2c:aria2)
  if has "$CLIENTS" transmission || has "$CLIENTS" aria2; then need+=(opentracker:opentracker mktorrent:mktorrent); fi
fi
missing=()
for t in "${need[@]}"; do command -v "${t%%:*}" >/dev/null || missing+=("${t#*:}"); done
if ((${#missing[@]})); then
  echo "lab: missing tools; install the Debian packages: $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')" >&2
  exit 2
fi

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
WORK=$(mktemp -d "${LAB_WORK_DIR:-/var/tmp}/nubix-lab.XXXXXX")
RESULTS=$OUT/results.txt
: >"$RESULTS"
FAILED=0
LAB_HOSTS=0
LAB_IMPAIR=""
LAB_SHAPE=""
SHAPE=even # even: every link at RATE; uneven: see host_uplink
MIXED=0    # 1: every second receiver speaks the plain protocol
RUN_TAG="" # part of the run names of a scenario
RELAY_HOST=1
SEED_HOST=2
RELAY_IP=$(netns_host_ip "$RELAY_HOST")
SEED_IP=$(netns_host_ip "$SEED_HOST")

cleanup() {
  trap - EXIT INT TERM
  set +e
  local pids
  mapfile -t pids < <(jobs -p)
  stop_pids "${pids[@]}"
  netns_lab_cleanup
  if ((KEEP)); then echo "lab: work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'echo "lab: interrupted" >&2; exit 130' INT TERM

say() { echo "$*" | tee -a "$RESULTS"; }
fail() {
  say "FAIL: $*"
  FAILED=1
}
calc() { awk "BEGIN { printf \"%.2f\", $* }"; }

# A host's uplink: RATE, or SLOW_UP for a quarter of the receivers (r1, r5,
# ...: hosts 3, 7, ...) when SHAPE is uneven. Every downlink is at RATE.
host_uplink() {
  if [[ $SHAPE == uneven ]] && (($1 > SEED_HOST && ($1 - SEED_HOST) % 4 == 1)); then echo "$SLOW_UP"; else echo "$RATE"; fi
}

# A lab of COUNT hosts, every link as host_uplink says, with DELAY ms and
# LOSS % per host link (both directions) when given. Reused while the shape
# stays the same.
lab_up() {
  local count=$1 impair=${2:-} i
  if ((count == LAB_HOSTS)) && [[ $impair == "$LAB_IMPAIR" && $SHAPE == "$LAB_SHAPE" ]]; then return; fi
  netns_lab_cleanup
  netns_lab_init "nxl$$"
  for ((i = 1; i <= count; i++)); do
    netns_host_add "$i"
    netns_shape "$i" "$(host_uplink "$i")" "$RATE"
  done
  netns_static_arp $(seq 1 "$count")
  if [[ -n $impair ]]; then
    for ((i = 1; i <= count; i++)); do netns_impair "$i" ${impair/:/ }; done
  fi
  LAB_HOSTS=$count
  LAB_IMPAIR=$impair
  LAB_SHAPE=$SHAPE
}

# Starts CMD in host HOST as process NAME of the run folder $RUN: its output in
# NAME.out and NAME.err, its pid in NAME.pid, "status end-time" in NAME.rc.
start_proc() {
  local host=$1 name=$2 home
  shift 2
  home=$WORK/home/h$host
  mkdir -p "$home/config"
  (
    set +e
    cd "$home"
    ip netns exec "$(netns_ns "$host")" env -u LOGGER HOME="$home" VEXO_CONFIG_DIR="$home/config" "$@" \
      </dev/null >"$RUN/$name.out" 2>"$RUN/$name.err" &
    echo $! >"$RUN/$name.pid"
    wait $!
    rc=$?
    echo "$rc $(now)" >"$RUN/$name.rc"
  ) &
}
pid_of() {
  wait_until 5 test -s "$RUN/$1.pid" && cat "$RUN/$1.pid"
}
ended() { [[ -s $RUN/$1.rc ]]; }
status_of() { cut -d' ' -f1 "$RUN/$1.rc"; }
end_of() { cut -d' ' -f2 "$RUN/$1.rc"; }
stop_proc() {
  local name=$1 signal=${2:-TERM} pid
  ended "$name" && return 0
  pid=$(pid_of "$name") || return 0
  kill "-$signal" "$pid" 2>/dev/null || true
  wait_until 10 ended "$name" || { kill -KILL "$pid" 2>/dev/null || true; wait_until 5 ended "$name"; }
}

make_file() { # path bytes
  head -c "$2" /dev/urandom >"$1"
}

# ---------------------------------------------------------------- nubix runs

CODE=lab-swarm-room
# Receiver names r1..rN run on hosts 3..N+2.
receiver_host() { echo $((SEED_HOST + $1)); }

start_relay() {
  start_proc "$RELAY_HOST" relay "$NUBIX" --debug relay --port 9009
  wait_until 10 listening_on "$RELAY_HOST" 9009 ||
    { fail "relay did not start"; return 1; }
}
joined() { [[ $(grep -c 'joining room' "$RUN/relay.err" 2>/dev/null) -ge $1 ]]; }
start_seeder() { # files...
  start_proc "$SEED_HOST" seeder env LOGGER=debug "$NUBIX" --relay "$RELAY_IP:9009" send --code "$CODE" "$@"
  wait_until 60 joined 1 || { fail "seeder did not join the room"; return 1; }
}
# In a mixed room every second receiver speaks the plain protocol only.
plain_receiver() { ((MIXED && $1 % 2 == 0)); }
start_receiver() { # index [extra args]
  local i=$1 plain=()
  shift
  plain_receiver "$i" && plain=(NUBIX_WIRE=plain)
  mkdir -p "$RUN/recv/r$i"
  start_proc "$(receiver_host "$i")" "r$i" env LOGGER=debug "${plain[@]}" "$NUBIX" --relay "$RELAY_IP:9009" "$@" \
    --out "$RUN/recv/r$i" "$CODE"
}
# Chunks received by the named receivers' logs (distinct file and chunk).
chunks_held() {
  local logs=()
  for r in "$@"; do logs+=("$RUN/$r.err"); done
  awk '$4 == "received" && $6 == "chunk" { split($7, part, "/"); seen[$5 " " part[1]] = 1 }
       END { n = 0; for (k in seen) n++; print n }' "${logs[@]}" 2>/dev/null || echo 0
}
received_lines() { grep -c ' received .* chunk ' "$RUN/$1.err" 2>/dev/null || true; }
received_at_least() { (($(received_lines "$1") >= $2)); }
held_at_least() {
  local want=$1
  shift
  (($(chunks_held "$@") >= want))
}
# Every receiver's every file equal to its source.
verify_receivers() { # count files...
  local n=$1 i f ok=0
  shift
  for ((i = 1; i <= n; i++)); do
    for f in "$@"; do
      if ! cmp -s "$f" "$RUN/recv/r$i/$(basename "$f")"; then
        fail "$RUN_NAME: r$i: $(basename "$f") differs from the source or is missing"
        ok=1
      fi
    done
  done
  return $ok
}
# Whether every receiver logged every file as complete and verified.
all_verified() { # count files...
  local n=$1 i f
  shift
  for ((i = 1; i <= n; i++)); do
    for f in "$@"; do
      grep -q " $(basename "$f") complete and verified" "$RUN/r$i.err" 2>/dev/null || return 1
    done
  done
}
all_ended() {
  local i
  for ((i = 1; i <= $1; i++)); do ended "r$i" || return 1; done
}
new_run() {
  RUN_NAME=$1
  RUN=$WORK/runs/$1
  rm -rf "$RUN" # a repeated run must not see the previous one's pids and statuses
  mkdir -p "$RUN"
}
# Links of the run's nubix members that ended on an envelope that failed to
# open (a wrong key, or envelopes out of their numbered order), from their
# debug lines; nothing for a run of other clients (no nubix relay).
auth_failures() {
  [[ -e $RUN/relay.err ]] || return 0
  cat "$RUN"/seeder.err "$RUN"/r*.err 2>/dev/null | grep -c 'message authentication failed' || true
}
end_run() {
  local n auth
  for n in "$RUN"/*.pid; do [[ -e $n ]] && stop_proc "$(basename "$n" .pid)"; done
  auth=$(auth_failures)
  if [[ -n $auth ]]; then
    say "  $RUN_NAME: authentication failures on nubix links: $auth"
    ((auth == 0)) || fail "$RUN_NAME: $auth links ended on an envelope that failed to open"
  fi
  mkdir -p "$OUT/logs/$RUN_NAME"
  cp "$RUN"/*.out "$RUN"/*.err "$OUT/logs/$RUN_NAME/" 2>/dev/null || true
  ((KEEP)) || rm -rf "$RUN/recv"
}

# nubix distribution: N receivers joining at once. Sets RESULT to the time in
# seconds (empty on failure) and NUBIX_NOTE to the run's figures.
nubix_distribution() { # N label files...
  local n=$1 label=$2 i start end="" t=0 e k limit
  shift 2
  RESULT=""
  lab_up $((n + 2))
  new_run "$label$RUN_TAG-n$n"
  start_relay && start_seeder "$@" || { end_run; return 1; }
  start=$(now)
  for ((i = 1; i <= n; i++)); do start_receiver "$i" --one-time; done
  limit=$((60 + 4 * n * FILE_MIB * 8 / $(netns_rate_bits "$RATE" | awk '{print int($1/1e6)}')))
  if ! wait_until "$limit" all_ended "$n"; then
    fail "$RUN_NAME: receivers still running after ${limit}s"
    end_run
    return 1
  fi
  local ok=0 last=("" "") # the last end among the fast and the plain receivers
  for ((i = 1; i <= n; i++)); do
    e=$(end_of "r$i")
    t=$(awk -v a="$e" -v b="$end" 'BEGIN { print ((b == "" || a > b) ? a : b) }')
    end=$t
    plain_receiver "$i" && k=1 || k=0
    last[k]=$(awk -v a="$e" -v b="${last[k]}" 'BEGIN { print ((b == "" || a > b) ? a : b) }')
    [[ $(status_of "r$i") == 0 ]] || { fail "$RUN_NAME: r$i ended with status $(status_of "r$i")"; ok=1; }
  done
  verify_receivers "$n" "$@" || ok=1
  local sent total
  sent=$(grep -c ' sending .* chunk ' "$RUN/seeder.err" || true)
  total=0
  for f in "$@"; do total=$((total + ($(stat -c %s "$f") + 1048575) / 1048576)); done
  NUBIX_NOTE="seeder sent $sent chunks ($(calc "$sent / $total")x the files)"
  # Every member's chunks sent per chunk received: above 1 by what was sent twice.
  local all got
  all=$(cat "$RUN"/*.err | grep -c ' sending .* chunk ' || true)
  got=$(cat "$RUN"/r*.err | grep -c ' received .* chunk ' || true)
  ((got > 0)) && NUBIX_NOTE+=", members sent $all chunks for $got received ($(awk -v a="$all" -v b="$got" 'BEGIN { printf "%.3f", a / b }')x)"
  ((MIXED && n > 1)) && NUBIX_NOTE+=", last fast receiver $(calc "${last[0]} - $start") s, last plain one $(calc "${last[1]} - $start") s"
  end_run
  ((ok == 0)) || return 1
  RESULT=$(calc "$end - $start")
}

# --------------------------------------------------------- BitTorrent runs

bt_setup() { # file
  BT=$WORK/bt
  mkdir -p "$BT"
  rm -f "$BT/f.torrent"
  mktorrent -p -l 20 -a "http://$RELAY_IP:6969/announce" -o "$BT/f.torrent" "$1" >/dev/null
  BT_HASH=$(transmission-show "$BT/f.torrent" | awk '/Hash:/ { print $2; exit }')
  [[ ${#BT_HASH} == 40 ]] || { fail "could not read the torrent's info hash"; return 1; }
  echo "$BT_HASH" >"$BT/whitelist.txt"
  # opentracker refuses to run as root; it changes root to $BT first, so
  # its whitelist is named from there.
  chmod 755 "$BT"
  cat >"$BT/opentracker.conf" <<EOF
listen.tcp $RELAY_IP:6969
access.whitelist /whitelist.txt
EOF
  # Transmission: peers from the tracker only, TCP only, encryption required,
  # no port mapping, seeding without limits.
  cat >"$BT/settings.json" <<'EOF'
{
  "dht-enabled": false,
  "lpd-enabled": false,
  "pex-enabled": false,
  "utp-enabled": false,
  "port-forwarding-enabled": false,
  "encryption": 2,
  "peer-limit-global": 500,
  "peer-limit-per-torrent": 200,
  "ratio-limit-enabled": false,
  "idle-seeding-limit-enabled": false,
  "speed-limit-up-enabled": false,
  "speed-limit-down-enabled": false,
  "blocklist-enabled": false,
  "message-level": 1
}
EOF
  cat >"$BT/done.sh" <<'EOF'
#!/bin/sh
# Completion hook: transmission sets TR_TORRENT_DIR, aria2 passes the file path as $3.
dir=${TR_TORRENT_DIR:-$(dirname "$3")}
date +%s.%N >"$dir/.done"
EOF
  chmod +x "$BT/done.sh"
}

# Seeders known to the tracker for the torrent (a scrape).
bt_seeds() {
  local q
  q=$(echo "$BT_HASH" | sed 's/../%&/g')
  # The escaped hash is an argument of printf, never its format (it holds "%").
  netns_exec "$SEED_HOST" bash -c "exec 3<>/dev/tcp/$RELAY_IP/6969 &&
    printf 'GET /scrape?info_hash=%s HTTP/1.0\r\n\r\n' '$q' >&3 && timeout 5 cat <&3" 2>/dev/null |
    tr -d '\r' | grep -ao 'completei[0-9]*e' | head -1 | tr -dc 0-9
}

bt_seeded() { local s; s=$(bt_seeds); [[ -n $s ]] && ((s >= 1)); }

bt_client() { # client host name dir seed(0|1)
  local client=$1 host=$2 name=$3 dir=$4 seed=$5
  case "$client" in
    transmission)
      # A configuration of the run's own: resume data left by an earlier run
      # would make it look for that run's download.
      mkdir -p "$RUN/cfg/$name"
      cp "$BT/settings.json" "$RUN/cfg/$name/settings.json"
      local extra=()
      ((seed)) && extra=(-v)
      start_proc "$host" "$name" transmission-cli -g "$RUN/cfg/$name" -w "$dir" -p 51413 -er -M -U -D \
        -f "$BT/done.sh" "${extra[@]}" "$BT/f.torrent"
      ;;
    aria2)
      local extra=(--on-bt-download-complete="$BT/done.sh" --file-allocation=none)
      ((seed)) && extra=(--check-integrity=true)
      start_proc "$host" "$name" aria2c --dir="$dir" --listen-port=6881 \
        --enable-dht=false --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false \
        --bt-require-crypto=true --bt-min-crypto-level=arc4 --seed-ratio=0.0 --bt-max-peers=0 \
        --max-overall-upload-limit=0 --max-overall-download-limit=0 --summary-interval=0 \
        --console-log-level=warn --enable-color=false --disable-ipv6=true --follow-torrent=false \
        "${extra[@]}" "$BT/f.torrent"
      ;;
  esac
}

bt_distribution() { # client N file
  local client=$1 n=$2 file=$3 i start end="" e limit
  RESULT=""
  lab_up $((n + 2))
  new_run "$client$RUN_TAG-n$n"
  start_proc "$RELAY_HOST" tracker opentracker -f "$BT/opentracker.conf" -d "$BT" -u nobody
  wait_until 10 listening_on "$RELAY_HOST" 6969 ||
    { fail "$RUN_NAME: tracker did not start"; end_run; return 1; }
  mkdir -p "$RUN/seed"
  ln "$file" "$RUN/seed/$(basename "$file")" 2>/dev/null || cp "$file" "$RUN/seed/"
  bt_client "$client" "$SEED_HOST" seeder "$RUN/seed" 1
  wait_until 120 bt_seeded ||
    { fail "$RUN_NAME: the seeder did not announce itself as a seed"; end_run; return 1; }
  start=$(now)
  for ((i = 1; i <= n; i++)); do
    mkdir -p "$RUN/recv/r$i"
    bt_client "$client" "$(receiver_host "$i")" "r$i" "$RUN/recv/r$i" 0
  done
  limit=$((120 + 6 * n * FILE_MIB * 8 / $(netns_rate_bits "$RATE" | awk '{print int($1/1e6)}')))
  bt_all_done() {
    local j
    for ((j = 1; j <= n; j++)); do [[ -s $RUN/recv/r$j/.done ]] || return 1; done
  }
  if ! wait_until "$limit" bt_all_done; then
    fail "$RUN_NAME: not every receiver completed within ${limit}s"
    end_run
    return 1
  fi
  for ((i = 1; i <= n; i++)); do
    e=$(cat "$RUN/recv/r$i/.done")
    end=$(awk -v a="$e" -v b="$end" 'BEGIN { print ((b == "" || a > b) ? a : b) }')
  done
  for ((i = 1; i <= n; i++)); do stop_proc "r$i"; done
  local ok=0
  verify_receivers "$n" "$file" || ok=1
  end_run
  ((ok == 0)) || return 1
  RESULT=$(calc "$end - $start")
}

# ---------------------------------------------------------------- goodput

listening_on() { listening "$2" "$(netns_ns "$1")"; }  # host port

# Sets RESULT to the Mbit/s of one TCP stream between two shaped hosts, the
# sender's uplink at UP (default RATE).
measure_goodput() { # [up]
  local up=${1:-$RATE}
  RESULT=""
  SHAPE=even
  lab_up 3
  new_run "iperf3-$up"
  [[ $up == "$RATE" ]] || netns_shape "$SEED_HOST" "$up" "$RATE"
  start_proc "$RELAY_HOST" iperf3-server iperf3 -s -1 -B "$RELAY_IP"
  wait_until 10 listening_on "$RELAY_HOST" 5201 || { end_run; return 1; }
  netns_exec "$SEED_HOST" iperf3 -c "$RELAY_IP" -t 10 -f m >"$RUN/iperf3-client.out" || true
  [[ $up == "$RATE" ]] || netns_shape "$SEED_HOST" "$RATE"
  end_run
  RESULT=$(awk '/receiver$/ { for (i = 1; i <= NF; i++) if ($i == "Mbits/sec") print $(i - 1) }' \
    "$OUT/logs/$RUN_NAME/iperf3-client.out" | tail -1)
  [[ -n $RESULT ]]
}

# ------------------------------------------------------------- scenarios

# The goodput at RATE (GOODPUT, Mbit/s; the nominal rate when it could not be
# measured), the scenarios' file and the BitTorrent set-up, made once.
DIST_FILE=""
dist_setup() {
  [[ -z $DIST_FILE ]] || return 0
  DIST_FILE=$WORK/data/dist.bin
  mkdir -p "$WORK/data"
  make_file "$DIST_FILE" $((FILE_MIB * 1048576))
  goodput_of "$RATE"
  GOODPUT=$RESULT
  if ((SHORT == 0)) && { has "$CLIENTS" transmission || has "$CLIENTS" aria2; }; then bt_setup "$DIST_FILE"; fi
}
goodput_of() { # rate: sets RESULT to the measured Mbit/s and says it
  local nominal
  nominal=$(awk -v r="$(netns_rate_bits "$1")" 'BEGIN { print r / 1e6 }')
  measure_goodput "$1" || true
  if [[ -z $RESULT ]]; then
    fail "iperf3 goodput at $1 not measured"
    RESULT=$nominal
  fi
  say "iperf3 goodput between two lab hosts, uplink $1: $RESULT Mbit/s (nominal $nominal)"
}

# CLIENT's distribution to N receivers, RUNS times, each run's time in the
# results; RESULT is their median (empty when every run failed).
repeated_distribution() { # client N file
  local client=$1 n=$2 file=$3 r times="" note
  for ((r = 1; r <= RUNS; r++)); do
    if [[ $client == nubix ]]; then
      nubix_distribution "$n" "$LABEL" "$file" || continue
      note=", $NUBIX_NOTE"
    else
      bt_distribution "$client" "$n" "$file" || continue
      note=""
    fi
    times+=" $RESULT"
    echo "  ${client/nubix/$LABEL} N=$n run $r: $RESULT s$note" >>"$RESULTS"
  done
  RESULT=$(echo "$times" | median)
}

# The lower bound (see the header) in seconds of F bits from a seeder of
# uplink US to receivers of downlinks D and the uplinks listed, in bit/s.
lower_bound() { # F US D UPLINK...
  awk -v F="$1" -v us="$2" -v d="$3" -v list="${*:4}" 'BEGIN {
    n = split(list, u, " "); sum = us
    for (i = 1; i <= n; i++) sum += u[i]
    b = F / us; if (F / d > b) b = F / d; if (n * F / sum > b) b = n * F / sum
    printf "%.2f", b }'
}
# The uplinks of receivers 1..N: FULL for those at RATE, SLOW for the slow.
receiver_uplinks() { # n full slow
  local i
  for ((i = 1; i <= $1; i++)); do
    if [[ $(host_uplink "$(receiver_host "$i")") == "$RATE" ]]; then echo "$2"; else echo "$3"; fi
  done | tr '\n' ' '
}

# One table of a distribution scenario: per N the median of each client's
# runs, the lower bound at the nominal rates and at the goodput (GOODPUT and
# GOODPUT_SLOW for the slow uplinks), that bound times nubix's wire bytes, and
# the client-server time N*F/u_s; then nubix's ratios to them.
distribution_table() { # clients dat-file
  local clients=$1 dat=$2 bytes=$((FILE_MIB * 1048576)) rate_bits n
  rate_bits=$(netns_rate_bits "$RATE")
  local slow_bits gp_full gp_slow
  slow_bits=$(netns_rate_bits "$SLOW_UP")
  gp_full=$(awk -v g="$GOODPUT" 'BEGIN { print g * 1e6 }')
  gp_slow=$(awk -v g="${GOODPUT_SLOW:-$GOODPUT}" 'BEGIN { print g * 1e6 }')
  # Bytes on the wire per byte of a file for nubix between two members: a
  # block of BLOCK_SIZE (256 KiB) bytes with its 82-byte header (a 64-byte
  # file id), the 28 bytes of nonce and tag and the 8-byte frame header. A
  # plain link carries the chunk in base64 inside JSON: 1.3334.
  local wire=1.0005
  say "nubix wire bytes per file byte: $wire (raw blocks; 1.3334 on a plain link, base64 in JSON)"
  echo "# N nubix transmission aria2 bound bound_goodput bound_wire client_server" >"$dat"
  printf '%-4s %9s %9s %9s %9s %9s %9s %9s\n' N nubix transm. aria2 bound bound_gp wire_gp cl-serv | tee -a "$RESULTS"
  for n in "${SIZE_LIST[@]}"; do
    local F=$((bytes * 8)) bound bound_gp bound_wire cs tn="" tt="" ta=""
    # shellcheck disable=SC2046 # the uplinks are one argument each
    bound=$(lower_bound "$F" "$rate_bits" "$rate_bits" $(receiver_uplinks "$n" "$rate_bits" "$slow_bits"))
    # shellcheck disable=SC2046
    bound_gp=$(lower_bound "$F" "$gp_full" "$gp_full" $(receiver_uplinks "$n" "$gp_full" "$gp_slow"))
    bound_wire=$(awk -v x="$bound_gp" -v w="$wire" 'BEGIN { printf "%.2f", x * w }')
    cs=$(awk -v F="$F" -v u="$rate_bits" -v n="$n" 'BEGIN { printf "%.2f", n * F / u }')
    if has "$clients" nubix; then repeated_distribution nubix "$n" "$DIST_FILE"; tn=$RESULT; fi
    if has "$clients" transmission; then repeated_distribution transmission "$n" "$DIST_FILE"; tt=$RESULT; fi
    if has "$clients" aria2; then repeated_distribution aria2 "$n" "$DIST_FILE"; ta=$RESULT; fi
    printf '%-4s %9s %9s %9s %9s %9s %9s %9s\n' "$n" "${tn:--}" "${tt:--}" "${ta:--}" "$bound" "$bound_gp" "$bound_wire" "$cs" |
      tee -a "$RESULTS"
    echo "$n ${tn:-NaN} ${tt:-NaN} ${ta:-NaN} $bound $bound_gp $bound_wire $cs" >>"$dat"
    if [[ -n $tn ]]; then
      local line="     nubix/bound $(calc "$tn / $bound"), nubix/bound(goodput) $(calc "$tn / $bound_gp"), nubix/bound(goodput, nubix wire) $(calc "$tn / $bound_wire")"
      [[ -n $tt ]] && line+=", nubix/transmission $(calc "$tn / $tt")"
      [[ -n $ta ]] && line+=", nubix/aria2 $(calc "$tn / $ta")"
      say "$line"
    fi
  done
}

scenario_distribution() {
  SHAPE=even MIXED=0 RUN_TAG=""
  say "== distribution: one $FILE_MIB MiB file, every host limited to $RATE each way (tc tbf on both veth ends)"
  dist_setup
  distribution_table "$CLIENTS" "$OUT/distribution.dat"
  ((SHORT)) || plot_distribution "$OUT/distribution.dat"
}

scenario_mixed() {
  say "== mixed: the distribution to nubix receivers, r2, r4, ... with NUBIX_WIRE=plain, $RATE each way"
  dist_setup
  SHAPE=even MIXED=1 RUN_TAG=-mixed
  distribution_table nubix "$OUT/mixed.dat"
  MIXED=0
}

scenario_uneven() {
  say "== uneven: the distribution with r1, r5, ... at $SLOW_UP up and $RATE down, every other host $RATE each way"
  dist_setup
  goodput_of "$SLOW_UP"
  GOODPUT_SLOW=$RESULT
  SHAPE=uneven MIXED=0 RUN_TAG=-uneven
  distribution_table "$CLIENTS" "$OUT/uneven.dat"
  SHAPE=even
}

plot_distribution() {
  local dat=$1 png=$OUT/distribution.png
  gnuplot <<EOF
set terminal pngcairo size 1000,650 font "sans,11"
set output "$png"
set title "Distribution of one $FILE_MIB MiB file, $RATE up and down per host"
set xlabel "receivers N"
set ylabel "time until every receiver holds the file (s)"
set logscale y
set key top left
set grid
set xtics ($(awk '!/^#/ { printf "%s%s", s, $1; s = ", " }' "$dat"))
plot "$dat" using 1:2 with linespoints lw 2 pt 7 title "nubix", \
     "$dat" using 1:3 with linespoints lw 2 pt 5 title "transmission-cli", \
     "$dat" using 1:4 with linespoints lw 2 pt 9 title "aria2", \
     "$dat" using 1:5 with lines lw 2 dt 2 title "lower bound (nominal rate)", \
     "$dat" using 1:6 with lines lw 2 dt 3 title "lower bound (iperf3 goodput)", \
     "$dat" using 1:7 with lines lw 1 dt 4 title "lower bound (goodput, nubix wire bytes)", \
     "$dat" using 1:8 with linespoints lw 2 dt 1 pt 1 title "client-server N·F/u_s"
EOF
  say "plot: $png"
}

# Faults, each on N receivers with two files.
scenario_faults() {
  local n size1 size2 f1 f2 files
  SHAPE=even MIXED=0 RUN_TAG=""
  if ((SHORT)); then n=3; size1=$((6 * 1048576 + 12345)); size2=$((3 * 1048576)); else
    n=8; size1=$((64 * 1048576 + 777)); size2=$((9 * 1048576)); fi
  mkdir -p "$WORK/data"
  f1=$WORK/data/fault-a.bin
  f2=$WORK/data/fault-b.bin
  make_file "$f1" "$size1"
  make_file "$f2" "$size2"
  files=("$f1" "$f2")
  local chunks=$(((size1 + 1048575) / 1048576 + (size2 + 1048575) / 1048576))
  say "== faults: $n receivers, two files ($size1 and $size2 bytes, $chunks chunks), $RATE each way"
  lab_up $((n + 3))

  # The seeder leaves once the receivers together hold every chunk.
  fault_run seeder-leaves "$n" "${files[@]}"
  # A receiver killed in mid-transfer and started again on the same folder.
  fault_run kill-restart "$n" "${files[@]}"
  # A receiver that joins when the others are half way.
  fault_run late-join "$n" "${files[@]}"
  # The relay killed in mid-transfer and started again: the transfer goes on
  # and the members join it again.
  fault_run relay-stopped "$n" "${files[@]}"
  # Loss and delay on every link.
  local d=25 l=0.5
  lab_up $((n + 3)) "$d:$l"
  fault_run loss-delay "$n" "${files[@]}"
}

fault_run() { # kind n files...
  local kind=$1 n=$2 i start end="" ok=0 receivers=() t
  shift 2
  local total=0 f
  for f in "$@"; do total=$((total + ($(stat -c %s "$f") + 1048575) / 1048576)); done
  new_run "fault-$kind"
  start_relay && start_seeder "$@" || { end_run; return; }
  # Receivers end by themselves, except where they must stay: after the
  # seeder leaves they serve each other (a one-time receiver that finished
  # first would leave too, with chunks that only it and the seeder held).
  local one=(--one-time)
  [[ $kind == seeder-leaves ]] && one=()
  local count=$n
  [[ $kind == late-join ]] && count=$((n - 1))
  for ((i = 1; i <= n; i++)); do receivers+=("r$i"); done
  if [[ $kind == loss-delay ]]; then
    local rtt
    rtt=$(netns_exec "$(receiver_host 1)" ping -q -c 5 -i 0.2 "$(netns_host_ip "$(receiver_host 2)")" |
      awk -F/ '/rtt/ { print $5 }')
    say "  loss-delay: 25 ms and 0.5% loss on each host's link each way (vde_switch + wirefilter): host to host 50 ms one way, about 1% loss each way; ping rtt $rtt ms"
  fi
  start=$(now)
  for ((i = 1; i <= count; i++)); do start_receiver "$i" "${one[@]}"; done
  local limit=$((120 + 3 * n * total * 8 * 1048576 / $(netns_rate_bits "$RATE")))
  [[ $kind == loss-delay ]] && limit=$((limit * 4))
  case "$kind" in
    seeder-leaves)
      if wait_until "$limit" held_at_least "$total" "${receivers[@]}"; then
        local held
        held=$(chunks_held "${receivers[@]}")
        stop_proc seeder
        say "  seeder-leaves: seeder stopped $(calc "$(now) - $start") s after the start, the receivers holding $held of $total chunks; $(grep -c ' sending .* chunk ' "$RUN/seeder.err") chunks sent by it"
        if wait_until "$limit" all_verified "$n" "$@"; then
          end=$(now)
          verify_receivers "$n" "$@" &&
            say "PASS: fault-$kind: every receiver completed from the others, every file verified, $(calc "$end - $start") s"
        else
          fail "fault-$kind: receivers still incomplete ${limit}s after the seeder left"
        fi
      else
        fail "fault-$kind: the receivers never held every chunk together"
      fi
      end_run
      return
      ;;
    kill-restart)
      local third=$((total / 3))
      if wait_until "$limit" received_at_least r1 "$third"; then
        stop_proc r1 KILL
        local before
        before=$(received_lines r1)
        mv "$RUN/r1.err" "$RUN/r1-killed.err"
        mv "$RUN/r1.out" "$RUN/r1-killed.out"
        rm -f "$RUN/r1.rc" "$RUN/r1.pid"
        start_receiver 1 "${one[@]}"
        wait_until "$limit" ended r1 || true
        say "  kill-restart: r1 killed (SIGKILL) after $before of $total chunks; after the restart it received $(received_lines r1) more"
      else
        fail "fault-$kind: r1 never reached a third of the chunks"
        ok=1
      fi
      ;;
    late-join)
      local half=$((total / 2))
      if wait_until "$limit" received_at_least r1 "$half"; then
        start_receiver "$n" "${one[@]}"
        say "  late-join: r$n started $(calc "$(now) - $start") s after the others, when r1 held $(received_lines r1) of $total chunks"
      else
        fail "fault-$kind: r1 never reached half of the chunks"
        ok=1
      fi
      ;;
    relay-stopped)
      local quarter=$((total / 4)) c
      wait_until "$limit" received_at_least r1 "$quarter" || true
      stop_proc relay KILL
      mv "$RUN/relay.err" "$RUN/relay-killed.err"
      mv "$RUN/relay.out" "$RUN/relay-killed.out"
      rm -f "$RUN/relay.rc" "$RUN/relay.pid"
      for c in seeder "${receivers[@]}"; do
        wait_until 30 grep -q 'lost the relay; still linked to' "$RUN/$c.err" ||
          { fail "fault-$kind: $c never said it lost the relay"; ok=1; }
      done
      start_relay || ok=1
      if ((ok == 0)) && wait_until 60 grep -q 'joined the relay again' "$RUN/seeder.err"; then
        say "  relay-stopped: relay killed (SIGKILL) when r1 held $(received_lines r1) of $total chunks and started again; the seeder joined it again $(calc "$(now) - $start") s after the start"
      else
        fail "fault-$kind: the seeder never joined the restarted relay"
        ok=1
      fi
      ;;
  esac
  if ((ok == 0)); then
    if ! wait_until "$limit" all_ended "$n"; then
      fail "fault-$kind: receivers still running after ${limit}s"
      ok=1
    else
      for ((i = 1; i <= n; i++)); do
        t=$(end_of "r$i")
        end=$(awk -v a="$t" -v b="$end" 'BEGIN { print ((b == "" || a > b) ? a : b) }')
        [[ $(status_of "r$i") == 0 ]] || { fail "fault-$kind: r$i ended with status $(status_of "r$i")"; ok=1; }
      done
      verify_receivers "$n" "$@" || ok=1
    fi
  fi
  ((ok == 0)) && say "PASS: fault-$kind: every receiver completed, every file verified, $(calc "$end - $start") s"
  end_run
}

say "nubix lab: $(date -u +%FT%TZ), $(nproc) cores, kernel $(uname -r), binary $NUBIX ($LABEL)"
has "$SCENARIOS" distribution && scenario_distribution
has "$SCENARIOS" mixed && scenario_mixed
has "$SCENARIOS" uneven && scenario_uneven
has "$SCENARIOS" faults && scenario_faults
if ((FAILED)); then say "lab: FAILED"; else say "lab: all runs completed and verified"; fi
say "results: $RESULTS"
exit "$FAILED"
