#!/usr/bin/env bash
# Formats the tracked C++ sources with clang-format and the repo's .clang-format.
#   scripts/format.sh            # rewrites every file that drifts
#   scripts/format.sh --check    # changes nothing; lists the files that drift, fails if any
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in
  "" | --check) ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.cc')
if [[ -z $mode ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -P "$(nproc)" -n 16 clang-format -i
  exit 0
fi

# Each file whose formatted text differs from what is on disk, by name.
mapfile -t drift < <(printf '%s\0' "${files[@]}" | xargs -0 -r -P "$(nproc)" -I{} \
  sh -c 'clang-format --style=file "$1" | cmp -s - "$1" || echo "$1"' _ {} | sort)
if ((${#drift[@]})); then
  echo "format check: ${#drift[@]} of ${#files[@]} files drift from .clang-format (fix: scripts/format.sh):" >&2
  printf '  %s\n' "${drift[@]}" >&2
  exit 1
fi
echo "format check: ${#files[@]} files follow .clang-format"
