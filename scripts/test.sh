#!/usr/bin/env bash
# The whole test suite: set-up, the format check, the release build with every
# test and the short swarm lab, a short pass of every fuzz target, the
# AddressSanitizer+UBSan build with every test, and the ThreadSanitizer build
# with the suites that exercise concurrency. Ends with a table of how long
# each stage took (also when a stage fails: the table ends at that stage).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
jobs=$(nproc)
# Each hostile case runs several sanitized processes flat out: fewer at once
# (one at a time on a machine of up to five cores, where two at once starved a
# member of a 56 MB manifest past its limits; four from twelve cores on).
hostile_jobs=$((jobs / 3 < 1 ? 1 : jobs / 3 > 4 ? 4 : jobs / 3))

stage_names=()
stage_seconds=()
stage_results=()
stage() {
  local name=$1 start status=0
  shift
  echo "== $name"
  start=$(now)
  "$@" || status=$?
  stage_names+=("$name")
  stage_seconds+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.0f", b - a }')")
  stage_results+=("$([[ $status == 0 ]] && echo ok || echo "FAILED ($status)")")
  return "$status"
}
print_stages() {
  local i total=0
  echo
  printf '%-16s %9s  %s\n' stage seconds result
  for i in "${!stage_names[@]}"; do
    printf '%-16s %9s  %s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "${stage_results[$i]}"
    total=$((total + stage_seconds[i]))
  done
  printf '%-16s %9s  (%d:%02d on %d cores)\n' total "$total" $((total / 60)) $((total % 60)) "$jobs"
}
trap print_stages EXIT

stage "setup" scripts/setup.sh --packages-only
stage "format check" scripts/format.sh --check
stage "release build" scripts/build.sh release
stage "release ctest" ctest --test-dir build/release --output-on-failure -j "$jobs"
# The .deb unpacked: its binary runs the demo, its page lints, its unit verifies.
stage "package check" scripts/package_check.sh

# The swarm lab's short run: a few shaped hosts, every fault scenario.
stage "lab short" bench/lab/lab.sh --short

stage "fuzz build" scripts/fuzz.sh --build-only
stage "fuzz pass" scripts/fuzz.sh 30

stage "asan build" scripts/build.sh asan
# The reach lab runs in the release tree only: its rows mostly wait on routers
# and timers, and the e2e and hostile suites run its punching and rejoining
# code under the sanitizers.
stage "asan ctest" ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE 'hostile|reach'
stage "asan hostile" ctest --test-dir build/asan --output-on-failure -j "$hostile_jobs" -L hostile

stage "tsan build" scripts/build.sh tsan
stage "tsan ctest" env TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L concurrency
