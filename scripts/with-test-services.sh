#!/usr/bin/env bash
# Runs a command with the local peers the tests talk to: a private D-Bus session with an
# unlocked keyring (Secret Service) and a PulseAudio daemon on a private socket with two null
# sinks: "spk" (the default output) and "mic_feed", whose monitor, remapped to mono, is the default
# source "mic" (the tests' microphone, fed by playing into "mic_feed").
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
cleanup() {
  [ -n "${pulse_pid:-}" ] && kill "$pulse_pid" 2>/dev/null || true
  [ -n "${reader_pid:-}" ] && kill "$reader_pid" 2>/dev/null || true
  [ -n "${mic_reader_pid:-}" ] && kill "$mic_reader_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

mkdir -p "$runtime/keyring-home"
echo -n parlune-test | HOME="$runtime/keyring-home" XDG_DATA_HOME="$runtime/keyring-home" \
  gnome-keyring-daemon --unlock --components=secrets >/dev/null

HOME="$runtime" XDG_RUNTIME_DIR="$runtime" pulseaudio -n -F /dev/null --system=no --daemonize=no \
  --exit-idle-time=-1 --disallow-exit --use-pid-file=no --log-target=stderr --log-level=error \
  -L "module-native-protocol-unix socket=$runtime/pulse.sock" \
  -L 'module-null-sink sink_name=spk rate=48000 sink_properties=device.description=Speakers' \
  -L 'module-null-sink sink_name=mic_feed rate=48000 sink_properties=device.description=Microphone-feed' \
  -L 'module-remap-source source_name=mic master=mic_feed.monitor channels=1 source_properties=device.description=Microphone' \
  2>"$runtime/pulse.log" &
pulse_pid=$!
export PULSE_SERVER="unix:$runtime/pulse.sock"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl set-default-sink spk
pactl set-default-source mic
# An idle null sink sleeps before new streams flow; one low-latency reader on each keeps it awake.
parec --latency-msec=10 -d spk.monitor >/dev/null 2>&1 &
reader_pid=$!
parec --latency-msec=10 -d mic_feed.monitor >/dev/null 2>&1 &
mic_reader_pid=$!

"$@"
