#!/usr/bin/env bash
# CI for the fuzz targets: builds them (clang, libFuzzer, ASan and UBSan),
# runs every input of the committed corpora, the generated seed modules and
# every regression fixture once through each target, then fuzzes each target
# briefly from there.
#
#   scripts/fuzz-ci.sh [SECONDS]      seconds of fuzzing per target (default 60)
#
# Exit code 0 when no input crashed, hung, leaked or drew a sanitizer report;
# 1 otherwise, with the input that did it under $FUZZ_WORK_DIR (default a
# fresh temporary folder, printed at the end). The committed corpora are not
# changed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/fuzz-common.sh
seconds=${1:-60}
work=${FUZZ_WORK_DIR:-$(mktemp -d)}
mkdir -p "$work/artifacts"

fuzz_build
fuzz_seed "$work/seeds"

failed=0
for t in $FUZZ_TARGETS; do
  binary="$root/$FUZZ_BUILD_DIR/fuzz_$t"
  mkdir -p "$root/fuzz/corpus/$t"
  # Replay: -runs=0 executes the given inputs once each and stops.
  # shellcheck disable=SC2046
  if ! "$binary" $(fuzz_flags "$t") -runs=0 -artifact_prefix="$work/artifacts/$t-replay-" \
    "$root/fuzz/corpus/$t" "$work/seeds/$t" $(ls -d "$root/tests/data/regress" 2>/dev/null) \
    >"$work/$t-replay.log" 2>&1; then
    echo "fuzz_$t: an input of the corpus or the fixtures failed (see $work/$t-replay.log)"
    failed=1
    continue
  fi
  echo "fuzz_$t: corpus and fixtures replayed"
  mkdir -p "$work/$t"
  # shellcheck disable=SC2046
  if ! "$binary" $(fuzz_flags "$t") -max_total_time="$seconds" \
    -artifact_prefix="$work/artifacts/$t-" "$work/$t" "$root/fuzz/corpus/$t" "$work/seeds/$t" \
    >"$work/$t-fuzz.log" 2>&1; then
    echo "fuzz_$t: fault found (see $work/$t-fuzz.log and $work/artifacts)"
    failed=1
    continue
  fi
  echo "fuzz_$t: $(grep -h '^stat::number_of_executed_units' "$work/$t-fuzz.log" |
    awk '{print $2}') executions in $seconds s, no fault"
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz-ci: FAILED; inputs and logs in $work"
  exit 1
fi
[ -n "${FUZZ_WORK_DIR:-}" ] || rm -rf "$work"
echo "fuzz-ci: passed"
