#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLUNE_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)" --target velmora-parlune
exec build/release/src/main/velmora-parlune "$@"
