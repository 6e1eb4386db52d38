#!/usr/bin/env bash
# A fuzz campaign over the module loader and both sequencers.
#
#   scripts/fuzz.sh [SECONDS] [JOBS]
#       Fuzzes every target for SECONDS (default 600) with JOBS processes in
#       parallel (default: the machine's cores less three), one target after
#       the other. Each target starts from its committed corpus
#       (fuzz/corpus/<target>) and the generated seed modules; new inputs go
#       to $FUZZ_WORK_DIR/<target> (default out/fuzz), faults to
#       $FUZZ_WORK_DIR/artifacts/<target>-crash-*, -timeout-*, -oom-*, -leak-*,
#       and every job's log to $FUZZ_WORK_DIR/logs/<target>/.
#       Ends with the executions of each target; exit code 1 when any job
#       found a crash, a hang, a leak, too much memory or a sanitizer report.
#   scripts/fuzz.sh --minimise
#       Rebuilds each committed corpus as the smallest set of inputs from it
#       and the work folder that keeps all the coverage found.
#
# Environment: FUZZ_BUILD_DIR (build-fuzz), FUZZ_WORK_DIR (out/fuzz),
# FUZZ_TARGETS ("loader play_soft play_gus"), FUZZ_CXX (clang++).
# A fault found becomes a fixture in tests/data/regress/ with a test in
# tests/robust/ (see tests/robust/regress_test.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/fuzz-common.sh
work=${FUZZ_WORK_DIR:-out/fuzz}
mkdir -p "$work"
work=$(cd "$work" && pwd)

fuzz_build

if [ "${1:-}" = "--minimise" ]; then
  for t in $FUZZ_TARGETS; do
    fresh=$(mktemp -d)
    mkdir -p "$work/$t" "fuzz/corpus/$t"
    # shellcheck disable=SC2046
    "$FUZZ_BUILD_DIR/fuzz_$t" -merge=1 $(fuzz_flags "$t") "$fresh" "fuzz/corpus/$t" "$work/$t" \
      >"$work/merge-$t.log" 2>&1
    rm -rf "fuzz/corpus/$t"
    mv "$fresh" "fuzz/corpus/$t"
    chmod 755 "fuzz/corpus/$t"
    echo "fuzz/corpus/$t: $(ls "fuzz/corpus/$t" | wc -l) inputs, $(du -sh "fuzz/corpus/$t" | cut -f1)"
  done
  exit 0
fi

seconds=${1:-600}
jobs=${2:-$(($(nproc) > 4 ? $(nproc) - 3 : 1))}
mkdir -p "$work/artifacts"
seeds="$work/seeds"
rm -rf "$seeds"
fuzz_seed "$seeds"

failed=0
summary=()
for t in $FUZZ_TARGETS; do
  logs="$work/logs/$t"
  rm -rf "$logs"
  mkdir -p "$logs" "$work/$t" "fuzz/corpus/$t"
  echo "fuzz_$t: $seconds s with $jobs jobs"
  # libFuzzer writes each job's log as fuzz-<n>.log in the current folder.
  # shellcheck disable=SC2046
  (cd "$logs" && "$root/$FUZZ_BUILD_DIR/fuzz_$t" $(fuzz_flags "$t") -max_total_time="$seconds" \
    -jobs="$jobs" -workers="$jobs" -artifact_prefix="$work/artifacts/$t-" \
    "$work/$t" "$root/fuzz/corpus/$t" "$seeds/$t" >"$logs/driver.log" 2>&1) || true
  execs=$(grep -h '^stat::number_of_executed_units' "$logs"/fuzz-*.log 2>/dev/null |
    awk '{sum += $2} END {print sum + 0}')
  faults=$(ls "$work/artifacts" | grep -c "^$t-" || true)
  if grep -qlE 'ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|libFuzzer)|runtime error:' \
    "$logs"/fuzz-*.log 2>/dev/null; then
    faults=$((faults > 0 ? faults : 1))
  fi
  summary+=("fuzz_$t: $execs executions in $jobs jobs of $seconds s, faults: $faults")
  [ "$faults" -eq 0 ] || failed=1
done

printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "faults found: see $work/artifacts and $work/logs"
  exit 1
fi
