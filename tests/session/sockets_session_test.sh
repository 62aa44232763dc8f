#!/bin/bash
# A session of the installed dos +b whose guest acts as the sockets driver:
# it asks the monitor for the server, the monitor starts the installed
# netbrio with its command line, the guest gets NETBRIO_UP and runs SOCKET,
# CONNECT, SEND and RECV against a Python echo server, and finds the echoed
# bytes in its memory; the unload byte ends netbrio, and at the session's
# end no netbrio is left. Run as root in the isolation fixture with the
# system installed, in a private network namespace of its own.
#   sockets_session_test.sh SOCKETS_IMAGE BIOS_ROM PEER_SCRIPT
set -u
if [ -z "${SOCKETS_PRIVATE_NET:-}" ]; then
  exec unshare --net env SOCKETS_PRIVATE_NET=1 "$0" "$@"
fi
image=$1 rom=$2 peer=$3
. "$(dirname "$0")/session_fixture.sh"
t=$(mktemp -d /tmp/sockets.XXXXXX)
session_env 9000
export NETBRIO_LOG="ffffffff:$t/netbrio.log"
dospid= echopid=
cleanup() {
  [ -n "$dospid" ] && kill -TERM "$dospid" 2>/dev/null && wait "$dospid" 2>/dev/null
  [ -n "$echopid" ] && kill "$echopid" 2>/dev/null
  "$hk" stop >/dev/null 2>&1
  rm -rf "$t"
}
trap cleanup EXIT
show() {
  echo "--- dos"; cat "$t/out"; grep -a -E "zpip_init|exec " "$t/dos.log" | tail -5
  echo "--- netbrio"; tail -25 "$t/netbrio.log" 2>/dev/null
}
fail() { echo "FAIL: $*"; show; exit 1; }
mark() {
  local img
  img=$(ls "$t"/img/dosmemimg.* 2>/dev/null | head -1)
  [ -n "$img" ] && od -An -tx2 -j $((0x500)) -N 4 "$img" | tr -s ' '
}
netbrios() { pgrep -x netbrio; }

ip link set lo up || fail "no loopback device"
[ -z "$(netbrios)" ] || fail "a netbrio runs before the session"
exec 3< <(python3 "$peer" tcp-echo 7201)
echopid=$!
read -r -t 10 ready <&3 && [ "$ready" = ready ] || fail "no echo server"

install_dos_side "$rom"
start_host_kernel
start_b_session "$image"

for _ in $(seq 500); do
  case "$(mark)" in " 50c0 "*|" bad"*) break ;; esac
  kill -0 "$dospid" 2>/dev/null || break
  sleep 0.02
done
m=$(mark)
[ "${m:0:5}" = " 50c0" ] || fail "the guest's calls stopped at step and count:$m"
[ "$m" = " 50c0 0016" ] || fail "the guest received ${m:6} bytes, not 22"
img=$(ls "$t"/img/dosmemimg.* | head -1)
echoed=$(dd if="$img" bs=1 skip=$((0x3400)) count=22 2>/dev/null)
[ "$echoed" = "echoed through netbrio" ] || fail "the guest's buffer holds '$echoed'"
line=$(grep -a "exec " "$t/dos.log" | tail -1)
echo "$line" | grep -Eq "exec /opt/daxholm/netbrio /opt/daxholm/netbrio 0 0 1568 0 [0-9]+ 0 [0-9]+ 12288 0\$" ||
  fail "netbrio's command line: $line"


# The unload byte ends netbrio while the session goes on.
for _ in $(seq 250); do [ -z "$(netbrios)" ] && break; sleep 0.02; done
[ -z "$(netbrios)" ] || fail "netbrio still runs after the unload byte"
grep -q "Shutdown: DLL unloaded" "$t/netbrio.log" || fail "netbrio did not log the unload"
kill -0 "$dospid" 2>/dev/null || fail "the session ended with netbrio"
kill -TERM "$dospid"
wait "$dospid"
dospid=
[ -z "$(netbrios)" ] || fail "a netbrio is left after the session"
echo PASS
