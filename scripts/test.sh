#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native tests (plain and
# with address and undefined-behaviour sanitizers), the front end's tests and the browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# What the set-up installed for the window: a font for every interface language.
scripts/check-fonts.sh
# The house rules before the builds, so that a broken one fails at once: the include graph between
# the native modules (no cycle, no arrow from a lower layer to a higher one, CMake dependencies that
# match the includes), the native and front-end formatting, lint and the front end's types.
bash scripts/check.sh

source scripts/node-env.sh
source scripts/build-trees.sh

jobs=$(nproc)
configure_release_tree
configure_sanitizer_tree
cmake --build build/release -j "$jobs"

run_ctest() {
  scripts/with-test-services.sh xvfb-run -a -s '-screen 0 1280x1024x24' \
    ctest --test-dir "$1" --no-tests=error --output-on-failure -j "$jobs" --timeout 300
}

# The sanitizer tree builds at the lowest priority while the release tree's and the front end's
# tests run: those spend much of their time waiting on their peers, and the build takes only what
# they leave, so they run as on a machine of their own. Its front end is built first, so that no
# two builds of the page run beside each other.
cmake --build build/asan -j "$jobs" --target parlune_embedded_assets
asan_log=build/asan-build.log
# In a session of its own, so that a failing test ends the whole build with the script.
setsid nice -n 19 cmake --build build/asan -j "$jobs" >"$asan_log" 2>&1 &
asan_build=$!
trap 'kill -- "-$asan_build" 2>/dev/null || true' EXIT

run_ctest build/release
if [ -f ui/package.json ]; then
  scripts/test-ui.sh
fi

if ! wait "$asan_build"; then
  cat "$asan_log"
  echo "The sanitizer tree did not build." >&2
  exit 1
fi
trap - EXIT
ASAN_OPTIONS=detect_leaks=0 run_ctest build/asan
