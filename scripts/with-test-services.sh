#!/usr/bin/env bash
# Runs a command with the local peers the tests talk to: a private D-Bus session with an
# unlocked keyring (Secret Service) and two sound servers on private sockets, a PulseAudio daemon
# and PipeWire's pulse server, each started by scripts/sound-server.sh. Each has two null sinks:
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

sound_server=$(dirname "$0")/sound-server.sh
"$sound_server" pulseaudio "$runtime" &
pids+=($!)
pulse_server="unix:$runtime/pulse.sock"
export PULSE_SERVER="$pulse_server"
wait_for_server
set_up_devices

if command -v pipewire-pulse >/dev/null && command -v wireplumber >/dev/null; then
  mkdir -m 700 "$runtime/pipewire"
  "$sound_server" pipewire "$runtime/pipewire" &
  pids+=($!)
  export PARLUNE_PIPEWIRE_SERVER="unix:$runtime/pipewire/pulse/native"
  export PULSE_SERVER="$PARLUNE_PIPEWIRE_SERVER"
  wait_for_server
  set_up_devices
  export PULSE_SERVER="$pulse_server"
fi
if [ "${PARLUNE_SOUND_SERVER:-}" = pipewire ]; then
  export PULSE_SERVER="${PARLUNE_PIPEWIRE_SERVER:?PipeWire is not installed}"
fi

"$@"
