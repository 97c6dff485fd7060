#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native tests (plain and
# with address and undefined-behaviour sanitizers), the front end's tests and the browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The include graph between the native modules: no cycle, no arrow from a lower layer to a higher
# one, CMake dependencies that match the includes; checked before the builds, so it fails at once.
python3 scripts/check-include-graph.py

jobs=$(nproc)
# Line tables only (-g1): enough for backtraces, and the build is a good deal faster. The tests and
# warnings as errors are switched on explicitly, as scripts/run.sh builds the same tree without them.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLUNE_BUILD_TESTS=ON -DPARLUNE_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='-O2 -g1 -DNDEBUG' -DCMAKE_C_FLAGS_RELWITHDEBINFO='-O2 -g1 -DNDEBUG'
cmake --build build/release -j "$jobs"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPARLUNE_SANITIZE=ON -DPARLUNE_BUILD_TESTS=ON -DPARLUNE_WERROR=ON
cmake --build build/asan -j "$jobs"

run_ctest() {
  scripts/with-test-services.sh xvfb-run -a -s '-screen 0 1280x1024x24' \
    ctest --test-dir "$1" --no-tests=error --output-on-failure -j "$jobs" --timeout 300
}
run_ctest build/release
ASAN_OPTIONS=detect_leaks=0 run_ctest build/asan

if [ -f ui/package.json ]; then
  (cd ui && npm test)
fi
