#!/usr/bin/env bash
# Runs a command with the local peers the tests talk to: a private D-Bus session with an
# unlocked keyring (Secret Service) and two sound servers on private sockets, a PulseAudio daemon
# and PipeWire's pulse server (pipewire, wireplumber and pipewire-pulse in a runtime folder of
# their own, under a D-Bus session of their own, without systemd). Each has two null sinks:
# "spk" (the default output) and "mic_feed", whose monitor, remapped to mono, is the default
# source "mic" (the tests' microphone, fed by playing into "mic_feed").
# PULSE_SERVER names the PulseAudio daemon and PARLUNE_PIPEWIRE_SERVER PipeWire's (unset when
# PipeWire is not installed); with PARLUNE_SOUND_SERVER=pipewire, PULSE_SERVER names PipeWire's.
# Usage: scripts/with-test-services.sh COMMAND [ARGS...]
set -euo pipefail

if [ -z "${PARLUNE_TEST_SERVICES:-}" ]; then
  export PARLUNE_TEST_SERVICES=1
  exec dbus-run-session -- "$0" "$@"
fi

# No window under test talks to an accessibility bus: without this, GTK asks the session bus for
# one at start-up, and on a loaded machine that question can hold a start for its whole time-out.
export NO_AT_BRIDGE=1

runtime=$(mktemp -d /tmp/parlune-test-services.XXXXXX)
chmod 700 "$runtime"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$runtime"
}
trap cleanup EXIT

mkdir -p "$runtime/keyring-home"
echo -n parlune-test | HOME="$runtime/keyring-home" XDG_DATA_HOME="$runtime/keyring-home" \
  gnome-keyring-daemon --unlock --components=secrets >/dev/null

wait_for_server() {
  for _ in $(seq 200); do pactl info >/dev/null 2>&1 && return; sleep 0.05; done
  echo "the sound server at $PULSE_SERVER did not start" >&2
  exit 1
}

# PipeWire's pulse server answers "Not supported" for a sink or source it has just loaded until
# that device is linked: ask again for up to 5 s.
set_default() {
  for _ in $(seq 100); do pactl "$@" 2>/dev/null && return; sleep 0.05; done
  pactl "$@"
}

# The devices of the server in PULSE_SERVER. An idle null sink sleeps before new streams flow;
# one low-latency reader on each keeps it awake.
set_up_devices() {
  pactl load-module module-null-sink sink_name=spk rate=48000 \
    sink_properties=device.description=Speakers >/dev/null
  pactl load-module module-null-sink sink_name=mic_feed rate=48000 \
    sink_properties=device.description=Microphone-feed >/dev/null
  pactl load-module module-remap-source source_name=mic master=mic_feed.monitor channels=1 \
    source_properties=device.description=Microphone >/dev/null
  set_default set-default-sink spk
  set_default set-default-source mic
  parec --latency-msec=10 -d spk.monitor >/dev/null 2>&1 &
  pids+=($!)
  parec --latency-msec=10 -d mic_feed.monitor >/dev/null 2>&1 &
  pids+=($!)
}

HOME="$runtime" XDG_RUNTIME_DIR="$runtime" pulseaudio -n -F /dev/null --system=no --daemonize=no \
  --exit-idle-time=-1 --disallow-exit --use-pid-file=no --log-target=stderr --log-level=error \
  -L "module-native-protocol-unix socket=$runtime/pulse.sock" 2>"$runtime/pulse.log" &
pids+=($!)
pulse_server="unix:$runtime/pulse.sock"
export PULSE_SERVER="$pulse_server"
wait_for_server
set_up_devices

if command -v pipewire-pulse >/dev/null && command -v wireplumber >/dev/null; then
  pipewire="$runtime/pipewire"
  mkdir -m 700 "$pipewire"
  # No Bluetooth: its monitor starts logind's, which needs /run/systemd (a container or a bare root
  # has none), and WirePlumber ends when that fails, leaving the devices unlinked.
  mkdir -p "$pipewire/config/wireplumber/bluetooth.lua.d"
  echo "bluez_monitor.enabled = false" >"$pipewire/config/wireplumber/bluetooth.lua.d/80-no-bluetooth.lua"
  in_pipewire=(env -u DISPLAY HOME="$pipewire" XDG_RUNTIME_DIR="$pipewire"
    XDG_CONFIG_HOME="$pipewire/config" XDG_STATE_HOME="$pipewire/state"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$pipewire/bus")
  "${in_pipewire[@]}" dbus-daemon --session --nofork --nopidfile \
    --address="unix:path=$pipewire/bus" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$pipewire/bus" ] && break; sleep 0.02; done
  "${in_pipewire[@]}" pipewire >"$pipewire/pipewire.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$pipewire/pipewire-0" ] && break; sleep 0.02; done
  "${in_pipewire[@]}" wireplumber >"$pipewire/wireplumber.log" 2>&1 &
  pids+=($!)
  "${in_pipewire[@]}" pipewire-pulse >"$pipewire/pipewire-pulse.log" 2>&1 &
  pids+=($!)
  export PARLUNE_PIPEWIRE_SERVER="unix:$pipewire/pulse/native"
  export PULSE_SERVER="$PARLUNE_PIPEWIRE_SERVER"
  wait_for_server
  set_up_devices
  export PULSE_SERVER="$pulse_server"
fi
if [ "${PARLUNE_SOUND_SERVER:-}" = pipewire ]; then
  export PULSE_SERVER="${PARLUNE_PIPEWIRE_SERVER:?PipeWire is not installed}"
fi

"$@"
