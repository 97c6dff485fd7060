#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native tests (plain and
# with address and undefined-behaviour sanitizers), the front end's tests and the browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$jobs"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPARLUNE_SANITIZE=ON
cmake --build build/asan -j "$jobs"

run_ctest() {
  scripts/with-test-services.sh xvfb-run -a -s '-screen 0 1280x1024x24' \
    ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 300
}
run_ctest build/release
ASAN_OPTIONS=detect_leaks=0 run_ctest build/asan

if [ -f ui/package.json ]; then
  (cd ui && npm test)
fi
