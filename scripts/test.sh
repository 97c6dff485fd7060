#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native tests (plain and
# with address and undefined-behaviour sanitizers), the front end's tests and the browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The house rules before the builds, so that a broken one fails at once: the include graph between
# the native modules (no cycle, no arrow from a lower layer to a higher one, CMake dependencies that
# match the includes), the native and front-end formatting, lint and the front end's types.
bash scripts/check.sh

jobs=$(nproc)
# Line tables only (-g1): enough for backtraces, and the build is a good deal faster. The tests and
# warnings as errors are switched on explicitly, as scripts/run.sh builds the same tree without them.
# Both trees compile each module's files as a few combined units, which parse the Boost and test
# headers once per unit instead of once per file.
common=(-G Ninja -DPARLUNE_BUILD_TESTS=ON -DPARLUNE_WERROR=ON -DCMAKE_UNITY_BUILD=ON)
cmake -S . -B build/release "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='-O2 -g1 -DNDEBUG' -DCMAKE_C_FLAGS_RELWITHDEBINFO='-O2 -g1 -DNDEBUG'
cmake -S . -B build/asan "${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DPARLUNE_SANITIZE=ON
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
  (cd ui && npm test)
fi

if ! wait "$asan_build"; then
  cat "$asan_log"
  echo "The sanitizer tree did not build." >&2
  exit 1
fi
trap - EXIT
ASAN_OPTIONS=detect_leaks=0 run_ctest build/asan
