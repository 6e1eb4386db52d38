#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (when missing) and builds it.
#   scripts/setup.sh [--programs] [--verbose] [BUILD_DIR] [extra cmake arguments...]
# --programs builds only poemshow, modrender and the icons (no tests, no
# benchmarks); --verbose shows every step's output. Otherwise each step is one
# line, and a step that fails shows the end of its log.
set -euo pipefail
cd "$(dirname "$0")/.."

programs_only=0
verbose=0
while [ $# -gt 0 ]; do
  case "$1" in
    --programs) programs_only=1 ;;
    --verbose) verbose=1 ;;
    -h | --help)
      sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) break ;;
  esac
  shift
done
build_dir=${1:-build}
shift || true

mkdir -p "$build_dir"
log="$build_dir/setup.log"
: >"$log"

# step DESCRIPTION COMMAND...: runs COMMAND, its output in the log (and on
# the terminal with --verbose); on failure the log's last lines and where it is.
step() {
  local what=$1
  shift
  echo "setup: $what"
  if [ "$verbose" -eq 1 ]; then
    "$@" 2>&1 | tee -a "$log"
    return "${PIPESTATUS[0]}"
  fi
  if ! "$@" >>"$log" 2>&1; then
    echo "setup: failed while $what; the last lines of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

packages=(cmake g++ make pkg-config libpng-dev libsdl2-dev ffmpeg libgtest-dev libbenchmark-dev
          libflac-dev console-setup-linux)
# Callers may ask for more (the tests need an X server and X tools).
read -r -a extra <<<"${POEM_EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")
. scripts/packages.sh
mapfile -t missing < <(missing_packages "${packages[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  read -r -a apt <<<"$(apt_command)"
  step "updating the package lists" "${apt[@]}" update -q
  step "installing ${missing[*]}" "${apt[@]}" install -y -q "${missing[@]}"
fi

# The caller's cmake arguments come last and win.
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
targets=()
what="everything"
if [ "$programs_only" -eq 1 ]; then
  configure+=(-DPOEM_TESTS=OFF -DPOEM_BENCH=OFF)
  targets=(--target poemshow modrender icons)
  what="the programs"
else
  configure+=(-DPOEM_TESTS=ON -DPOEM_BENCH=ON)
fi
step "configuring $build_dir" cmake -S . -B "$build_dir" "${configure[@]}" "$@"
step "building $what in $build_dir (a few minutes the first time)" \
  cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
echo "setup: done (the programs are in $build_dir/)"
