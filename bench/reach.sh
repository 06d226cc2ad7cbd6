#!/usr/bin/env bash
# The reach benchmark: members behind home routers, in network namespaces.
# The lab (scripts/reach_lab.sh) has the relay and a member of a public
# address on its internet, and routers of every kind (port kept or random,
# inbound dropped or reset, IPv6 behind a stateful firewall), one of them
# with two members behind it.
# The relay is plain, extended, or extended and forwarding links
# (NUBIX_RELAY_FORWARD=1, "fwd").
# For each pairing a seeder and a --one-time receiver of a small file run RUNS
# times (each with a fresh code phrase, every router's connections flushed
# before); printed per pairing: the time from both members joined (the relay's
# log) to the first link (either member's "connected to peer", polled every
# 20 ms), median and worst of the runs that linked, how the first link came
# (direct, punched: a member's "punched through" or "accepted a punched
# link", or forwarded: "through the relay (forwarded)"), and how many runs
# linked and received a file equal to the source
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
# shellcheck source=../scripts/reach_lab.sh
source "$ROOT/scripts/reach_lab.sh"

NUBIX=$ROOT/build/release/main/nubix
RUNS=10
LIMIT=20
ONLY=""
KEEP=0

# name  seeder  receiver  relay(ext|plain|fwd)  plain member(none|seeder|receiver)  expected
# A member is "pub" (public address) or ROUTER.M (host M of ROUTER's home).
PAIRINGS=(
  "keep-keep      keep1.1 keep2.1 ext   none     punched"
  "reset-reset    reset1.1 reset2.1 ext none     punched"
  "random-fully   random1.1 fully1.1 ext none    none"
  "fwdrelay-random-fully random1.1 fully1.1 fwd none forwarded"
  "fwdrelay-keep-keep keep1.1 keep2.1 fwd none   punched"
  "fwdrelay-reset-reset reset1.1 reset2.1 fwd none punched"
  "v6fw-v6fw      v6fw1.1 v6fw2.1 ext   none     punched"
  "pub-keep       pub keep1.1 ext       none     direct"
  "one-home       keep1.1 keep1.2 ext   none     direct"
  "plainrelay-keep-keep keep1.1 keep2.1 plain none none"
  "plainrelay-pub-keep  pub keep1.1 plain none   direct"
  "plainmember-keep-keep keep1.1 keep2.1 ext receiver none"
  "plainmember-pub-keep  pub keep1.1 ext receiver direct"
)
ROUTERS=(keep1:2 keep2 reset1 reset2 random1 fully1 v6fw1 v6fw2)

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
if ! missing=$(reach_lab_missing cmp:diffutils); then
  echo "reach: missing tools; install the Debian packages: $missing" >&2
  exit 2
fi

P=nxr$$ # prefix of every namespace of this run
WORK=$(mktemp -d "${TMPDIR:-/tmp}/nubix-reach.XXXXXX")
RELAY_IP=203.0.113.10
RELAY_PORT=9009

cleanup() {
  trap - EXIT INT TERM
  set +e
  reach_lab_down "$P"
  if ((KEEP)); then echo "reach: work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'echo "reach: interrupted" >&2; exit 130' INT TERM

member_ns() { if [[ $1 == pub ]]; then echo "$P-pub"; else echo "$P-$1"; fi; }
flush_routers() {
  local r
  for r in "${ROUTERS[@]}"; do reach_flush "${r%%:*}" || true; done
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
  if grep -q 'through the relay (forwarded)' "$RUN/seeder.err" "$RUN/receiver.err"; then
    echo forwarded
  elif grep -qE 'punched through to peer|accepted a punched link' "$RUN/seeder.err" "$RUN/receiver.err"; then
    echo punched
  else
    echo direct
  fi
}

start_relay() { # ext|plain|fwd
  local wire=()
  [[ $1 == plain ]] && wire=(NUBIX_WIRE=plain)
  [[ $1 == fwd ]] && wire=(NUBIX_RELAY_FORWARD=1)
  RUN=$WORK/relay-$1
  mkdir -p "$RUN"
  start relay "$(member_ns relay)" "${wire[@]}" "$NUBIX" --debug relay --port "$RELAY_PORT"
  wait_until 10 listening "$RELAY_PORT" "$(member_ns relay)" || { echo "reach: the relay did not start" >&2; exit 1; }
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

reach_lab_up "$P" relay pub "${ROUTERS[@]}"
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
  times="" linked=0 verified=0 punched=0 direct=0 forwarded=0
  for ((r = 1; r <= RUNS; r++)); do
    one_run "$WORK/$name/$r" "$a" "$b" "$plain"
    [[ -n $LINK_TIME ]] || continue
    linked=$((linked + 1))
    verified=$((verified + OK))
    times+=" $LINK_TIME"
    case $HOW in
      punched) punched=$((punched + 1)) ;;
      forwarded) forwarded=$((forwarded + 1)) ;;
      *) direct=$((direct + 1)) ;;
    esac
  done
  hows=""
  if ((direct)); then hows="direct $direct"; fi
  if ((punched)); then hows="${hows:+$hows, }punched $punched"; fi
  if ((forwarded)); then hows="${hows:+$hows, }forwarded $forwarded"; fi
  report "$name" "$expected" "$linked" "$verified" "$hows" "$times"
done
