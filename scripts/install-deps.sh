#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; only those that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libcairo2-dev libfreetype-dev libcli11-dev
  fonts-dejavu-core
  libx11-dev libxcb1-dev libxtst-dev libxi-dev x11-xkb-utils xkb-data
  strace xvfb xauth xdotool xclip openbox sxhkd
  x11-utils wmctrl xfwm4 dbus-x11
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
