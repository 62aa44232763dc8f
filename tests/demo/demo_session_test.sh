#!/bin/bash
# The session that scripts/run.sh starts on a machine without DOS, in a tmux
# pane (TERM=screen, 80x25): start-session.sh on the installed tree puts the
# demo guest in place and runs dos with crt and keyterm. The banner shows;
# dir lists a file put into the drive directory, type shows its bytes, copy
# makes a host file with the same bytes, time shows the CMOS clock, and exit
# ends the session with status 0. The terminal's settings are as before, and
# neither a process of the session nor the host kernel is left. Run as root
# in the isolation fixture with the system installed.
#   demo_session_test.sh START_SESSION_SCRIPT
set -u
start=$1
[ -n "${VEXAL_ISOLATED:-}" ] || { echo "FAIL: not isolated"; exit 1; }
mount -t tmpfs tmpfs /run || { echo "FAIL: no private /run"; exit 1; }
prefix=/opt/daxholm
t=$(mktemp -d /tmp/demosession.XXXXXX)
export HOME=$t/home
unset DISPLAY XVEXAL ONUNIX DOSCONFIG VEXAL_HOSTKERNEL_SOCKET VEXAL_DISABLE_RESTART
tm="tmux -S $t/tmux.sock"
# The processes under the pane (other tests' sessions may run beside this one).
descendants() {
  local p
  for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done
}
session_processes() { descendants "$($tm display -p -t s '#{pane_pid}' 2>/dev/null)"; }
cleanup() {
  local left
  left=$(session_processes 2>/dev/null)
  $tm kill-server 2>/dev/null
  [ -z "$left" ] || kill -KILL $left 2>/dev/null
  $prefix/bin/hostkernel stop >/dev/null 2>&1
  rm -rf "$t"
}
trap cleanup EXIT
show() { echo "--- pane"; $tm capture-pane -p -t s 2>/dev/null; echo "--- dos"; tail -20 "$t/dos.log" 2>/dev/null; }
fail() { echo "FAIL: $*"; show; exit 1; }
# Polls (up to fifteen seconds) until the command succeeds.
until_true() { for _ in $(seq 750); do eval "$1" && return 0; sleep 0.02; done; return 1; }
pane() { $tm capture-pane -p -t s; }
shows() { pane | grep -qE -- "$1"; }
type_line() { $tm send-keys -t s -l "$1"; $tm send-keys -t s Enter; }

mkdir -p "$HOME/drive_c"
printf 'Hello from the host.\r\nSecond line, 42.\r\n' > "$HOME/drive_c/notes.txt"

# start_pane: start-session.sh in a new pane, noting the terminal's settings
# around it and its status.
start_pane() {
  local env="TERM=screen LANG=C HOME=$HOME DOS_LOG=1:$t/dos.log"
  rm -f "$t/status" "$t/stty.before" "$t/stty.after"
  $tm -f /dev/null new-session -d -s s -x 80 -y 25 \
    "env $env bash -c 'stty -g > $t/stty.before; $start; echo \$? > $t/status; stty -g > $t/stty.after; sleep 60'"
}
start_pane

until_true 'shows "demo guest - this is not DOS"' || fail "no banner"
until_true 'shows "^C> ?$"' || fail "no prompt"
[ -e /var/daxholm/dosroot/.demo_guest ] || fail "the demo guest is not marked as installed"

type_line "dir"
until_true 'shows "^NOTES\.TXT +40$"' || fail "dir lists no NOTES.TXT of 40 bytes"
type_line "type notes.txt"
until_true 'shows "^Second line, 42\.$"' || fail "type did not show the file"
shows "^Hello from the host\.$" || fail "type lost the first line"
type_line "copy notes.txt copy.txt"
until_true 'shows "1 file\(s\) copied"' || fail "copy did not finish"
cmp -s "$HOME/drive_c/notes.txt" "$HOME/drive_c/copy.txt" || fail "the copy differs from the file"
type_line "type nothere.txt"
until_true 'shows "^File not found: NOTHERE\.TXT$"' || fail "a missing file is not said so"
type_line "time"
until_true 'shows "^Current time is [0-2][0-9]:[0-5][0-9]:[0-5][0-9]$"' || fail "time shows no clock"
type_line "frobnicate"
until_true 'shows "^Unknown command: frobnicate "' || fail "unknown input got no answer"

session=$(session_processes)
[ -n "$session" ] || fail "no process of the session under the pane"
type_line "exit"
until_true '[ -s "$t/status" ] && [ -s "$t/stty.after" ]' || fail "the session did not end"
[ "$(cat "$t/status")" = 0 ] || fail "the session ended with $(cat "$t/status"), not 0"
cmp -s "$t/stty.before" "$t/stty.after" || fail "terminal settings changed: $(cat "$t/stty.before") -> $(cat "$t/stty.after")"
for p in $session; do kill -0 "$p" 2>/dev/null && fail "process $p of the session is left"; done
# The host kernel of this machine (its socket in the private /run) answers no more.
$prefix/bin/hostkernel frames >/dev/null 2>&1 && fail "the host kernel is left running"

# A second run keeps what is in place and reaches the prompt again.
$tm kill-server
start_pane
until_true 'shows "^C> ?$"' || fail "no prompt on a second run"
type_line "exit"
until_true '[ -s "$t/status" ]' || fail "the second session did not end"
[ "$(cat "$t/status")" = 0 ] || fail "the second session ended with $(cat "$t/status")"
echo PASS
