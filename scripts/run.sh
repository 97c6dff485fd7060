#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/node-env.sh
source scripts/build-trees.sh
configure_release_tree
cmake --build build/release -j "$(nproc)" --target velmora-parlune
exec build/release/src/main/velmora-parlune "$@"
