#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Warnings stay warnings here, also in a tree the test command configured.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLUNE_BUILD_TESTS=OFF -DPARLUNE_WERROR=OFF
cmake --build build/release -j "$(nproc)" --target velmora-parlune
exec build/release/src/main/velmora-parlune "$@"
