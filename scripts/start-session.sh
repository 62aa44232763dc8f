#!/usr/bin/env bash
# Starts a session on the installed system: the simulated host kernel with the
# kernel module loaded and its device nodes made (as an administrator would
# load a module), the demo guest put in place when the machine holds no DOS
# installation, a first configuration for the user when there is none; then
# `dos` in this terminal. The host kernel stops when the session ends, and
# dos's status is this script's.
#   start-session.sh [dos arguments...]
set -uo pipefail
prefix=/opt/daxholm
hostkernel=$prefix/bin/hostkernel
devroot=/var/daxholm/vxldev
dosroot=/var/daxholm/dosroot
demo_mark=$dosroot/.demo_guest

# The demo guest (a saved memory image for the monochrome screen, not a DOS
# system) where the monitor looks for one, with a stand-in shell file so that
# the installation check passes; never over a DOS installation.
if [ ! -e "$dosroot/dos/command.com" ]; then
  mkdir -p "$dosroot/dos"
  echo "The vexal demo guest is installed here; this is not DOS." > "$dosroot/dos/command.com"
  touch "$demo_mark"
fi
if [ -e "$demo_mark" ]; then
  mkdir -p /var/daxholm/image/std/mono
  cp "$prefix/demo/demo.img" /var/daxholm/image/std/mono/mono.img
  [ -e "$prefix/bios.rom" ] || cp "$prefix/demo/bios.rom" "$prefix/bios.rom"
fi

# A first configuration: C: the user's drive directory, J: the shared DOS
# directory, the monochrome screen.
config=$HOME/.vexal/dos.cfd
if [ ! -e "$config" ]; then
  mkdir -p "$HOME/.vexal" "$HOME/drive_c"
  {
    printf 'session=dos\nversion=500-1\nautoexecglobal=false\nautoexeclocal=false\n'
    printf 'configglobal=false\nconfiglocal=false\nmemory=4\npersonaldrive=c\nmouse=\ndisplaytype=mono\n'
    for l in a b c d e f g h i j k l m n o p q r s t u v w x y z; do
      case $l in
        c) echo "drive=c,unix,HOME/drive_c/,map_standard" ;;
        j) echo "drive=j,unix,$dosroot,map_standard" ;;
        *) echo "drive=$l,none" ;;
      esac
    done
  } > "$config"
fi

"$hostkernel" stop >/dev/null 2>&1 || true
"$hostkernel" start >/dev/null || exit 1
trap '"$hostkernel" stop >/dev/null 2>&1' EXIT
"$hostkernel" insmod "$prefix/lib/vexal/vxlmod.so" || exit 1
mkdir -p "$devroot/vxlsys" "$devroot/vdsp" "$devroot/vkbd"
for minor in $(seq 128 160); do
  "$hostkernel" mknod "$devroot/vxlsys/vxl$minor" Vexal "$minor" 666
done
"$hostkernel" mknod "$devroot/vxlsys/generic" Vexal 7 666
"$hostkernel" mknod "$devroot/vcmos" Vexal 4 666
"$hostkernel" mknod "$devroot/vclk" Vexal 6 666
for n in $(seq 0 31); do
  "$hostkernel" mknod "$devroot/vdsp/vdsp$n" vdsp "$n" 666
  "$hostkernel" mknod "$devroot/vkbd/vkbd$n" vkbd "$n" 666
done
# The serial ports (minors 0 and 1) and the expanded-memory boards (minor 64 + board number).
mkdir -p "$devroot/vpi" "$devroot/ems"
"$hostkernel" mknod "$devroot/vpi/vcom1" Vexal 0 666
"$hostkernel" mknod "$devroot/vpi/vcom2" Vexal 1 666
for n in $(seq 0 63); do
  "$hostkernel" mknod "$devroot/ems/ems$n" Vexal $((64 + n)) 666
done
# The host kernel's packet device, which the monitor opens as "$devroot/zpip".
"$hostkernel" mknod "$devroot/zpip" zpip 0 666

cd "$HOME/drive_c" 2>/dev/null || cd "$HOME"
"$prefix/bin/dos" "$@"
