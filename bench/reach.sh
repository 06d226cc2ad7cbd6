#!/usr/bin/env bash
# The reach benchmark: members behind home routers, in network namespaces.
# An "internet" namespace holds a bridge (203.0.113.0/24, 2001:db8::/64) with
# the relay and a member of a public address on it, and routers whose WAN side
# is on it. Each router masquerades its home (every home 192.168.1.0/24, so
# that nothing may rely on unique private addresses) and keeps unsolicited
# inbound traffic out:
#   keep    masquerade keeping the port, inbound dropped
#   reset   masquerade keeping the port, inbound answered with a TCP reset
#   random  masquerade with "random" ports, inbound dropped
#   fully   masquerade with "fully-random" ports, inbound dropped
#   v6fw    IPv4 as "fully"; the home has 2001:db8:K::/64, routed, behind a
#           stateful IPv6 firewall (replies only)
# For each pairing a seeder and a --one-time receiver of a small file run RUNS
# times (each with a fresh code phrase, every router's connections flushed
# before); printed per pairing: the time from both members joined (the relay's
# log) to the first link (either member's "connected to peer", polled every
# 20 ms), median and worst of the runs that linked, how the first link came
# (direct, or punched: a member's "punched through" or "accepted a punched
# link"), and how many runs linked and received a file equal to the source
# (cmp). No delay is added: the lab has none, and the punch's timing is set by
# the relay's signal, not by the round trip.
#
# Usage (as root): bench/reach.sh [--runs K] [--limit S] [--only LIST] [--nubix PATH] [--keep]
#   --runs K      runs per pairing (default 10)
#   --limit S     seconds a run may take before it counts as not linked (default 20)
#   --only LIST   pairings to run, by name (default: all; --list names them)
#   --list        print the pairings and exit
#   --nubix PATH  the nubix binary (default build/release/main/nubix)
#   --keep        keep the work folder (logs, received files)
# Exit status: 0 when every run of every pairing ran (whatever it measured),
# 2 on bad usage or missing tools.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
# shellcheck source=../scripts/lib.sh
source "$ROOT/scripts/lib.sh"

NUBIX=$ROOT/build/release/main/nubix
RUNS=10
LIMIT=20
ONLY=""
KEEP=0

# name  seeder  receiver  relay(ext|plain)  plain member(none|seeder|receiver)  expected
# A member is "pub" (public address) or ROUTER.M (host M of ROUTER's home).
PAIRINGS=(
  "keep-keep      keep1.1 keep2.1 ext   none     punched"
  "reset-reset    reset1.1 reset2.1 ext none     punched"
  "random-fully   random1.1 fully1.1 ext none    none"
  "v6fw-v6fw      v6fw1.1 v6fw2.1 ext   none     punched"
  "pub-keep       pub keep1.1 ext       none     direct"
  "one-home       keep1.1 keep1.2 ext   none     direct"
  "plainrelay-keep-keep keep1.1 keep2.1 plain none none"
  "plainrelay-pub-keep  pub keep1.1 plain none   direct"
  "plainmember-keep-keep keep1.1 keep2.1 ext receiver none"
  "plainmember-pub-keep  pub keep1.1 ext receiver direct"
)
ROUTERS=(keep1 keep2 reset1 reset2 random1 fully1 v6fw1 v6fw2)

while (($#)); do
  case "$1" in
    --runs) RUNS=$2; shift ;;
    --limit) LIMIT=$2; shift ;;
    --only) ONLY=$2; shift ;;
    --nubix) NUBIX=$2; shift ;;
    --keep) KEEP=1 ;;
    --list) printf '%s\n' "${PAIRINGS[@]}" | awk '{ print $1 }'; exit 0 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "reach: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[[ $RUNS =~ ^[0-9]+$ ]] && ((RUNS >= 1)) || { echo "reach: --runs takes a count, not $RUNS" >&2; exit 2; }
[[ $LIMIT =~ ^[0-9]+$ ]] && ((LIMIT >= 1)) || { echo "reach: --limit takes seconds, not $LIMIT" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "reach: run as root (it creates network namespaces)" >&2; exit 2; }
[[ -x $NUBIX ]] || { echo "reach: no nubix binary at $NUBIX (build with scripts/build.sh release)" >&2; exit 2; }
NUBIX=$(cd "$(dirname "$NUBIX")" && pwd)/$(basename "$NUBIX")
missing=()
for t in ip:iproute2 nft:nftables conntrack:conntrack cmp:diffutils; do
  command -v "${t%%:*}" >/dev/null || missing+=("${t#*:}")
done
if ((${#missing[@]})); then
  echo "reach: missing tools; install the Debian packages: ${missing[*]}" >&2
  exit 2
fi

P=nxr$$ # prefix of every namespace of this run
INET=$P-inet
NAMESPACES=()
WORK=$(mktemp -d "${TMPDIR:-/tmp}/nubix-reach.XXXXXX")
RELAY_IP=203.0.113.10
RELAY_PORT=9009

cleanup() {
  trap - EXIT INT TERM
  set +e
  local ns pids round ends
  # The processes still running in these namespaces.
  ns_pids() {
    pids=()
    for ns in "${NAMESPACES[@]}"; do
      [[ -e /run/netns/$ns ]] && mapfile -t -O "${#pids[@]}" pids < <(ip netns pids "$ns" 2>/dev/null)
    done
    ((${#pids[@]}))
  }
  # Every process in these namespaces was started by this script; each
  # round gives them up to 0.3 s to end.
  for round in TERM KILL; do
    ns_pids || break
    kill "-$round" "${pids[@]}" 2>/dev/null
    ends=$((${EPOCHREALTIME/./} + 300000))
    while ns_pids && ((${EPOCHREALTIME/./} < ends)); do sleep 0.02; done
  done
  for ns in "${NAMESPACES[@]}"; do
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
  if ((KEEP)); then echo "reach: work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'echo "reach: interrupted" >&2; exit 130' INT TERM

new_ns() { # name [ipv6: 0|1]
  local ns=$1
  ip netns add "$ns"
  NAMESPACES+=("$ns")
  mkdir -p "/etc/netns/$ns"
  echo "nameserver 127.0.0.1" >"/etc/netns/$ns/resolv.conf"
  printf '127.0.0.1 localhost\n' >"/etc/netns/$ns/hosts"
  ip -n "$ns" link set lo up
  if [[ ${2:-1} == 0 ]]; then
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  fi
}

# The internet: a bridge, forwarding IPv6 to the homes' prefixes.
inet_up() {
  new_ns "$INET"
  ip -n "$INET" link add br0 type bridge
  ip -n "$INET" link set br0 up
  ip -n "$INET" addr add 203.0.113.1/24 dev br0
  ip -n "$INET" addr add 2001:db8::1/64 dev br0 nodad
  ip netns exec "$INET" sysctl -qw net.ipv6.conf.all.forwarding=1 net.ipv4.ip_forward=0
}

# Puts namespace NS on the internet's bridge through its interface DEV (the
# bridge's end named NAME), at 203.0.113.N and 2001:db8::N, routed through
# the internet's router.
on_internet() { # ns dev name n
  local ns=$1 dev=$2 name=$3 n=$4
  ip -n "$ns" link add "$dev" type veth peer name "$name" netns "$INET"
  ip -n "$INET" link set "$name" master br0 up
  ip -n "$ns" addr add "203.0.113.$n/24" dev "$dev"
  ip -n "$ns" addr add "2001:db8::$n/64" dev "$dev" nodad
  ip -n "$ns" link set "$dev" up
  ip -n "$ns" route add default via 203.0.113.1
  ip -n "$ns" -6 route add default via 2001:db8::1
}

# A host on the internet's bridge: name, last byte of its addresses.
public_host() {
  new_ns "$P-$1"
  on_internet "$P-$1" eth0 "$1" "$2"
}

# A router of KIND (its name less the trailing digit) with the index K (its
# WAN addresses 203.0.113.(100+K) and 2001:db8::(100+K)) and HOSTS hosts
# behind it on the bridge lan0.
router() { # name k hosts
  local name=$1 k=$2 hosts=$3 kind=${1%[0-9]} ns=$P-$1 v6=0 m
  [[ $kind == v6fw ]] && v6=1
  new_ns "$ns"
  on_internet "$ns" wan0 "$name" $((100 + k))
  ip -n "$ns" link add lan0 type bridge
  ip -n "$ns" addr add 192.168.1.1/24 dev lan0
  ip -n "$ns" link set lan0 up
  ip netns exec "$ns" sysctl -qw net.ipv4.ip_forward=1
  if ((v6)); then
    ip -n "$ns" addr add "2001:db8:$k::1/64" dev lan0 nodad
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.forwarding=1
    ip -n "$INET" -6 route add "2001:db8:$k::/64" via "2001:db8::$((100 + k))"
  fi
  for ((m = 1; m <= hosts; m++)); do
    local h=$ns.$m
    new_ns "$h" "$v6"
    ip -n "$h" link add eth0 type veth peer name "l$m" netns "$ns"
    ip -n "$ns" link set "l$m" master lan0 up
    ip -n "$h" addr add "192.168.1.$((9 + m))/24" dev eth0
    ip -n "$h" link set eth0 up
    ip -n "$h" route add default via 192.168.1.1
    if ((v6)); then
      ip -n "$h" addr add "2001:db8:$k::$((9 + m))/64" dev eth0 nodad
      ip -n "$h" -6 route add default via "2001:db8:$k::1"
    fi
  done
  local map="" reset=""
  case "$kind" in
    random) map=" random" ;;
    fully | v6fw) map=" fully-random" ;;
  esac
  # New inbound traffic at the router itself (the masqueraded address) and
  # through it: dropped, or answered as the router's own stack would.
  [[ $kind == reset ]] && reset='iifname "wan0" meta l4proto tcp reject with tcp reset'
  ip netns exec "$ns" nft -f - <<EOF
table ip nat {
  chain outward { type nat hook postrouting priority srcnat; oifname "wan0" masquerade$map; }
}
table inet home {
  chain to_router {
    type filter hook input priority 0; policy accept;
    iifname "wan0" ct state established,related accept
    iifname "wan0" icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert } accept
    $reset
    iifname "wan0" drop
  }
  chain through {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    ip saddr 192.168.1.0/24 ip daddr 192.168.1.0/24 accept
    iifname "lan0" oifname "wan0" accept
    $reset
  }
}
EOF
}

lab_up() {
  inet_up
  public_host relay 10
  public_host pub 20
  local k=0 r hosts
  for r in "${ROUTERS[@]}"; do
    k=$((k + 1))
    hosts=1
    [[ $r == keep1 ]] && hosts=2
    router "$r" "$k" "$hosts"
  done
}

member_ns() { if [[ $1 == pub ]]; then echo "$P-pub"; else echo "$P-${1%.*}.${1##*.}"; fi; }
flush_routers() {
  local r
  for r in "${ROUTERS[@]}"; do ip netns exec "$P-$r" conntrack -F >/dev/null 2>&1 || true; done
}

# Starts NAME in namespace NS with the environment ENV... then CMD: output in
# $RUN/NAME.out and .err, its pid in $RUN/NAME.pid, its status in $RUN/NAME.rc.
start() { # name ns cmd...
  local name=$1 ns=$2 dir=$RUN/$1
  shift 2
  mkdir -p "$dir/home"
  (
    set +e
    cd "$dir"
    ip netns exec "$ns" env -u LOGGER HOME="$dir/home" "$@" </dev/null >"$RUN/$name.out" 2>"$RUN/$name.err" &
    echo $! >"$RUN/$name.pid"
    wait $!
    echo $? >"$RUN/$name.rc"
  ) &
}
stop() { # name
  local pid
  [[ -s $RUN/$1.rc ]] && return 0
  wait_until 5 test -s "$RUN/$1.pid" || return 0
  pid=$(cat "$RUN/$1.pid")
  kill -TERM "$pid" 2>/dev/null || true
  wait_until 5 test -s "$RUN/$1.rc" || kill -KILL "$pid" 2>/dev/null || true
  wait_until 5 test -s "$RUN/$1.rc" || true
}
joins() { grep -c ' joining room ' "$RUN/relay.err" 2>/dev/null || true; }
joined() { (($(joins) >= $1)); }
linked() { grep -q 'connected to peer' "$RUN/seeder.err" "$RUN/receiver.err" 2>/dev/null; }
how_linked() {
  if grep -qE 'punched through to peer|accepted a punched link' "$RUN/seeder.err" "$RUN/receiver.err"; then
    echo punched
  else
    echo direct
  fi
}

start_relay() { # ext|plain
  local wire=()
  [[ $1 == plain ]] && wire=(NUBIX_WIRE=plain)
  RUN=$WORK/relay-$1
  mkdir -p "$RUN"
  start relay "$P-relay" "${wire[@]}" "$NUBIX" --debug relay --port "$RELAY_PORT"
  wait_until 10 listening "$RELAY_PORT" "$P-relay" || { echo "reach: the relay did not start" >&2; exit 1; }
  RELAY_RUN=$RUN
}

# One run of a pairing; sets LINK_TIME (empty when not linked), HOW and OK.
one_run() { # dir seeder receiver plain-member
  local dir=$1 a=$2 b=$3 plain=$4 code t0 t1 deadline
  RUN=$dir
  mkdir -p "$RUN"
  ln -sf "$RELAY_RUN/relay.err" "$RUN/relay.err"
  LINK_TIME="" HOW="" OK=0
  code="$(printf '%04d' $((RANDOM % 9000)))-reach-bench-$RANDOM$RANDOM"
  local before wa=() wb=()
  before=$(joins)
  [[ $plain == seeder ]] && wa=(NUBIX_WIRE=plain)
  [[ $plain == receiver ]] && wb=(NUBIX_WIRE=plain)
  flush_routers
  cp "$WORK/small.bin" "$RUN/small.bin"
  start seeder "$(member_ns "$a")" "${wa[@]}" "$NUBIX" --debug --relay "$RELAY_IP:$RELAY_PORT" \
    send --code "$code" "$RUN/small.bin"
  wait_until 10 joined $((before + 1)) || { stop seeder; return; }
  mkdir -p "$RUN/in"
  start receiver "$(member_ns "$b")" "${wb[@]}" "$NUBIX" --debug --relay "$RELAY_IP:$RELAY_PORT" \
    --out "$RUN/in" --one-time "$code"
  wait_until 10 joined $((before + 2)) || { stop receiver; stop seeder; return; }
  t0=$(now)
  if wait_until "$LIMIT" linked; then
    t1=$(now)
    LINK_TIME=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
    HOW=$(how_linked)
    if wait_until "$LIMIT" test -s "$RUN/receiver.rc" && cmp -s "$RUN/small.bin" "$RUN/in/small.bin"; then OK=1; fi
  fi
  stop receiver
  stop seeder
}

report() { # name expected linked verified hows times
  local name=$1 expected=$2 linked=$3 verified=$4 hows=$5 times=$6 median worst within
  median=$(echo "$times" | median || true)
  [[ -z $median ]] || median=$(printf '%.2f' "$median")
  worst=$(echo "$times" | tr ' ' '\n' | sort -g | tail -1)
  within=$(echo "$times" | tr ' ' '\n' | awk '$1 != "" && $1 <= 10 { n++ } END { print n + 0 }')
  printf '%-22s %-8s %7s %7s %8s %8s %9s  %s\n' "$name" "$expected" "${median:--}" "${worst:--}" \
    "$linked/$RUNS" "$within/$RUNS" "$verified/$RUNS" "${hows:--}"
}

lab_up
head -c 300000 /dev/urandom >"$WORK/small.bin"
echo "nubix reach benchmark: $(date -u +%FT%TZ), $(nproc) cores, kernel $(uname -r), $RUNS runs per pairing, ${LIMIT}s each"
printf '%-22s %-8s %7s %7s %8s %8s %9s  %s\n' pairing expected median worst linked "<=10s" verified "first link"
RELAY_MODE=""
for line in "${PAIRINGS[@]}"; do
  read -r name a b relay plain expected <<<"$line"
  [[ -z $ONLY || ",$ONLY," == *",$name,"* ]] || continue
  if [[ $relay != "$RELAY_MODE" ]]; then
    [[ -n $RELAY_MODE ]] && { RUN=$RELAY_RUN; stop relay; }
    start_relay "$relay"
    RELAY_MODE=$relay
  fi
  times="" linked=0 verified=0 punched=0 direct=0
  for ((r = 1; r <= RUNS; r++)); do
    one_run "$WORK/$name/$r" "$a" "$b" "$plain"
    [[ -n $LINK_TIME ]] || continue
    linked=$((linked + 1))
    verified=$((verified + OK))
    times+=" $LINK_TIME"
    if [[ $HOW == punched ]]; then punched=$((punched + 1)); else direct=$((direct + 1)); fi
  done
  hows=""
  if ((direct)); then hows="direct $direct"; fi
  if ((punched)); then hows="${hows:+$hows, }punched $punched"; fi
  report "$name" "$expected" "$linked" "$verified" "$hows" "$times"
done
