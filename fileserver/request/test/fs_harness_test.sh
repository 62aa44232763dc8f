#!/bin/sh
# The harness as a client of the file server: requests in, replies out, and
# the packet trace of both directions in the session's log.
set -eu
harness="$1"
export KCSPATH="$2"
work=$(mktemp -d /tmp/fsreq-harness.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DOS_LOG="20002:$work/dos.log" "$harness" > "$work/out" <<'REQ'
# a session: success, an invalid request, then its extended error
req=DISCONNECT seq=1 fdsc=7
req=0 seq=2
req=GET_EXT_ERROR seq=3
req=GET_INIT_DATA seq=4
req=OLD_OPEN seq=5 text=\\AUTOEXEC.BAT
req=READ_SEQ seq=6 fdsc=20 offset=0 b_cnt=100
xmit=ACK req=READ_SEQ seq=7
REQ

expect_line() {
  grep -qxF -- "$1" "$2" || { cat "$2" >&2; fail "missing line: $1"; }
}
out="$work/out"
expect_line "seq=1 req=DISCONNECT res=0(SUCCESS) xmit=0 fdsc=7 b_cnt=0 t_cnt=0 mode=0 date=0 time=0 inode=0 f_size=0 offset=0 attr=0 text=" "$out"
expect_line "seq=2 req=(N/A) res=1(INVALID_FUNCTION) xmit=0 fdsc=0 b_cnt=0 t_cnt=0 mode=0 date=0 time=0 inode=0 f_size=0 offset=0 attr=0 text=" "$out"
expect_line "seq=3 req=GET_EXT_ERROR res=1(INVALID_FUNCTION) xmit=41 fdsc=0 b_cnt=0 t_cnt=3 mode=0 date=0 time=0 inode=0 f_size=0 offset=0 attr=0 text=0704ff" "$out"
grep -q '^seq=5 req=OLD_OPEN res=0(SUCCESS) xmit=41 fdsc=20 ' "$out" || fail "generated file not opened"
# "@ECHO OFF" from the generated file
grep -q '^seq=6 req=READ_SEQ res=0(SUCCESS) .* text=404543484f204f4646' "$out" || fail "generated file not read"
grep -q '^seq=7 req=READ_SEQ res=1(INVALID_FUNCTION) xmit=41 ' "$out" || fail "read acknowledgement"
[ "$(wc -l < "$out")" -eq 7 ] || fail "one reply per request"

log="$work/dos.log"
expect_line "SEQ 3 RECEIVED: GET_EXT_ERROR/SUCCESS (42/0)" "$log"
expect_line "SEQ 3 TRANSMIT: GET_EXT_ERROR/INVALID_FUNCTION (42/1)" "$log"
expect_line "--> hdr: versNum 0, seq 3, req 42, res 1, xmitCode NEW (41), drvNum 0" "$log"
expect_line "SEQ 1 TRANSMIT: DISCONNECT/SUCCESS (32/0)" "$log"

# A malformed line is reported and the session goes on.
printf 'req=DISCONNECT bogus=1\nreq=DISCONNECT seq=9\n' | "$harness" > "$work/out2" 2> "$work/err2" && fail "bad field accepted"
grep -q "bad field 'bogus=1'" "$work/err2" || fail "bad field not reported"
grep -q '^seq=9 req=DISCONNECT res=0' "$work/out2" || fail "session did not go on"
echo "harness test passed"
