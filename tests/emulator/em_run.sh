# Sourced by the emulator's session tests after session_fixture.sh:
# run_em KIND IMAGE runs dos +b on the DOS image to its end, its status in
# $rc, the kernel log's first new line in $from and the emulator's log in
# $log. The trace kind logs into $t/em.log with the trace mask
# $EM_TRACE_MASK (default 0x1: every instruction the emulator handles
# disassembled), the release kind into the default log in the home directory.
# dos runs through $as_user when it is set (as_installed_user).
run_em() {
  local kind=$1
  cp "$2" /var/daxholm/image/std/mono/mono.img
  rm -f "$t"/img/dosmemimg.* "$t/dos.log" "$t/em.log" "$HOME/.vexal/em.log"
  from=$(($(wc -l < "$klog") + 1))
  if [ "$kind" = trace ]; then export EM_LOG="${EM_TRACE_MASK:-1}:$t/em.log"; else unset EM_LOG; fi
  timeout 60 ${as_user:-} $prefix/bin/dos +b -x dir > "$t/out" 2>&1 &
  dospid=$!
  wait "$dospid"
  rc=$?
  dospid=
  log=$HOME/.vexal/em.log
  [ "$kind" = trace ] && log=$t/em.log
}
kernel_since() { tail -n +"$from" "$klog"; }
