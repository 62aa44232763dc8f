#!/bin/bash
# dos +b on a saved test DOS image, with the kernel module in the simulated
# host, reaches the guest: the kernel log shows the session's commands in
# their order, the virtual machine process attaches its devices between
# MAKEVMPROC and START_VM, and the guest's first instructions mark DOS
# memory. The session runs as a plain user through a set-uid dos, so only
# the processes bound to the session (the monitor and its forked virtual
# machine process) get through the module's checks. Run as root in the
# isolation fixture with the system installed.
#   dos_boot_test.sh DOS_IMAGE BIOS_ROM
set -u
image=$1 rom=$2
. "$(dirname "$0")/session_fixture.sh"
session_scratch dosboot 1000
show() { echo "--- kernel log"; grep "Vexal" "$klog" | tail -20; echo "--- dos"; cat "$t/out"; tail -15 "$t/dos.log"; }
fail() { echo "FAIL: $*"; show; exit 1; }

install_dos_side "$rom"
cp "$image" /var/daxholm/image/std/mono/mono.img
as_installed_user 1000
start_host_kernel

cd "$HOME/drive_c"
$as_user $prefix/bin/dos +b -x dir > "$t/out" 2>&1 &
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

# The kernel's view of the attaches: between MAKEVMPROC and START_VM the
# virtual machine process attached the clock and read and wrote the CMOS
# (floppies, memory size), each request answered 0, none from another process.
check_attaches() {
  local vm attaches want
  vm=$(echo "$commands" | awk '$1 == "MAKEVMPROC" {print $2; exit}')
  attaches=$(sed -n '/_V_vm86: MAKEVMPROC from/,/_V_vm86: START_VM from/p' "$klog" | grep "Vexal: node ")
  for want in "vclk request 0x4d01" "vcmos request 0x4d09" "vcmos request 0x4d08"; do
    echo "$attaches" | grep -q "node $want from pid $vm answers 0" ||
      fail "no '$want' from the virtual machine process $vm before START_VM"
  done
  echo "$attaches" | grep -v "from pid $vm answers 0\$" | grep -q . &&
    fail "attaches not from the virtual machine process or refused: $(echo "$attaches" | grep -v "from pid $vm answers 0")"
  return 0
}

# The kernel's view: each command in this order, from the right process.
commands=$(sed -n 's/.*_V_vm86: \([A-Z_0-9]*\) from pid \([0-9]*\).*/\1 \2/p' "$klog")
order="MAKEVMSVR MAP_MEMIMG PREPVMPROC MAKEVMPROC START_VM DOSSVR_READY"
server=$(echo "$commands" | awk '$1 == "MAKEVMSVR" {print $2; exit}')
last=0
for c in $order; do
  line=$(echo "$commands" | grep -n "^$c " | head -1)
  [ -n "$line" ] || {
    kill -0 "$dospid" 2>/dev/null && fail "$c never issued"
    fail "dos ended before $c, after: $(tail -1 "$t/out")"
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
