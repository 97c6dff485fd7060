#!/bin/sh
# Runs first_paint over the bare window and the variants of the application in one series:
# every round runs each of them once, in an order that turns by one each round, so that the
# machine's load falls on all alike; round 0 warms the system's file cache and is not counted.
# Each run has its own X server, session bus, home and no network, pinned to CPUS; the watcher
# sits on WATCH_CPU. With "fresh" every run starts from an empty home (a first start); with
# "warm" each variant keeps one home across the rounds (a later start).
#
# usage: series.sh OUT ROUNDS fresh|warm LABEL=EXE[,NAME=VALUE...]...
#   e.g. series.sh /tmp/fp 6 fresh probe=/tmp/probe/probe \
#          gpu=build/release/src/main/velmora-parlune,WEBKIT_SKIA_ENABLE_CPU_RENDERING=0
# environment: FIRST_PAINT (the launcher, default next to this script or on PATH),
#   CPUS (default 6,7), WATCH_CPU (default 5), WATCH_S (default 18), PSS_AT_S (default 15)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1; rounds=$2; cache=$3; shift 3
[ "$cache" = fresh ] || [ "$cache" = warm ] || { echo "cache: fresh or warm" >&2; exit 2; }
launcher=${FIRST_PAINT:-$(command -v first_paint || echo "$here/first_paint")}
cpus=${CPUS:-6,7}; watch_cpu=${WATCH_CPU:-5}; watch_s=${WATCH_S:-18}; pss_at=${PSS_AT_S:-15}
mkdir -p "$out/homes" "$out/shots"
results="$out/results.txt"

run_one() {  # run_one VARIANT, in round $round
  label=${1%%=*}; rest=${1#*=}
  exe=${rest%%,*}; envs=""
  [ "$rest" = "$exe" ] || envs=$(echo "${rest#*,}" | tr ',' ' ')
  if [ "$cache" = fresh ]; then home=$(mktemp -d "$out/homes/$label-XXXXXX"); else home="$out/homes/$label"; fi
  mkdir -p "$home/run"; chmod 700 "$home/run"
  set --
  for e in $envs; do set -- "$@" --env "$e"; done
  HOME="$home" XDG_RUNTIME_DIR="$home/run" taskset -c "$cpus" unshare -n dbus-run-session -- \
    "$launcher" --exe "$exe" --home "$home" --label "$label" --watch-cpu "$watch_cpu" \
    --watch-s "$watch_s" --pss-at "$pss_at" --shot "$out/shots/$label-$cache-$round.ppm" "$@" 2>/dev/null |
    grep -E '^(RESULT|PROCESS) ' | sed "s/\$/ round=$round cache=$cache/" >>"$results" || true
  [ "$cache" = warm ] || rm -rf "$home"
}

round=0
while [ "$round" -le "$rounds" ]; do
  count=$#; turn=$((round % count)); i=0
  for variant in "$@"; do   # the order turns: this round starts at variant number "turn"
    [ "$i" -ge "$turn" ] && run_one "$variant"; i=$((i + 1))
  done
  i=0
  for variant in "$@"; do
    [ "$i" -lt "$turn" ] && run_one "$variant"; i=$((i + 1))
  done
  round=$((round + 1))
done
python3 "$here/stats.py" "$results"
