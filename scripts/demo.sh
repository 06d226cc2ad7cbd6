#!/usr/bin/env bash
# The main job on loopback: a relay, a sender seeding a sample file and a
# receiver that fetches it, checks it and exits. Everything runs inside a
# network namespace of its own with only loopback, so nothing leaves the
# machine, and no outside relay is needed.
# Usage: scripts/demo.sh [NUBIX]   NUBIX: the binary to run (an installed
# one, say); without it the release tree is set up, built and used.
set -euo pipefail
nubix=${1:+$(realpath "$1")}
cd "$(dirname "$0")/.."
source scripts/lib.sh

if [[ ${NUBIX_DEMO_ISOLATED:-} != 1 ]]; then
  [[ -n $nubix ]] || scripts/setup.sh release >/dev/null
  exec unshare --user --map-root-user --net env NUBIX_DEMO_ISOLATED=1 "$0" ${nubix:+"$nubix"}
fi

ip link set lo up
# A veth pair with a default route gives the members an outward address to
# advertise; both ends stay inside this namespace.
ip link add nubix0 type veth peer name nubix1
ip addr add 10.77.255.1/24 dev nubix0
ip link set nubix0 up
ip link set nubix1 up
ip route add default dev nubix0
nubix=${nubix:-$PWD/build/release/main/nubix}
work=$(mktemp -d)
pids=()
cleanup() {
  stop_pids "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

port=$((20000 + RANDOM % 20000))
relay=127.0.0.1:$port
code="demo-$RANDOM-swarm"
head -c $((24 * 1024 * 1024 + 12345)) /dev/urandom >"$work/sample.bin"
mkdir "$work/received"

echo "== relay on $relay"
"$nubix" relay --port "$port" 2>"$work/relay.log" &
pids+=($!)
wait_until 5 grep -q "starting TCP server" "$work/relay.log" || true

echo "== sender: nubix --relay $relay send --code $code sample.bin"
(cd "$work" && exec "$nubix" --relay "$relay" send --code "$code" sample.bin) 2>"$work/send.log" &
pids+=($!)

echo "== receiver: nubix --relay $relay --out received --one-time $code"
status=0
(cd "$work" && "$nubix" --relay "$relay" --out received --one-time "$code") || status=$?

echo "== receiver exited with status $status"
echo "== sender's log (chunk lines left out):"
sed 's/^/   /' "$work/send.log" | grep -v " chunk " || true
if cmp "$work/sample.bin" "$work/received/sample.bin"; then
  echo "== received/sample.bin is identical to sample.bin ($(stat -c %s "$work/sample.bin") bytes)"
else
  echo "== received file differs" >&2
  exit 1
fi
