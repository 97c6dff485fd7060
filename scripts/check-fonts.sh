#!/usr/bin/env bash
# Checks that an installed font covers each interface language of the page (APP_LOCALES in
# ui/app/src/i18n/locales.ts), as fontconfig, which the web view draws its text with, finds them:
# a language without one is drawn as boxes. Lists the languages no font covers and exits 1.
set -euo pipefail
cd "$(dirname "$0")/.."

codes=$(sed -n "s/^export const APP_LOCALES = \[\(.*\)\] as const;$/\1/p" ui/app/src/i18n/locales.ts |
  tr -d "'" | tr ',' ' ')
if [ -z "${codes// /}" ]; then
  echo "check-fonts.sh: no interface languages found in ui/app/src/i18n/locales.ts" >&2
  exit 1
fi
uncovered=()
for code in $codes; do
  [ -n "$(fc-list ":lang=$code" family)" ] || uncovered+=("$code")
done
if ((${#uncovered[@]})); then
  echo "check-fonts.sh: no installed font covers the interface languages: ${uncovered[*]}" \
    "(scripts/install-deps.sh installs those that do)" >&2
  exit 1
fi
