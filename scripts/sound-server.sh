#!/usr/bin/env bash
# Runs a private sound server in FOLDER until it is sent SIGTERM: a PulseAudio daemon, or PipeWire's
# pulse server (pipewire, wireplumber and pipewire-pulse under a D-Bus session of their own, without
# systemd). It starts with no devices; clients reach it at unix:FOLDER/pulse.sock (PulseAudio) or
# unix:FOLDER/pulse/native (PipeWire), and each program logs into FOLDER/<program>.log. The one way
# the test services (scripts/with-test-services.sh) and the tests' own servers
# (tests/support/sound_server.hpp) start a server.
# Usage: scripts/sound-server.sh pulseaudio|pipewire FOLDER
set -euo pipefail

kind=$1
folder=$2

case "$kind" in
  pulseaudio)
    HOME="$folder" XDG_RUNTIME_DIR="$folder" exec pulseaudio -n -F /dev/null --system=no \
      --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --log-target=stderr \
      --log-level=error -L "module-native-protocol-unix socket=$folder/pulse.sock" \
      2>"$folder/pulseaudio.log"
    ;;
  pipewire) ;;
  *)
    echo "usage: $0 pulseaudio|pipewire FOLDER" >&2
    exit 2
    ;;
esac

# No Bluetooth: its monitor starts logind's, which needs /run/systemd (a container or a bare root
# has none), and WirePlumber ends when that fails, leaving the devices unlinked.
mkdir -p "$folder/config/wireplumber/bluetooth.lua.d"
echo "bluez_monitor.enabled = false" >"$folder/config/wireplumber/bluetooth.lua.d/80-no-bluetooth.lua"

# Each program ends with this script, also when it is killed: the programs get SIGTERM from the
# kernel then. They are ended in the reverse order of their start, stopped ones too (a test may
# have stopped them).
pids=()
end_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -CONT "${pids[i]}" 2>/dev/null || true
    kill "${pids[i]}" 2>/dev/null || true
  done
  wait
}
trap end_all EXIT
trap 'exit 0' TERM INT
start() {
  env -u DISPLAY HOME="$folder" XDG_RUNTIME_DIR="$folder" XDG_CONFIG_HOME="$folder/config" \
    XDG_STATE_HOME="$folder/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/bus" \
    setpriv --pdeathsig TERM "$@" >"$folder/$1.log" 2>&1 &
  pids+=($!)
}
wait_for() {
  for _ in $(seq 250); do [ -S "$1" ] && return; sleep 0.02; done
}

start dbus-daemon --session --nofork --nopidfile --address="unix:path=$folder/bus"
wait_for "$folder/bus"
start pipewire
wait_for "$folder/pipewire-0"
start wireplumber
start pipewire-pulse
wait
