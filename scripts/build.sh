#!/usr/bin/env bash
# Configures and builds one build tree from its preset in CMakePresets.json
# (build/<kind>). Usage: scripts/build.sh [release|asan|tsan|fuzz]
# With CI=true, warnings are errors (not in the fuzz tree); BUILD_JOBS=N caps
# the parallel compiles (default: Ninja's, the number of cores + 2).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release | asan | tsan | fuzz) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
dir=build/$kind
# A tree configured from another source folder (the fuzz tree once was) is
# made afresh.
if [[ -f $dir/CMakeCache.txt ]] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$dir/CMakeCache.txt"; then
  rm -rf "$dir"
fi
flags=()
[[ ${CI:-} == true && $kind != fuzz ]] && flags+=(-DNUBIX_WERROR=ON)
cmake --preset "$kind" "${flags[@]}" >/dev/null
cmake --build --preset "$kind" ${BUILD_JOBS:+-j "$BUILD_JOBS"}
