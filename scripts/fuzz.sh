#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer; the fuzz preset, build/fuzz) and runs each for a
# bounded time, as many at once as there are cores (each target is one
# process), so every target gets a core of its own for its whole time.
#
#   scripts/fuzz.sh                 # 30 s per target (what CI runs)
#   scripts/fuzz.sh 600             # ten minutes per target, by hand
#   scripts/fuzz.sh 600 message     # only some targets
#   FUZZ_JOBS=2 scripts/fuzz.sh     # at most two targets at a time
#   scripts/fuzz.sh --build-only    # build the targets, run none
#
# Each target starts from its committed seeds (fuzz/corpus/<target>, never
# written) and keeps what it finds in build/fuzz/grown/<target>, so later runs
# go on from there. A crash, a sanitizer report, a leak, a time-out or running
# out of memory is a finding: its input is kept in build/fuzz/findings/ and
# the script exits with status 1. Reproduce one with
#   build/fuzz/fuzz_<target> build/fuzz/findings/<file>
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --build-only ]]; then
  exec scripts/build.sh fuzz
fi
seconds=${1:-30}
shift || true
# Every fuzz/NAME.cpp is the target fuzz_NAME (fuzz/CMakeLists.txt).
all=()
for source in fuzz/*.cpp; do all+=("$(basename "$source" .cpp)"); done
targets=("${@:-${all[@]}}")
cores=$(nproc)
jobs=${FUZZ_JOBS:-$((cores < ${#targets[@]} ? cores : ${#targets[@]}))}

scripts/build.sh fuzz
mkdir -p build/fuzz/findings build/fuzz/logs

run() {
  local t=$1 dict=()
  mkdir -p "build/fuzz/grown/$t"
  [[ -f fuzz/dict/$t.dict ]] && dict=(-dict="fuzz/dict/$t.dict")
  "build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -timeout=30 -rss_limit_mb=3072 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$t-" "${dict[@]}" \
    "build/fuzz/grown/$t" "fuzz/corpus/$t" >"build/fuzz/logs/$t.log" 2>&1
}

status=0
running=0
declare -A pids
for t in "${targets[@]}"; do
  [[ -f fuzz/$t.cpp ]] || { echo "no fuzz target $t" >&2; exit 2; }
  run "$t" &
  pids[$t]=$!
  if (( ++running >= jobs )); then wait -n || true; ((running--)); fi
done

printf '%-16s %12s %8s %8s %8s  %s\n' target executions cov ft corpus result
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then result=ok; else result=FINDING; status=1; fi
  log=build/fuzz/logs/$t.log
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  execs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  cov=$(grep -oE 'cov: [0-9]+' <<<"$done_line" | grep -oE '[0-9]+' || echo "?")
  ft=$(grep -oE 'ft: [0-9]+' <<<"$done_line" | grep -oE '[0-9]+' || echo "?")
  corp=$(grep -oE 'corp: [0-9]+' <<<"$done_line" | grep -oE '[0-9]+' || echo "?")
  if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|check failed' "$log"; then
    result=FINDING
    status=1
  fi
  printf '%-16s %12s %8s %8s %8s  %s\n' "$t" "$execs" "$cov" "$ft" "$corp" "$result"
  if [[ $result != ok ]]; then
    grep -E 'ERROR:|runtime error:|check failed|SUMMARY|Test unit written' "$log" | head -20 | sed "s/^/  $t: /"
  fi
done
exit $status
