#!/usr/bin/env bash
# Installs what building, running and testing need: Debian packages (only those missing) and the
# front end's npm packages from the lock file. Quick when everything is there already.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git lld python3 clang-format
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libsodium-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libx11-dev libxext-dev libxdamage-dev libsecret-1-dev libpulse-dev libspeexdsp-dev libsoxr-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool dbus dbus-x11 gnome-keyring libsecret-tools
  pulseaudio pulseaudio-utils espeak-ng sox minisign openssl
  chromium imagemagick
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
# Node.js and npm may come from another packaging of Node; install Debian's only when absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.parlune-lock
  if ! cmp -s ui/package-lock.json "$stamp" 2>/dev/null; then
    (cd ui && npm ci --no-audit --no-fund)
    cp ui/package-lock.json "$stamp"
  fi
fi
