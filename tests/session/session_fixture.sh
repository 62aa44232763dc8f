# Shared set-up of the session tests, sourced by them: a scratch directory,
# the installed DOS side and a user configuration as the installation leaves
# them, and a host kernel of the test's own with the module and its nodes.
# The sourcing script defines fail() and sets $t before calling these.
prefix=/opt/daxholm
hk=$prefix/bin/hostkernel
devroot=/var/daxholm/vxldev

# session_env LOGFLAGS: the environment every session of the test sees.
session_env() {
  export HOME=$t/home VEXAL_HOSTKERNEL_SOCKET=$t/hostkernel.sock
  export DOS_LOG="$1:$t/dos.log" VEXAL_MEMIMG_UNLINK=off VEXAL_MEMIMG_DIR=$t/img
  unset DISPLAY XVEXAL ONUNIX DOSCONFIG VEXAL_DISABLE_RESTART
  klog=$t/kernel.log
}

# session_scratch NAME LOGFLAGS: the scratch directory $t (/tmp/NAME.*), the
# environment of session_env, and at exit the clean-up of a dos still running
# ($dospid), of the host kernel and of $t.
session_scratch() {
  t=$(mktemp -d "/tmp/$1.XXXXXX")
  session_env "$2"
  dospid=
  trap session_cleanup EXIT
}
session_cleanup() {
  # dos gets a bounded time to end on SIGTERM, then SIGKILL: a monitor that
  # does not end must not keep the test from ending.
  if [ -n "$dospid" ] && kill -TERM "$dospid" 2>/dev/null; then
    for _ in $(seq 100); do kill -0 "$dospid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$dospid" 2>/dev/null && { echo "dos did not end on SIGTERM"; kill -KILL "$dospid"; }
    wait "$dospid" 2>/dev/null
  fi
  "$hk" stop >/dev/null 2>&1
  rm -rf "$t"
}

# install_dos_side BIOS_ROM: the shared DOS directory, the ROM and a mono
# session configuration with C: in the user's home and J: the DOS directory.
install_dos_side() {
  mkdir -p /var/daxholm/dosroot/dos /var/daxholm/image/std/mono "$HOME/drive_c" "$HOME/.vexal" "$t/img"
  touch /var/daxholm/dosroot/dos/command.com
  cp "$1" $prefix/bios.rom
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
}

# start_b_session IMAGE [OPTION...]: dos +b with the options on a test DOS
# image (as the mono screen's saved DOS image), from the personal drive; its
# output in $t/out, its pid in $dospid. Call after install_dos_side and
# start_host_kernel.
start_b_session() {
  cp "$1" /var/daxholm/image/std/mono/mono.img
  shift
  cd "$HOME/drive_c" || fail "no personal drive"
  $prefix/bin/dos +b "$@" -x dir > "$t/out" 2>&1 &
  dospid=$!
}

# guest_mark: the words at 0x500 and 0x502 of the session's kept memory
# image, where the test images note their step and a result.
guest_mark() {
  local img
  img=$(ls "$t"/img/dosmemimg.* 2>/dev/null | head -1)
  [ -n "$img" ] && od -An -tx2 -j $((0x500)) -N 4 "$img" | tr -s ' '
}
# wait_guest_mark: guest_mark once the guest noted its end (0x50C0) or a
# failed step (0xBADx), or dos ended, or 10 seconds passed.
wait_guest_mark() {
  for _ in $(seq 500); do
    case "$(guest_mark)" in " 50c0 "*|" bad"*) break ;; esac
    kill -0 "$dospid" 2>/dev/null || break
    sleep 0.02
  done
  guest_mark
}

# as_installed_user UID: sessions run as that user through the installed
# dos made set-uid root, as an administrator installs it. A set-id dos takes
# the host kernel's socket from no variable, so the host kernel serves the
# default socket, on a /run of the test's own (isolated runs only). Call
# after session_env, before start_host_kernel; run dos with $as_user.
as_installed_user() {
  [ -n "${VEXAL_ISOLATED:-}" ] || fail "not isolated: /run would be the host's"
  mount -t tmpfs tmpfs /run || fail "no private /run"
  export VEXAL_HOSTKERNEL_SOCKET=/run/vexal-hostkernel.sock
  chmod 4755 $prefix/bin/dos
  chown -R "$1:$1" "$t"
  chmod 755 "$t"
  as_user="setpriv --reuid $1 --regid $1 --clear-groups"
}

# start_host_kernel [DEBUG [PARAM=VALUE...]]: the host kernel with the module
# (debug log on unless DEBUG is 0, so the kernel log shows each command; the
# other module parameters as given) and the nodes an administrator makes.
start_host_kernel() {
  "$hk" start --socket "$VEXAL_HOSTKERNEL_SOCKET" --log "$klog" >/dev/null || fail "no host kernel"
  "$hk" insmod $prefix/lib/vexal/vxlmod.so _V_vexaldebug="${1:-1}" "${@:2}" || fail "module not loaded"
  mkdir -p $devroot/vxlsys $devroot/vdsp $devroot/vkbd
  for minor in 128 129 130 131; do "$hk" mknod $devroot/vxlsys/vxl$minor Vexal $minor 666; done
  for n in 0 1 2 3; do
    "$hk" mknod $devroot/vdsp/vdsp$n vdsp $n 666
    "$hk" mknod $devroot/vkbd/vkbd$n vkbd $n 666
  done
  "$hk" mknod $devroot/vxlsys/generic Vexal 7 666
  "$hk" mknod $devroot/vcmos Vexal 4 666
  "$hk" mknod $devroot/vclk Vexal 6 666
  "$hk" mknod $devroot/zpip zpip 0 666 || fail "no packet device node"
}
