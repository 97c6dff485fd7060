#!/usr/bin/env bash
# Runs the front end's tests (`npm test` in ui/: every workspace's Vitest suites, and the browser
# tests where a workspace has them) and fails also when one ran no tests: each workspace whose test
# script runs Vitest must end with passed test files, each that runs `node --test` with passed
# tests and none failed. The output is kept in build/ui-test.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh

mkdir -p build
log=build/ui-test.log
(cd ui && npm test) 2>&1 | tee "$log"

# What each workspace's test script runs.
read -r wanted_vitest wanted_node < <(cd ui && node -e '
  const {workspaces} = require("./package.json");
  const scripts = workspaces.map((w) => require(`./${w}/package.json`).scripts?.test ?? "");
  const count = (word) => scripts.filter((s) => s.includes(word)).length;
  console.log(count("vitest"), count("node --test"));')
text=$(sed -r 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$log")
vitest=$(grep -cE '^ *Test Files +[1-9][0-9]* passed' <<<"$text" || true)
# node:test's summary: "# pass N" (TAP) or "ℹ pass N" (spec reporter).
node_passed=$(grep -cE '^(# |ℹ )pass [1-9]' <<<"$text" || true)
node_failed=$(grep -E '^(# |ℹ )fail [0-9]' <<<"$text" | grep -cvE 'fail 0$' || true)
if [ "$vitest" -lt "$wanted_vitest" ] || [ "$node_passed" -lt "$wanted_node" ] || [ "$node_failed" -gt 0 ]; then
  echo "test-ui.sh: $vitest of $wanted_vitest Vitest runs passed test files, $node_passed of $wanted_node" \
    "browser test runs passed tests ($node_failed with failures); see $log." >&2
  exit 1
fi
