#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
#   scripts/run-tests.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
# The window tests run the show under a virtual X server; the install test
# validates the desktop entry and the metadata; the web page's test builds
# the page with emscripten and plays it in Chromium.
POEM_EXTRA_PACKAGES="xvfb xauth xdotool xclip x11-apps imagemagick appstream desktop-file-utils chromium emscripten ${POEM_EXTRA_PACKAGES:-}" \
  scripts/setup.sh "$@"
# POEM_CTEST_ARGS narrows the run (for example "-L threads").
read -r -a ctest_args <<<"${POEM_CTEST_ARGS:-}"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "${ctest_args[@]}"
