#!/bin/bash
# A session on a text terminal: the installed dos in a tmux pane (TERM=screen)
# on a test DOS image that echoes its keys, with the kernel module in the
# simulated host. dos starts the real crt and keyterm; what is typed reaches
# the guest through keyterm, the keyboard node and the keyboard controller;
# the intro character and Ctrl-R redraw the pane; the guest's code-page
# change reaches crt and keyterm, whose next character follows the new
# table; the intro character and Ctrl-K end the session as SIGTERM would.
# The terminal's settings are as before and no process of the session is
# left. Run as root in the isolation fixture with the system installed.
#   terminal_session_test.sh TERMINAL_IMAGE BIOS_ROM
set -u
image=$1 rom=$2
. "$(dirname "$0")/session_fixture.sh"
session_scratch termsession 1000
tm="tmux -S $t/tmux.sock"
trap '$tm kill-server 2>/dev/null; session_cleanup' EXIT
show() {
  echo "--- pane"; $tm capture-pane -p -t s 2>/dev/null
  echo "--- kernel log"; grep "Vexal" "$klog" | tail -10
  echo "--- dos"; tail -20 "$t/dos.log"; echo "--- keyterm"; tail -10 "$t/keyterm.log"
}
fail() { echo "FAIL: $*"; show; exit 1; }
# Polls (up to ten seconds) until the command succeeds.
until_true() { for _ in $(seq 500); do eval "$1" && return 0; sleep 0.02; done; return 1; }

install_dos_side "$rom"
cp "$image" /var/daxholm/image/std/mono/mono.img
start_host_kernel
cd "$HOME/drive_c"

# The pane's shell notes the terminal's settings around the session and dos's status.
env="TERM=screen LANG=C HOME=$HOME VEXAL_HOSTKERNEL_SOCKET=$VEXAL_HOSTKERNEL_SOCKET DOS_LOG=$DOS_LOG"
env="$env VEXAL_MEMIMG_UNLINK=off VEXAL_MEMIMG_DIR=$t/img KEYTERM_LOG=1:$t/keyterm.log CRT_LOG=1000:$t/crt.log"
$tm -f /dev/null new-session -d -s s -x 80 -y 25 \
  "env $env bash -c 'stty -g > $t/stty.before; $prefix/bin/dos -x dir; echo \$? > $t/status; stty -g > $t/stty.after; sleep 60'"

dos_pid() { pgrep -o -f "^$prefix/bin/dos -x dir"; }
until_true '[ -n "$(dos_pid)" ]' || fail "dos did not start"
dos=$(dos_pid) dospid=$dos
program() { pgrep -P "$dos" -f "$1" | head -1; }
until_true '[ -n "$(program /crt)" ] && [ -n "$(program /keyterm)" ]' || fail "dos started no crt and keyterm"
session="$(pgrep -P "$dos" | tr '\n' ' ')"
img=$(ls "$t"/img/dosmemimg.* | head -1)
# The bytes the guest read from the keyboard controller.
keys() {
  local n
  n=$(od -An -tu2 -j $((0x500)) -N 2 "$img" | tr -d ' ')
  [ "$n" -gt 0 ] 2>/dev/null || return 0
  od -An -tx1 -v -j $((0x1000)) -N "$n" "$img" | tr -s ' \n' ' '
}
line() { $tm capture-pane -p -t s | head -1 | sed 's/ *$//'; }
until_true 'grep -q "start main loop" "$t/keyterm.log"' || fail "keyterm did not start its main loop"

# Typed text and an F-key reach the guest as their scan codes
$tm send-keys -t s h e l l o F1
want=" 23 a3 12 92 26 a6 26 a6 18 98 3b bb "
until_true '[ "$(keys)" = "$want" ]' || fail "the guest read '$(keys)', not '$want'"
# and show on the pane without a redraw: crt follows the display's written pages.
until_true '[ "$(line)" = "hello<F1>" ]' || fail "the pane shows '$(line)' without a redraw"

# The pane cleared behind crt's back; the intro character and Ctrl-R redraw it.
printf '\033[H\033[2J' > "$($tm display -p -t s '#{pane_tty}')"
until_true '[ -z "$(line)" ]' || fail "the pane was not cleared"
$tm send-keys -t s Escape C-r
until_true '[ "$(line)" = "hello<F1>" ]' || fail "the pane shows '$(line)' after the redraw"

# The guest's code page 850 reaches crt (through the display semaphore and
# dos) and keyterm, which asks the keyboard node; host o-slash is then DOS
# 0x9B, typed as Alt and 1, 5, 5 on the keypad.
$tm send-keys -t s F10
until_true 'grep -q "translating from <8859> to <pc850>" "$t/keyterm.log"' || fail "keyterm kept its tables"
grep -q "Caught CRT change CP signal" "$t/dos.log" || fail "crt's request did not reach dos"
until_true '[ "$(line)" = "hello<F1>#" ]' || fail "the pane shows '$(line)' after the code-page change"
$tm send-keys -t s -H f8
want="$want""44 c4 38 4f cf 4c cc 4c cc b8 "
until_true '[ "$(keys)" = "$want" ]' || fail "the guest read '$(keys)', not '$want'"

# The intro character and Ctrl-K end the session as SIGTERM does.
$tm send-keys -t s Escape C-k
until_true '[ -s "$t/status" ] && [ -s "$t/stty.after" ]' || fail "the session did not end"
[ "$(cat "$t/status")" = 1 ] || fail "dos ended with $(cat "$t/status"), not as on SIGTERM (1)"
cmp -s "$t/stty.before" "$t/stty.after" || fail "terminal settings changed: $(cat "$t/stty.before") -> $(cat "$t/stty.after")"
for p in $dos $session; do kill -0 "$p" 2>/dev/null && fail "process $p of the session is left"; done
dospid=
echo PASS
