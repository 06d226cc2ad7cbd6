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
#   netns_wirefilter NS PORT BRIDGE DELAY LOSS DIR   the same on any bridge's port
#   netns_home_add I M [KIND]   put home host M behind host I, which becomes its home router: the
#                               home is 192.168.1.0/24 (every router's alike), host M 192.168.1.(9+M);
#                               the router masquerades it on eth0 keeping the port (KIND keep, the
#                               default) or to random ports (random), and drops unsolicited inbound
#                               traffic, as home routers do
#   netns_home_ns I M           print home host M's namespace name (behind host I)
#   netns_lab_cleanup           end every process in the lab's namespaces and remove them
#   netns_lab_remove NAME       the same for lab NAME, from any shell (every namespace "NAME-...")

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

# Delay and loss on host I's link, both directions (netns_wirefilter on its
# bridge port).
netns_impair() {
  netns_wirefilter "$NETNS_LAB-sw" "h$1" br0 "$2" "$3" "$NETNS_RUN"
}

# Delay DELAY ms and loss LOSS % both ways on the port PORT of the bridge
# BRIDGE in namespace NS. The port moves to a bridge of its own with the tap
# tPORT; a hub vde_switch on tPORT is joined by wirefilter to the tap wPORT on
# BRIDGE (their sockets, pids and logs in DIR):
#   PORT -[bPORT]- tPORT -- vde_switch -- wirefilter -- wPORT -[BRIDGE]- the rest
netns_wirefilter() { # ns port bridge delay loss dir
  local sw=$1 p=$2 br=$3 delay=$4 loss=$5 dir=$6
  ip -n "$sw" link set "$p" nomaster
  ip -n "$sw" link add name "b$p" type bridge
  ip -n "$sw" tuntap add dev "t$p" mode tap
  ip -n "$sw" tuntap add dev "w$p" mode tap
  ip -n "$sw" link set "$p" master "b$p"
  ip -n "$sw" link set "t$p" master "b$p"
  ip -n "$sw" link set "w$p" master "$br"
  ip -n "$sw" link set "b$p" up
  ip -n "$sw" link set "t$p" up
  ip -n "$sw" link set "w$p" up
  ip netns exec "$sw" vde_switch --daemon --hub --tap "t$p" --sock "$dir/vde$p" \
    --pidfile "$dir/vde$p.pid" </dev/null >"$dir/vde$p.log" 2>&1
  local args=(-v "$dir/vde$p:tap://w$p")
  [[ $delay != 0 ]] && args+=(-d "$delay")
  [[ $loss != 0 ]] && args+=(-l "$loss")
  ip netns exec "$sw" setsid -f sh -c "sleep infinity | wirefilter ${args[*]}" \
    </dev/null >"$dir/wirefilter$p.log" 2>&1
}

netns_home_ns() { echo "$(netns_ns "$1")-$2"; }

netns_home_add() {
  local i=$1 m=$2 kind=${3:-keep} router home map=""
  router=$(netns_ns "$i")
  home=$(netns_home_ns "$i" "$m")
  [[ $kind == random ]] && map=" random"
  if ! ip -n "$router" link show lan0 >/dev/null 2>&1; then
    ip -n "$router" link add lan0 type bridge
    ip -n "$router" addr add 192.168.1.1/24 dev lan0
    ip -n "$router" link set lan0 up
    ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1
    ip netns exec "$router" nft -f - <<EOF
table ip home {
  chain outward { type nat hook postrouting priority srcnat; oifname "eth0" masquerade$map; }
  chain to_router {
    type filter hook input priority 0; policy accept;
    iifname "eth0" ct state established,related accept
    iifname "eth0" drop
  }
  chain through {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    ip saddr 192.168.1.0/24 ip daddr 192.168.1.0/24 accept
    iifname "lan0" oifname "eth0" accept
  }
}
EOF
  fi
  mkdir -p "/etc/netns/$home"
  echo "nameserver 127.0.0.1" >"/etc/netns/$home/resolv.conf"
  printf '127.0.0.1 localhost\n' >"/etc/netns/$home/hosts"
  ip netns add "$home"
  ip netns exec "$home" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$home" link set lo up
  ip -n "$home" link add eth0 type veth peer name "l$m" netns "$router"
  ip -n "$router" link set "l$m" master lan0 up
  ip -n "$home" addr add "192.168.1.$((9 + m))/24" dev eth0
  ip -n "$home" link set eth0 up
  ip -n "$home" route add default via 192.168.1.1
}

netns_lab_cleanup() {
  [[ -n $NETNS_LAB ]] || return 0
  netns_lab_remove "$NETNS_LAB"
  NETNS_LAB=""
  NETNS_HOSTS=()
}

netns_lab_remove() {
  local lab=$1 names=() ns pids round
  mapfile -t names < <(ip netns list | awk -v prefix="$lab-" 'index($1, prefix) == 1 { print $1 }')
  # Every process in the lab's namespaces was started by the lab.
  for round in TERM TERM KILL; do
    pids=()
    for ns in "${names[@]}"; do
      [[ -e /run/netns/$ns ]] || continue
      mapfile -t -O "${#pids[@]}" pids < <(ip netns pids "$ns" 2>/dev/null)
    done
    ((${#pids[@]})) || break
    kill "-$round" "${pids[@]}" 2>/dev/null || true
    sleep 0.5
  done
  for ns in "${names[@]}"; do
    [[ -e /run/netns/$ns ]] && ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
  rm -rf "/tmp/netns-$lab".*
}
