#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libboost-dev libssl-dev
  nlohmann-json3-dev libicu-dev libsodium-dev libqrcodegencpp-dev
  ffmpeg libvips-dev iproute2 util-linux
  # Tests write pictures with zlib and colour profiles with Little CMS.
  zlib1g-dev liblcms2-dev
  librsvg2-bin zbar-tools unzip
  fonts-dejavu-core fonts-inter
  openssl minisign
  libglib2.0-dev
  chromium
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # The desktop window's tests: a virtual display, a window manager that
  # gives focus, a session bus, input and screenshots.
  xvfb xauth openbox dbus-daemon dbus-x11 xdotool x11-utils imagemagick
)

# Benchmarks also compare against nginx, driven by wrk. The program and the
# tests never need them, so only `install-deps.sh --bench` installs them.
if [ "${1:-}" = "--bench" ]; then
  packages+=(nginx wrk curl)
fi
# The sanitizer run (scripts/test-sanitizers.sh) builds with clang.
if [ "${1:-}" = "--sanitizers" ]; then
  packages+=(clang)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

install_npm_packages() {
  # The browser tests and the channel's tools come from npm (package-lock.json
  # pins them); the browser itself is Debian's chromium, never a download.
  local root
  root=$(cd "$(dirname "$0")/.." && pwd)
  if [ ! -d "$root/node_modules" ] || [ "$root/package-lock.json" -nt "$root/node_modules/.package-lock.json" ]; then
    echo "Installing the npm packages of the tests"
    (cd "$root" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
}

if [ "${#missing[@]}" -eq 0 ]; then
  install_npm_packages
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_npm_packages
