#!/usr/bin/env bash
# The main job on loopback: a relay, a sender and a receiver.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release >/dev/null
echo "demo: the swarm client is not built yet; nothing to show beyond the build."
