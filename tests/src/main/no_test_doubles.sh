#!/usr/bin/env bash
# Fails when the executable defines a symbol of a test double: one that a testing library defines
# and no product library does (the headless shell defines the shell's entry points, as each
# backend does); or one of the test code of a library it is built on (REFUSED_NAMESPACES).
# Usage: no_test_doubles.sh <executable> <testing library>... -- <product library>...
set -euo pipefail
# Beast's test stream, which its all-in-one source file compiles.
REFUSED_NAMESPACES=(boost::beast::test::)
executable=$1
shift
testing=()
while [ "$1" != "--" ]; do
  testing+=("$1")
  shift
done
shift
# The strong definitions of the libraries' members: a linked program holds each at most once.
strong() { nm --defined-only --extern-only --format=posix "$@" | awk '$2 ~ /^[TDBR]$/ { print $1 }' | sort -u; }
doubles=$(comm -23 <(strong "${testing[@]}") <(strong "$@"))
shipped=$(nm --defined-only --format=posix "$executable" | awk '{ print $1 }' | sort -u)
found=$(comm -12 <(echo "$doubles") <(echo "$shipped"))
status=0
if [ -n "$found" ]; then
  echo "$executable holds $(wc -l <<<"$found") symbols of the test doubles:" >&2
  c++filt <<<"$found" >&2
  status=1
else
  echo "$executable holds none of the $(wc -l <<<"$doubles") symbols of the test doubles"
fi
for namespace in "${REFUSED_NAMESPACES[@]}"; do
  refused=$(c++filt <<<"$shipped" | grep -F -- "$namespace" || true)
  if [ -n "$refused" ]; then
    echo "$executable holds $(wc -l <<<"$refused") symbols of ${namespace%::}:" >&2
    echo "$refused" >&2
    status=1
  else
    echo "$executable holds no symbol of ${namespace%::}"
  fi
done
exit $status
