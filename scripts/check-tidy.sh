#!/usr/bin/env bash
# Runs clang-tidy's checks that this tree keeps clean (.clang-tidy names
# them) over every source of a configured build tree, and fails on any
# warning: scripts/check-tidy.sh [BUILD_DIR] (default build; it needs the
# tree's compile_commands.json, which every configure writes).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
. scripts/packages.sh
mapfile -t missing < <(missing_packages clang-tidy)
if [ ${#missing[@]} -gt 0 ]; then
  read -r -a apt <<<"$(apt_command)"
  "${apt[@]}" install -y -q "${missing[@]}" >/dev/null
fi
if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "check-tidy: $build_dir/compile_commands.json is missing (configure $build_dir first)" >&2
  exit 1
fi
# Every source the build compiles, but the generated ones.
mapfile -t sources < <(python3 -c '
import json, sys
entries = json.load(open(sys.argv[1]))
print("\n".join(sorted({e["file"] for e in entries if "/generated/" not in e["file"]})))
' "$build_dir/compile_commands.json")
report=$(mktemp)
trap 'rm -f "$report"' EXIT
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build_dir" --quiet \
  >"$report" 2>/dev/null || true
if grep -q 'warning:' "$report"; then
  grep -A3 'warning:' "$report" >&2
  echo "check-tidy: $(grep -c 'warning:' "$report") warnings" >&2
  exit 1
fi
echo "check-tidy: ${#sources[@]} sources clean"
