#!/bin/bash
# The installed dos program prepares a session from a configuration and stops
# where it needs the kernel module.
set -u
fail() { echo "FAIL: $*"; exit 1; }
export HOME=$(mktemp -d /tmp/dosprog.XXXXXX)
trap 'rm -rf "$HOME"' EXIT
unset DISPLAY XVEXAL ONUNIX DOSCONFIG
bin=/opt/daxholm/bin
mkdir -p /var/daxholm/dosroot/dos "$HOME/drive_c/work" "$HOME/.vexal"
touch /var/daxholm/dosroot/dos/command.com
printf 'path c:\\bin\r\n' > /var/daxholm/dosroot/autoexec.bat
{
  printf 'session=dos\nversion=500-1\nautoexecglobal=true\nautoexeclocal=false\n'
  printf 'configglobal=false\nconfiglocal=false\nmemory=4\npersonaldrive=c\nmouse=\n'
  for l in a b c d e f g h i j k l m n o p q r s t u v w x y z; do
    case $l in
      c) echo "drive=c,unix,HOME/drive_c/,map_standard" ;;
      j) echo "drive=j,unix,/var/daxholm/dosroot,map_standard" ;;
      *) echo "drive=$l,none" ;;
    esac
  done
} > "$HOME/.vexal/dos.cfd"
sed 's/^session=dos/session=win3x/' "$HOME/.vexal/dos.cfd" > "$HOME/.vexal/win.cfw"

cd "$HOME/drive_c/work"
out=$("$bin/dos" -x dir -w 2>&1); rc=$?
[ $rc -eq 10 ] || fail "dos ended with $rc: $out"
echo "$out" | grep -q "kernel module is not loaded" || fail "no module message: $out"
# The generated AUTOEXEC and CONFIG.SYS are removed when the session ends.
[ -d "$HOME/drive_c/tmp" ] || fail "no private temporary directory"
left=$(ls "$HOME"/drive_c/tmp/*.bat "$HOME"/drive_c/tmp/*.sys 2>/dev/null)
[ -z "$left" ] || fail "generated start-up files left: $left"

# Started as win by the superuser.
out=$("$bin/win" -x 2>&1); rc=$?
[ $rc -eq 10 ] || fail "win ended with $rc: $out"
echo "$out" | grep -qi "superuser" || fail "no superuser message: $out"

# A configuration name with a path in it.
out=$("$bin/dos" -x +k../dos 2>&1); rc=$?
[ $rc -eq 10 ] || fail "+k../dos ended with $rc"
echo "$out" | grep -q "kernel module" && fail "+k../dos was accepted"
echo PASS
