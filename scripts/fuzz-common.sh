# Shared by scripts/fuzz.sh and scripts/fuzz-ci.sh (sourced, not run).
#
# The fuzz build: clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, in $FUZZ_BUILD_DIR (default build-fuzz).

FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
FUZZ_TARGETS=${FUZZ_TARGETS:-"loader play_soft play_gus poemplay_api"}

# Largest input each target is given. The loader reads its decisions from the
# first kilobytes; the play targets lengthen short files to what their
# headers ask for.
fuzz_max_len() {
  case "$1" in
    loader) echo 32768 ;;
    *) echo 65536 ;;
  esac
}

# Longest a single input may run before it counts as a hang, in seconds.
fuzz_timeout() {
  case "$1" in
    loader) echo 10 ;;
    *) echo 60 ;;
  esac
}

fuzz_build() {
  local targets=()
  for t in $FUZZ_TARGETS; do targets+=("fuzz_$t"); done
  CXX=${FUZZ_CXX:-clang++} cmake -S . -B "$FUZZ_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPOEM_FUZZ=ON -DPOEM_SANITIZE=ON -DPOEM_BENCH=OFF >/dev/null
  cmake --build "$FUZZ_BUILD_DIR" -j"$(nproc)" --target "${targets[@]}" test_robust
}

# Writes the generated seed modules into every target's corpus folder under
# $1 (the project's own generator: the robustness test that checks them).
fuzz_seed() {
  local root=$1 seeds
  seeds=$(mktemp -d)
  POEM_FUZZ_SEED_DIR="$seeds" "$FUZZ_BUILD_DIR/test_robust" \
    --gtest_filter='FuzzSeeds.LoadAndPlayWithinTheLimitsOnBothPaths' >/dev/null
  for t in $FUZZ_TARGETS; do
    mkdir -p "$root/$t"
    cp "$seeds"/* "$root/$t/"
  done
  rm -rf "$seeds"
}

# The libFuzzer options of a target. ASan and UBSan stop at the first
# report; a report, a crash, a leak or a hang is a failure. The loader target
# keeps its two machines from one input to the next, and their timelines
# grow with every load (up to their cap): libFuzzer would take each load for
# a leak and scan the whole heap after it, so leaks are looked for only by the
# play targets, which build a fresh machine for every input.
fuzz_flags() {
  local t=$1 leaks=1
  [ "$t" != loader ] || leaks=0
  echo "-max_len=$(fuzz_max_len "$t") -timeout=$(fuzz_timeout "$t") -rss_limit_mb=2560" \
    "-detect_leaks=$leaks -print_final_stats=1"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
