#!/usr/bin/env bash
# The whole test suite: set-up, the release build with every test and the
# short swarm lab, a short pass of every fuzz target, the AddressSanitizer+UBSan
# build with every test, and the ThreadSanitizer build with the suites that
# exercise concurrency.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh release
ctest --test-dir build/release --output-on-failure -j "$jobs"
scripts/package_check.sh # the .deb unpacked: its binary runs the demo, its page lints, its unit verifies

# The swarm lab's short run: a few shaped hosts, every fault scenario.
bench/lab/lab.sh --short

scripts/fuzz.sh 30

scripts/build.sh asan
ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE hostile
# Each hostile case runs several sanitized processes flat out: fewer at once.
ctest --test-dir build/asan --output-on-failure -j 4 -L hostile

scripts/build.sh tsan
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L 'runtime|comm|tcp|swarm|models|e2e'
