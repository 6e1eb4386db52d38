#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
#   scripts/run-tests.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
# The window tests run the show under a virtual X server; the install test
# validates the desktop entry and the metadata; the manual pages' test lints
# them with mandoc; the web page's test builds the page with emscripten and
# plays it in Chromium; the poemplay package's tests run on Debian's Python
# with numpy, pytest and Dask (a scheduler and two workers on 127.0.0.1).
POEM_EXTRA_PACKAGES="xvfb xauth xdotool xclip x11-apps imagemagick appstream desktop-file-utils mandoc chromium emscripten python3-numpy python3-pytest python3-dask python3-distributed ${POEM_EXTRA_PACKAGES:-}" \
  scripts/setup.sh "$@"
# POEM_CTEST_ARGS narrows the run (for example "-L threads").
read -r -a ctest_args <<<"${POEM_CTEST_ARGS:-}"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "${ctest_args[@]}"
