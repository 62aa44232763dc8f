#!/usr/bin/env bash
# Sets up the machine, builds and installs the system into its fixed paths,
# starts the simulated host kernel with the kernel module loaded and its device
# nodes made (as an administrator would load a module), then runs `dos`.
#   run.sh [dos arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
cmake --install "$root/build" >/dev/null

prefix=/opt/daxholm
hostkernel=$prefix/bin/hostkernel
devroot=/var/daxholm/vxldev

"$hostkernel" stop >/dev/null 2>&1 || true
"$hostkernel" start >/dev/null
"$hostkernel" insmod "$prefix/lib/vexal/vxlmod.so"
mkdir -p "$devroot/vxlsys"
for minor in $(seq 128 160); do
  "$hostkernel" mknod "$devroot/vxlsys/vxl$minor" Vexal "$minor" 666
done
"$hostkernel" mknod "$devroot/vxlsys/generic" Vexal 7 666
mkdir -p "$devroot/vdsp" "$devroot/vkbd"
for n in $(seq 0 31); do
  "$hostkernel" mknod "$devroot/vdsp/vdsp$n" vdsp "$n" 666
  "$hostkernel" mknod "$devroot/vkbd/vkbd$n" vkbd "$n" 666
done
# The host kernel's packet device, which the monitor opens as "$devroot/zpip".
"$hostkernel" mknod "$devroot/zpip" zpip 0 666

exec "$prefix/bin/dos" "$@"
