#!/usr/bin/env bash
# Applies the house formatting to the whole tree: clang-format to the native sources, prettier to
# the front end. scripts/check.sh checks the same.
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files -z -- "*.cpp" "*.hpp" "*.h" | xargs -0 clang-format -i
(cd ui && npx --no-install prettier --write --log-level warn .)
