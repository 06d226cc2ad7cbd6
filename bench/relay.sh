#!/usr/bin/env bash
# Relay benchmark: how many members one relay holds, its resident memory per
# member, and the time from one join to the last member of that room having
# the new list (median and p99); then, in a full room of plain members and in
# one of extended members (which read the room's changes), what one join and
# one departure cost: the bytes the room's members receive and the relay's CPU
# time, whole lists against changes in the same run.
#
# How to run (after scripts/build.sh release):
#   bench/relay.sh [members] [rooms] [samples] [full-room]   # defaults: 10000 1000 1000 4096
#   BUILD=build/asan bench/relay.sh 2000 200 200 0  # another build tree, no full rooms
#   RELAY=/path/to/nubix bench/relay.sh            # another relay binary against the same bench
#
# Everything runs inside a fresh user and network namespace that this script
# makes itself (unshare --user --map-root-user --net) with only loopback up,
# so no traffic can leave the machine. Inside it, the open-file limit is raised
# to the hard limit, `nubix relay` is started on a port of its own, and
# build/<kind>/bench/relay_bench opens every member connection from one
# process. It prints figures and asserts nothing; the relay's log is kept in
# the temporary folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=../scripts/lib.sh
source scripts/lib.sh
build=${BUILD:-build/release}
members=${1:-10000}
rooms=${2:-1000}
samples=${3:-1000}
full=${4:-4096}
relay_binary=${RELAY:-$build/main/nubix}

if [[ -z ${NUBIX_RELAY_BENCH_NS:-} ]]; then
  exec unshare --user --map-root-user --net env NUBIX_RELAY_BENCH_NS=1 BUILD="$build" RELAY="$relay_binary" "$0" "$@"
fi

ip link set lo up
ulimit -n "$(ulimit -Hn)"
for tool in "$relay_binary" "$build/bench/relay_bench"; do
  [[ -x $tool ]] || { echo "missing $tool: build first (scripts/build.sh release)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/nubix-relay-bench-XXXXXX)
port=9009
# Every member joins from 127.0.0.1: let a room take all of them from it.
env -u LOGGER NUBIX_RELAY_ROOM_JOINS_PER_ADDRESS=4096 "$relay_binary" relay --port "$port" 2>"$work/relay.log" &
relay=$!
trap 'kill "$relay" 2>/dev/null || true; wait "$relay" 2>/dev/null || true' EXIT

# Wait (at most 5 s) until the relay listens, or has ended.
relay_up() { listening "$port" || ! kill -0 "$relay" 2>/dev/null; }
if ! wait_until 5 relay_up || ! kill -0 "$relay" 2>/dev/null; then
  echo "relay.sh: the relay did not start listening on port $port" >&2
  cat "$work/relay.log" >&2
  exit 1
fi

echo "relay pid $relay, open-file limit $(ulimit -n), log in $work/relay.log"
"$build/bench/relay_bench" --relay "127.0.0.1:$port" --pid "$relay" \
  --members "$members" --rooms "$rooms" --samples "$samples" --full-room "$full"
