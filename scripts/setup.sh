#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking nubix
# need, then configures and builds (scripts/build.sh KIND). Safe to run again:
# it installs only what is missing and rebuilds only what changed.
#   scripts/setup.sh [release|asan|tsan|fuzz]
#   scripts/setup.sh --packages-only
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  clang-14 libclang-rt-14-dev llvm-14
  libssl-dev libxxhash-dev xxhash libasio-dev libsimdjson-dev libc-ares-dev
  libexpected-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev
  dpkg-dev mandoc groff-base man-db systemd bash-completion
  iproute2 util-linux e2fsprogs procps psmisc dnsmasq-base socat openssh-server openssh-client time diffutils
  nftables conntrack vde-switch vde-wirefilter iputils-ping iperf3 gnuplot-nox tmux
  transmission-cli aria2 opentracker mktorrent
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=()
  [[ $(id -u) -ne 0 ]] && SUDO=(sudo)
  echo "setup: installing ${missing[*]}"
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[[ ${1:-} == --packages-only ]] && exit 0
scripts/build.sh "$@"
