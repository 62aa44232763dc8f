#!/bin/bash
# dos +b on a saved test DOS image, with the kernel module in the simulated
# host, reaches the guest: the kernel log shows the session's commands in
# their order, the virtual machine process attaches its devices, and the
# guest's first instructions mark DOS memory. Run as root in the isolation
# fixture with the system installed.
#   dos_boot_test.sh DOS_IMAGE BIOS_ROM
# Exit 77 (skipped) says where the session stops while a part it needs is
# not built yet.
set -u
image=$1 rom=$2
prefix=/opt/daxholm
hk=$prefix/bin/hostkernel
devroot=/var/daxholm/vxldev
t=$(mktemp -d /tmp/dosboot.XXXXXX)
export HOME=$t/home VEXAL_HOSTKERNEL_SOCKET=$t/hostkernel.sock
export DOS_LOG="1000:$t/dos.log" VEXAL_MEMIMG_UNLINK=off VEXAL_MEMIMG_DIR=$t/img
unset DISPLAY XVEXAL ONUNIX DOSCONFIG
klog=$t/kernel.log
dospid=
# dos gets a bounded time to end on SIGTERM, then SIGKILL: a monitor that
# does not end must not keep the test from ending.
stop_dos() {
  kill -TERM "$dospid" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$dospid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$dospid" 2>/dev/null && { echo "dos did not end on SIGTERM"; kill -KILL "$dospid"; }
  wait "$dospid" 2>/dev/null
}
cleanup() {
  [ -n "$dospid" ] && stop_dos
  "$hk" stop >/dev/null 2>&1
  rm -rf "$t"
}
trap cleanup EXIT
show() { echo "--- kernel log"; grep "Vexal" "$klog" | tail -20; echo "--- dos"; cat "$t/out"; tail -15 "$t/dos.log"; }
fail() { echo "FAIL: $*"; show; exit 1; }
stops_at() { echo "SKIP: the session stops at $*"; show; exit 77; }

# The installed DOS side and a configuration, as the installation leaves them.
mkdir -p /var/daxholm/dosroot/dos /var/daxholm/image/std/mono "$HOME/drive_c" "$HOME/.vexal" "$t/img"
touch /var/daxholm/dosroot/dos/command.com
cp "$image" /var/daxholm/image/std/mono/mono.img
cp "$rom" $prefix/bios.rom
{
  printf 'session=dos\nversion=500-1\nautoexecglobal=false\nautoexeclocal=false\n'
  printf 'configglobal=false\nconfiglocal=false\nmemory=4\npersonaldrive=c\nmouse=\ndisplaytype=mono\n'
  for l in a b c d e f g h i j k l m n o p q r s t u v w x y z; do
    case $l in
      c) echo "drive=c,unix,HOME/drive_c/,map_standard" ;;
      j) echo "drive=j,unix,/var/daxholm/dosroot,map_standard" ;;
      *) echo "drive=$l,none" ;;
    esac
  done
} > "$HOME/.vexal/dos.cfd"

# The host kernel with the module and the nodes an administrator makes.
"$hk" start --socket "$VEXAL_HOSTKERNEL_SOCKET" --log "$klog" >/dev/null || fail "no host kernel"
"$hk" insmod $prefix/lib/vexal/vxlmod.so _V_vexaldebug=1 || fail "module not loaded"
mkdir -p $devroot/vxlsys $devroot/vdsp $devroot/vkbd
for minor in 128 129 130 131; do "$hk" mknod $devroot/vxlsys/vxl$minor Vexal $minor 666; done
for n in 0 1 2 3; do "$hk" mknod $devroot/vdsp/vdsp$n vdsp $n 666; "$hk" mknod $devroot/vkbd/vkbd$n vkbd $n 666; done
"$hk" mknod $devroot/vxlsys/generic Vexal 7 666
"$hk" mknod $devroot/vcmos Vexal 4 666
"$hk" mknod $devroot/vclk Vexal 6 666
"$hk" mknod $devroot/zpip zpip 0 666 2>/dev/null || true

cd "$HOME/drive_c"
$prefix/bin/dos +b -x dir > "$t/out" 2>&1 &
dospid=$!

# Wait (bounded) for the guest's mark in the kept memory image, or for dos to end.
mark=
for _ in $(seq 300); do
  img=$(ls "$t"/img/dosmemimg.* 2>/dev/null | head -1)
  [ -n "$img" ] && mark=$(od -An -tx2 -j $((0x500)) -N 4 "$img" | tr -s ' ')
  [ "$mark" = " 5aa5 0070" ] && break
  kill -0 "$dospid" 2>/dev/null || break
  sleep 0.02
done

# Once START_VM came, the virtual machine process had attached its devices.
check_attaches() {
  echo "$commands" | grep -q "^START_VM " || return 0
  grep -q "setting int13 flop" "$t/dos.log" || fail "the virtual machine process attached no devices"
}

# The kernel's view: each command in this order, from the right process.
commands=$(sed -n 's/.*_V_vm86: \([A-Z_0-9]*\) from pid \([0-9]*\).*/\1 \2/p' "$klog")
order="MAKEVMSVR MAP_MEMIMG PREPVMPROC MAKEVMPROC START_VM DOSSVR_READY"
server=$(echo "$commands" | awk '$1 == "MAKEVMSVR" {print $2; exit}')
last=0
for c in $order; do
  line=$(echo "$commands" | grep -n "^$c " | head -1)
  [ -n "$line" ] || {
    # dos ended before the command: skipped when a part of the system it needs
    # is not there yet (a command the module answers with EINVAL), a failure
    # otherwise, also at the display and keyboard nodes.
    if ! kill -0 "$dospid" 2>/dev/null; then
      check_attaches
      last_line=$(tail -1 "$t/out")
      echo "$last_line" | grep -Eq '\(error 22\)' &&
        stops_at "$c, after: $last_line"
      fail "dos ended before $c"
    fi
    fail "$c never issued"
  }
  n=${line%%:*}
  [ "$n" -gt "$last" ] || fail "$c out of order"
  last=$n
  pid=$(echo "$line" | cut -d' ' -f2)
  case $c in
    PREPVMPROC|MAKEVMPROC|START_VM) [ "$pid" != "$server" ] || fail "$c from the monitor, not its child" ;;
    *) [ "$pid" = "$server" ] || fail "$c from pid $pid, not the monitor $server" ;;
  esac
done
check_attaches
[ "$mark" = " 5aa5 0070" ] || fail "the guest did not run (mark '$mark')"
echo PASS
