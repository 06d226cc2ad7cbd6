#!/usr/bin/env bash
# The reach lab: hosts on an "internet" and members behind home routers, in
# network namespaces (as root). Source it, or run it as a command:
#   scripts/reach_lab.sh up PREFIX HOST...      build a lab of the listed hosts
#   scripts/reach_lab.sh down PREFIX            end its processes and remove it
#   scripts/reach_lab.sh flush PREFIX ROUTER    forget every connection of ROUTER (a reboot)
#   scripts/reach_lab.sh shape PREFIX ROUTER RATE   limit ROUTER's WAN both ways (tc notation)
#   scripts/reach_lab.sh delay PREFIX ROUTER MS     delay ROUTER's WAN by MS ms each way
#
# Every namespace of a lab is named PREFIX-NAME: PREFIX-inet holds a bridge
# (203.0.113.0/24, 2001:db8::/64) that stands for the internet. A HOST is
#   relay       a public host at 203.0.113.10 and 2001:db8::10
#   pub         a public host at 203.0.113.20 and 2001:db8::20
#   ROUTER[:M]  a router of the kind that its name less the trailing digits
#               says, with M hosts behind it (default 1), namespaces
#               PREFIX-ROUTER.1 ... PREFIX-ROUTER.M
# The K-th router listed has the WAN addresses 203.0.113.(100+K) and
# 2001:db8::(100+K). Each masquerades its home (every home 192.168.1.0/24,
# hosts from .10, so that nothing may rely on unique private addresses) and
# keeps unsolicited inbound traffic out:
#   keep    masquerade keeping the port, inbound dropped
#   reset   masquerade keeping the port, inbound answered with a TCP reset
#   random  masquerade with "random" ports, inbound dropped
#   fully   masquerade with "fully-random" ports, inbound dropped
#   v6fw    IPv4 as "fully"; the home has 2001:db8:K::/64, routed, behind a
#           stateful IPv6 firewall (replies only)
# Name lookups in every host go to its own loopback and fail at once; nothing
# routes out of the lab.

REACH_LAB_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=netns.sh
source "$REACH_LAB_HERE/netns.sh"

REACH_P=""      # the lab's prefix
REACH_ROUTERS=0 # routers so far

reach_ns_new() { # name [ipv6: 0|1]
  local ns=$REACH_P-$1
  ip netns add "$ns"
  mkdir -p "/etc/netns/$ns"
  echo "nameserver 127.0.0.1" >"/etc/netns/$ns/resolv.conf"
  printf '127.0.0.1 localhost\n' >"/etc/netns/$ns/hosts"
  # Addresses are usable at once: no duplicate address detection, which
  # keeps IPv6 from being routed for the first seconds.
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
  ip -n "$ns" link set lo up
  if [[ ${2:-1} == 0 ]]; then
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  fi
}

# The internet: a bridge, forwarding IPv6 to the homes' prefixes.
reach_lab_init() { # prefix
  REACH_P=$1
  REACH_ROUTERS=0
  reach_ns_new inet
  ip -n "$REACH_P-inet" link add br0 type bridge
  ip -n "$REACH_P-inet" link set br0 up
  ip -n "$REACH_P-inet" addr add 203.0.113.1/24 dev br0
  ip -n "$REACH_P-inet" addr add 2001:db8::1/64 dev br0 nodad
  ip netns exec "$REACH_P-inet" sysctl -qw net.ipv6.conf.all.forwarding=1 net.ipv4.ip_forward=0
}

# Puts namespace NAME on the internet's bridge through its interface DEV (the
# bridge's end named NAME), at 203.0.113.N and 2001:db8::N, routed through
# the internet's router.
reach_on_internet() { # name dev n
  local ns=$REACH_P-$1 inet=$REACH_P-inet
  ip -n "$ns" link add "$2" type veth peer name "$1" netns "$inet"
  ip -n "$inet" link set "$1" master br0 up
  ip -n "$ns" addr add "203.0.113.$3/24" dev "$2"
  ip -n "$ns" addr add "2001:db8::$3/64" dev "$2" nodad
  ip -n "$ns" link set "$2" up
  ip -n "$ns" route add default via 203.0.113.1
  ip -n "$ns" -6 route add default via 2001:db8::1
}

reach_public_host() { # name n
  reach_ns_new "$1"
  reach_on_internet "$1" eth0 "$2"
}

# A router (kind: its name less the trailing digits) with HOSTS hosts behind
# it on the bridge lan0.
reach_router() { # name hosts
  local name=$1 hosts=$2 kind=$1 ns=$REACH_P-$1 v6=0 k m
  [[ $name =~ ^(.*[^0-9])[0-9]+$ ]] && kind=${BASH_REMATCH[1]}
  REACH_ROUTERS=$((REACH_ROUTERS + 1))
  k=$REACH_ROUTERS
  case "$kind" in
    keep | reset | random | fully) ;;
    v6fw) v6=1 ;;
    *) echo "reach lab: no router kind $kind (keep, reset, random, fully, v6fw)" >&2; return 2 ;;
  esac
  reach_ns_new "$name"
  reach_on_internet "$name" wan0 $((100 + k))
  ip -n "$ns" link add lan0 type bridge
  ip -n "$ns" addr add 192.168.1.1/24 dev lan0
  ip -n "$ns" link set lan0 up
  ip netns exec "$ns" sysctl -qw net.ipv4.ip_forward=1
  if ((v6)); then
    ip -n "$ns" addr add "2001:db8:$k::1/64" dev lan0 nodad
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.forwarding=1
    ip -n "$REACH_P-inet" -6 route add "2001:db8:$k::/64" via "2001:db8::$((100 + k))"
  fi
  for ((m = 1; m <= hosts; m++)); do
    local h=$ns.$m
    reach_ns_new "$name.$m" "$v6"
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

# The Debian packages of the tools that the lab (and TOOL:PACKAGE...) needs
# and the machine lacks; fails when there are any.
reach_lab_missing() { # [tool:package]...
  local t missing=()
  for t in ip:iproute2 tc:iproute2 nft:nftables conntrack:conntrack sysctl:procps setsid:util-linux \
    vde_switch:vde-switch wirefilter:vde-wirefilter "$@"; do
    command -v "${t%%:*}" >/dev/null || missing+=("${t#*:}")
  done
  echo "${missing[*]}"
  ((${#missing[@]} == 0))
}

# Builds a lab of the listed hosts (see the top of this file).
reach_lab_up() { # prefix host...
  local missing
  if ! missing=$(reach_lab_missing); then
    echo "reach lab: missing tools; install the Debian packages (scripts/setup.sh does): $missing" >&2
    return 2
  fi
  reach_lab_init "$1"
  shift
  local host
  for host in "$@"; do
    case "$host" in
      relay) reach_public_host relay 10 ;;
      pub) reach_public_host pub 20 ;;
      *:*) reach_router "${host%%:*}" "${host#*:}" ;;
      *) reach_router "$host" 1 ;;
    esac
  done
}

reach_flush() { # router
  ip netns exec "$REACH_P-$1" conntrack -F >/dev/null 2>&1
}

# The router's uplink (its wan0) and downlink (the bridge's end) at RATE.
reach_shape() { # router rate
  netns_tbf "$REACH_P-$1" wan0 "$2"
  netns_tbf "$REACH_P-inet" "$1" "$2"
}

# The router's WAN delays each packet MS ms, each way (vde wirefilter, in
# the internet's namespace; its files in the lab's folder under /tmp).
reach_delay() { # router ms
  local dir=${TMPDIR:-/tmp}/$REACH_P-wire
  mkdir -p "$dir"
  netns_wirefilter "$REACH_P-inet" "$1" br0 "$2" 0 "$dir"
}

# Ends every process in the lab's namespaces (all started by whoever made the
# lab) and removes them.
reach_lab_down() { # prefix
  local names=() ns pids round
  mapfile -t names < <(ip netns list | awk -v p="$1-" 'index($1, p) == 1 { print $1 }')
  for round in TERM KILL; do
    pids=()
    for ns in "${names[@]}"; do
      mapfile -t -O "${#pids[@]}" pids < <(ip netns pids "$ns" 2>/dev/null)
    done
    ((${#pids[@]})) || break
    kill "-$round" "${pids[@]}" 2>/dev/null
    [[ $round == TERM ]] && wait_gone 3 "${pids[@]}"
  done
  for ns in "${names[@]}"; do
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
  rm -rf "${TMPDIR:-/tmp}/$1-wire"
}

# Waits until none of the processes is left, for at most LIMIT seconds.
wait_gone() { # limit pid...
  local limit=$1 start=$SECONDS
  shift
  while kill -0 "$@" 2>/dev/null; do
    ((SECONDS - start < limit)) || return 1
    sleep 0.05
  done
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  [[ $# -ge 2 ]] || { sed -n '2,/^$/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
  command=$1 REACH_P=$2
  shift 2
  case "$command" in
    up) reach_lab_up "$REACH_P" "$@" ;;
    down) reach_lab_down "$REACH_P" ;;
    flush) reach_flush "$1" ;;
    shape) reach_shape "$1" "$2" ;;
    delay) reach_delay "$1" "$2" ;;
    *) echo "reach lab: unknown command $command" >&2; exit 2 ;;
  esac
fi
