# Network-namespace helpers for test hosts on one machine. Source it, as root.
#
# A lab is a namespace "<lab>-sw" holding the bridge br0 (10.77.0.1/16) and
# one namespace "<lab>-hI" per host I, joined to the bridge by a veth pair
# (eth0 in the host, hI on the bridge), with the address 10.77.x.y/16 and the
# default route via the bridge, so that the address a host would use for the
# internet is its own. Nothing routes out of the lab: the bridge namespace has
# no other interface and forwards nothing, and every host drops any packet
# addressed outside 10.77.0.0/16 or loopback. Name lookups in a host go to its
# own loopback and fail at once.
#
#   netns_lab_init NAME         start a lab (NAME: a few letters and digits)
#   netns_host_add I            add host I (1..250)
#   netns_host_ip I             print host I's address
#   netns_ns I                  print host I's namespace name
#   netns_exec I CMD...         run CMD in host I
#   netns_static_arp I...       give the listed hosts permanent neighbour entries for each other
#   netns_shape I UP [DOWN]     limit host I's uplink to UP and its downlink to DOWN (default UP)
#                               (tc tbf, e.g. 100mbit)
#   netns_impair I DELAY LOSS   add DELAY ms and LOSS % to both directions of host I's link
#                               (vde_switch + wirefilter; tc netem is not in this kernel)
#   netns_lab_cleanup           end every process in the lab's namespaces and remove them

NETNS_LAB=""
NETNS_HOSTS=()
NETNS_RUN=""

netns_lab_init() {
  NETNS_LAB=$1
  NETNS_HOSTS=()
  NETNS_RUN=$(mktemp -d "/tmp/netns-$NETNS_LAB.XXXXXX")
  local sw="$NETNS_LAB-sw"
  ip netns add "$sw"
  ip -n "$sw" link set lo up
  ip netns exec "$sw" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 \
    net.ipv4.ip_forward=0
  ip -n "$sw" link add name br0 type bridge
  ip -n "$sw" addr add 10.77.0.1/16 dev br0
  ip -n "$sw" link set br0 up
}

netns_ns() { echo "$NETNS_LAB-h$1"; }

netns_host_ip() {
  local i=$1
  echo "10.77.$((1 + (i - 1) / 250)).$((1 + (i - 1) % 250))"
}

netns_host_mac() {
  local i=$1
  printf '02:77:00:00:%02x:%02x\n' $((i / 256)) $((i % 256))
}

netns_host_add() {
  local i=$1 ns sw="$NETNS_LAB-sw"
  ns=$(netns_ns "$i")
  # Name lookups inside the host go to its own loopback (ip netns exec
  # mounts these files over /etc/resolv.conf and /etc/hosts).
  mkdir -p "/etc/netns/$ns"
  echo "nameserver 127.0.0.1" >"/etc/netns/$ns/resolv.conf"
  printf '127.0.0.1 localhost\n' >"/etc/netns/$ns/hosts"
  ip netns add "$ns"
  NETNS_HOSTS+=("$i")
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$ns" link set lo up
  ip -n "$ns" link add name eth0 address "$(netns_host_mac "$i")" type veth peer name "h$i" netns "$sw"
  ip -n "$ns" addr add "$(netns_host_ip "$i")/16" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$sw" link set "h$i" master br0 up
  ip -n "$ns" route add default via 10.77.0.1
  ip netns exec "$ns" nft -f - <<'EOF'
table ip lab {
  chain out {
    type filter hook output priority 0; policy accept;
    oifname "lo" accept
    ip daddr 10.77.0.0/16 accept
    counter drop
  }
}
EOF
}

netns_exec() {
  local i=$1
  shift
  ip netns exec "$(netns_ns "$i")" "$@"
}

netns_static_arp() {
  local i j
  for i in "$@"; do
    for j in "$@"; do
      [[ $i == "$j" ]] && continue
      echo "neigh replace $(netns_host_ip "$j") lladdr $(netns_host_mac "$j") dev eth0 nud permanent"
    done | ip -n "$(netns_ns "$i")" -batch -
  done
}

# tbf on both ends of the host's veth: UP on the host's eth0 (its uplink) and
# DOWN on the bridge's port (its downlink). The bucket holds 10 ms of traffic
# (at least what one timer tick releases) and the queue 25 ms.
netns_shape() {
  local i=$1 up=$2 down=${3:-$2}
  netns_tbf "$(netns_ns "$i")" eth0 "$up"
  netns_tbf "$NETNS_LAB-sw" "h$i" "$down"
}
netns_tbf() { # namespace device rate
  local bits burst
  bits=$(netns_rate_bits "$3")
  burst=$((bits / 8 / 100))
  ((burst < 16384)) && burst=16384
  tc -n "$1" qdisc replace dev "$2" root tbf rate "$3" burst "$burst" latency 25ms
}

# RATE in tc's notation (100mbit, 1gbit, 500kbit) as bits per second.
netns_rate_bits() {
  local r=${1,,}
  case "$r" in
    *gbit) echo $((${r%gbit} * 1000000000)) ;;
    *mbit) echo $((${r%mbit} * 1000000)) ;;
    *kbit) echo $((${r%kbit} * 1000)) ;;
    *bit) echo "${r%bit}" ;;
    *) echo "netns_rate_bits: unknown rate $1" >&2; return 1 ;;
  esac
}

# Delay and loss on host I's link, both directions. The host's bridge port
# moves to a bridge of its own with the tap tI; a hub vde_switch on tI is
# joined by wirefilter to the tap wI on br0:
#   host eth0 -- hI -[bI]- tI -- vde_switch -- wirefilter -- wI -[br0]- other hosts
netns_impair() {
  local i=$1 delay=$2 loss=$3 sw="$NETNS_LAB-sw" dir
  dir="$NETNS_RUN/vde$i"
  ip -n "$sw" link set "h$i" nomaster
  ip -n "$sw" link add name "b$i" type bridge
  ip -n "$sw" tuntap add dev "t$i" mode tap
  ip -n "$sw" tuntap add dev "w$i" mode tap
  ip -n "$sw" link set "h$i" master "b$i"
  ip -n "$sw" link set "t$i" master "b$i"
  ip -n "$sw" link set "w$i" master br0
  ip -n "$sw" link set "b$i" up
  ip -n "$sw" link set "t$i" up
  ip -n "$sw" link set "w$i" up
  ip netns exec "$sw" vde_switch --daemon --hub --tap "t$i" --sock "$dir" \
    --pidfile "$NETNS_RUN/vde$i.pid" </dev/null >"$NETNS_RUN/vde$i.log" 2>&1
  local args=(-v "$dir:tap://w$i")
  [[ $delay != 0 ]] && args+=(-d "$delay")
  [[ $loss != 0 ]] && args+=(-l "$loss")
  ip netns exec "$sw" setsid -f sh -c "sleep infinity | wirefilter ${args[*]}" \
    </dev/null >"$NETNS_RUN/wirefilter$i.log" 2>&1
}

netns_lab_cleanup() {
  [[ -n $NETNS_LAB ]] || return 0
  local names=() ns pids round ends
  for i in "${NETNS_HOSTS[@]}"; do names+=("$(netns_ns "$i")"); done
  names+=("$NETNS_LAB-sw")
  # The processes still running in the lab's namespaces.
  lab_pids() {
    pids=()
    for ns in "${names[@]}"; do
      [[ -e /run/netns/$ns ]] || continue
      mapfile -t -O "${#pids[@]}" pids < <(ip netns pids "$ns" 2>/dev/null)
    done
    ((${#pids[@]}))
  }
  # Every process in the lab's namespaces was started by the lab; each round
  # gives them up to 0.5 s to end.
  for round in TERM TERM KILL; do
    lab_pids || break
    kill "-$round" "${pids[@]}" 2>/dev/null || true
    ends=$((${EPOCHREALTIME/./} + 500000))
    while lab_pids && ((${EPOCHREALTIME/./} < ends)); do sleep 0.02; done
  done
  for ns in "${names[@]}"; do
    [[ -e /run/netns/$ns ]] && ip netns del "$ns" 2>/dev/null
    [[ $ns == "$NETNS_LAB-sw" ]] || rm -rf "/etc/netns/$ns"
  done
  [[ -n $NETNS_RUN ]] && rm -rf "$NETNS_RUN"
  NETNS_LAB=""
  NETNS_HOSTS=()
}
