#!/usr/bin/env bash
# Checks that every C++ source and header of the tree is formatted as
# .clang-format says; names each file that is not. scripts/check-format.sh
# --fix formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
mapfile -t missing < <(missing_packages clang-format)
if [ ${#missing[@]} -gt 0 ]; then
  read -r -a apt <<<"$(apt_command)"
  "${apt[@]}" install -y -q "${missing[@]}" >/dev/null
fi
mapfile -d '' -t files < <(git ls-files -z '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'check-format: not formatted (scripts/check-format.sh --fix): %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
