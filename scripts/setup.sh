#!/usr/bin/env bash
# Installs every package the build and the tests need, on Debian 12, as root.
# Safe to run again: it only adds what is missing.
set -euo pipefail

packages=(
  build-essential cmake gcc-multilib g++-multilib nasm
  googletest
  clang libclang-rt-14-dev
  libncurses-dev:i386 ncurses-bin ncurses-base
  libvterm-dev:i386 tmux
  libunicorn-dev:i386
  zlib1g-dev:i386
  mingw-w64
  python3 python3-pytest python3-sysv-ipc
  util-linux mount procps file iproute2 socat
  locales tzdata
  dos2unix mtools dosfstools fdisk xorriso e2fsprogs
  dosbox bc
  libmotif-dev:i386 libxpm-dev:i386 libxt-dev:i386 libxext-dev:i386 libx11-dev:i386
  xvfb xdotool imagemagick x11-apps xfonts-base xfonts-75dpi xfonts-100dpi
  alsa-oss:i386 libasound2:i386 sox
)

if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: run as root" >&2
  exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  stamp_needs_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ -n "${stamp_needs_update:-}" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
