#!/usr/bin/env bash
# The house rules, checked: the include graph between the native modules, the native formatting
# (clang-format), the front end's formatting (prettier), lint (eslint) and types (tsc).
# `--no-format` leaves out the two formatting checks. Runs every check, then fails if one failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh

format=1
[ "${1-}" = "--no-format" ] && format=0
failed=()
run() {
  local name=$1
  shift
  "$@" || failed+=("$name")
}

run "include graph" python3 scripts/check-include-graph.py
if ((format)); then
  run "clang-format" bash -c 'git ls-files -z -- "*.cpp" "*.hpp" "*.h" | xargs -0 clang-format --dry-run --Werror'
  run "prettier" bash -c 'cd ui && npx --no-install prettier --check --log-level warn .'
fi
run "eslint" bash -c 'cd ui && npx --no-install eslint --max-warnings 0 .'
run "tsc" bash -c 'cd ui && for project in app kit auth-forms; do npx --no-install tsc --noEmit -p "$project" || exit 1; done'

if ((${#failed[@]})); then
  echo "check.sh: failed: ${failed[*]}" >&2
  exit 1
fi
