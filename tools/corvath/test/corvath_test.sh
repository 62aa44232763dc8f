#!/bin/bash
# The installed corvath, started by the configuration library's upgrade from
# the installed tarvell run as a user (with that user's ids), on a table of
# home directories with golden result files; then started directly for its
# exit statuses and for the copy of the command interpreter.
#   corvath_test.sh GOLDEN_DIR
set -u
golden=$1
bin=/opt/daxholm/bin
user=cvuser
work=$(mktemp -d /tmp/corvath-test.XXXXXX)
trap 'umount "$work/small" 2>/dev/null; userdel $user 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
fail=0
bad() { echo "FAIL: $*"; fail=1; }
useradd -M -d /nonexistent $user || { echo "FAIL: no test user"; exit 1; }

# The variable-data directory: the DOS root's command interpreter and the
# system's "win" configuration, a Windows 3.x session.
export VARVEXAL=$work/var
mkdir -p "$VARVEXAL/dosroot/dos" "$VARVEXAL/.vexal"
printf 'COMMAND.COM of the DOS root\r\n' > "$VARVEXAL/dosroot/dos/command.com"
printf 'session=win3x\nversion=500-1\nmemory=8\n' > "$VARVEXAL/.vexal/win.cfw"
unset CORVATH_LOG TARVELL_LOG VEXAL_REL_HOMEDRV_DIR STATICVEXAL

# home NAME: a fresh home directory of the user; its path in $home.
home() {
  home=$work/$1
  mkdir -p "$home/.vexal"
  chown -R $user: "$home"
}
# config NAME.SUFFIX LINE...: a configuration file of $home, as the user's.
config() {
  local file=$1
  shift
  printf '%s\n' "$@" > "$home/.vexal/$file"
  chown $user: "$home/.vexal/$file"
}
# as_user COMMAND...: runs the command as the user with $home as home.
as_user() { setpriv --reuid $user --regid $user --clear-groups env HOME="$home" "$@"; }
# golden FILE NAME: the file equals the golden file NAME.
golden() { cmp -s "$golden/$2" "$1" || { bad "$2 differs:"; diff "$golden/$2" "$1"; }; }
# drive DIR: a personal drive as corvath makes it.
drive() {
  [ -d "$1" ] && [ "$(stat -c %a "$1")" = 755 ] || bad "$1: no personal drive"
  [ -f "$1/config.sys" ] && [ "$(stat -c %U "$1/config.sys")" = $user ] || bad "$1: no config.sys of the user"
  cmp -s "$VARVEXAL/dosroot/dos/command.com" "$1/command.com" && [ "$(stat -c %a "$1/command.com")" = 600 ] ||
    bad "$1: no command.com of mode 0600"
  [ -d "$1/tmp" ] && [ "$(stat -c %a "$1/tmp")" = 700 ] || bad "$1: no tmp of mode 0700"
}
pers() {  # pers LOCATION: the drive lines of a configuration with C: at LOCATION
  echo personaldrive=c
  echo "drive=c,unix,$1,map_standard"
}

# --- the update, started by the library when tarvell reads an old version
# Version 490000: lp0 becomes the custom device lp1; the second doslp goes.
home v490
config dos.cfd session=dos version=490-0 lpt1=lp0,5 lpt2=doslp,5 lpt3=doslp,5 $(pers HOME/pers/)
as_user $bin/tarvell dos list lpt1 > "$work/out" 2>&1 || bad "v490: tarvell status $?: $(cat "$work/out")"
printf 'lpt1=none,0\n' | cmp -s - "$work/out" || bad "v490: tarvell read $(cat "$work/out")"
golden "$home/.vexal/dos.cfd" v490_dos.cfd
drive "$home/pers"

# Windows 9x of version 480000: every port none, the old tokens custom devices,
# each once; a missing port becomes none too.
home w9x
config win.cfw session=win9x version=480-0 lpt1=lpx1,3 lpt2=lpx2,3 lpt3=lp0,3 customdev=lpx2 $(pers HOME/win9x)
config other.cfw session=win9x version=480-0 lpt1=lp2,3 lpt2=doslp,3 lpt3=x,0 $(pers /nonexistent/x)
as_user $bin/tarvell win list memory > /dev/null 2>&1 || bad "w9x: tarvell status $?"
golden "$home/.vexal/win.cfw" w9x_win.cfw
golden "$home/.vexal/other.cfw" w9x_other.cfw
drive "$home/win9x"

# A current version: written back as the library writes it, the personal drive
# made; the library starts the program for a user without "win".
home current
config dos.cfd session=dos version=500-1 memory=6 lpt1=doslp,5 lpt2=doslp,5 customdev=lp1 $(pers HOME/cdrive/)
as_user $bin/listtarvell > "$work/out" 2>&1 || bad "current: listtarvell status $?"
golden "$home/.vexal/dos.cfd" current_dos.cfd
drive "$home/cdrive"
[ -e "$home/.vexal/win.cfw" ] && bad "current: win made for a user who had dos"

# A personal drive path that is a symbolic link to a directory is left alone.
home linked
mkdir "$work/elsewhere"
ln -s "$work/elsewhere" "$home/pers"
config dos.cfd session=dos version=490-0 $(pers HOME/pers/)
as_user $bin/tarvell dos list memory > /dev/null 2>&1 || bad "linked: tarvell status $?"
[ -z "$(ls -A "$work/elsewhere")" ] || bad "linked: wrote through the link: $(ls -A "$work/elsewhere")"
[ -L "$home/pers" ] || bad "linked: link replaced"
grep -q '^version=500-1$' "$home/.vexal/dos.cfd" || bad "linked: not updated"

# --- a new user: the personal drive "HOME/win" and the first configurations
home new
as_user $bin/listtarvell > "$work/out" 2>&1 || bad "new: listtarvell status $?"
[ "$(sort "$work/out" | tr '\n' ' ')" = "dos win " ] || bad "new: listed $(cat "$work/out")"
golden "$home/.vexal/dos.cfd" new_dos.cfd
golden "$home/.vexal/win.cfw" new_win.cfw
drive "$home/win"
# ... with "windows/inf/.hide" below it: a Windows 9x "win" of 16 MB.
home hidden
mkdir -p "$home/win/windows/inf"
touch "$home/win/windows/inf/.hide"
chown -R $user: "$home/win"
as_user $bin/listtarvell > /dev/null 2>&1 || bad "hidden: listtarvell status $?"
golden "$home/.vexal/win.cfw" hidden_win.cfw
drive "$home/win"
# ... and with a directory of the setting's name.
home named
as_user env VEXAL_REL_HOMEDRV_DIR=mydrive $bin/listtarvell > /dev/null 2>&1 || bad "named: status $?"
grep -qx 'drive=c,unix,HOME/mydrive/,map_standard' "$home/.vexal/dos.cfd" || bad "named: $(grep drive=c "$home/.vexal/dos.cfd")"
drive "$home/mydrive"
# A second run changes nothing.
cp "$home/.vexal/dos.cfd" "$work/named.before"
as_user $bin/corvath || bad "named: second run status $?"
cmp -s "$work/named.before" "$home/.vexal/dos.cfd" || bad "named: second run changed dos"

# --- exit statuses, started directly
# status STATUS NAME COMMAND...: the command's status.
status() {
  local want=$1 name=$2
  shift 2
  "$@" > "$work/out" 2>&1
  local rc=$?
  [ $rc = "$want" ] || bad "$name: status $rc, want $want: $(cat "$work/out")"
}
home settings
status 1 "missing setting" as_user env VARVEXAL=$work/nonexistent $bin/corvath
grep -qx 'Missing or bad /etc/default/vexal file' "$work/out" || bad "missing setting: $(cat "$work/out")"
home notdir
rmdir "$home/.vexal" && touch "$home/.vexal"
status 16 "configuration directory a file" as_user $bin/corvath
home unseen
rmdir "$home/.vexal"
chown root: "$home" && chmod 755 "$home"
status 17 "configuration directory not made" as_user $bin/corvath
home unlisted
config dos.cfd session=dos version=500-1
chmod 311 "$home/.vexal"
status 20 "configuration directory not listed" as_user $bin/corvath
# A write refused: the update stops at the first configuration.
home readonly
for n in dos one two; do config $n.cfd session=dos version=490-0 lpt1=lp0,0; done
cp -a "$home/.vexal" "$work/readonly.before"
chmod 555 "$home/.vexal"
status 18 "write refused" as_user env CORVATH_LOG="ffff:$home/corvath.log" $bin/corvath
diff -r "$work/readonly.before" "$home/.vexal" > /dev/null || bad "write refused: files changed"
[ "$(grep -c '^File: ' "$home/corvath.log")" = 1 ] || bad "write refused: went on: $(grep '^File: ' "$home/corvath.log")"

# --- the command interpreter: a copy that fails part-way leaves the previous
# copy; a link at its name is replaced, never written through.
home copies
mkdir "$work/small"
mount -t tmpfs -o size=64k tmpfs "$work/small" || bad "no tmpfs"
printf 'previous copy\r\n' > "$work/small/command.com"
mkdir "$work/small/tmp" && touch "$work/small/config.sys"
chown -R $user: "$work/small"
dd if=/dev/urandom of="$VARVEXAL/dosroot/dos/command.com" bs=1k count=200 2>/dev/null
config dos.cfd session=dos version=500-1 $(pers "$work/small")
status 0 "failed copy" as_user $bin/corvath
printf 'previous copy\r\n' | cmp -s - "$work/small/command.com" || bad "failed copy: previous copy lost"
[ "$(ls -A "$work/small" | tr '\n' ' ')" = "command.com config.sys tmp " ] || bad "failed copy: left $(ls -A "$work/small")"
umount "$work/small"
printf 'COMMAND.COM of the DOS root\r\n' > "$VARVEXAL/dosroot/dos/command.com"
printf 'not the interpreter\n' > "$work/victim"
chown $user: "$work/victim"
mkdir -p "$home/pdrive"
ln -s "$work/victim" "$home/pdrive/command.com"
chown -R $user: "$home/pdrive"
config dos.cfd session=dos version=500-1 $(pers HOME/pdrive)
status 0 "link at command.com" as_user $bin/corvath
printf 'not the interpreter\n' | cmp -s - "$work/victim" || bad "link at command.com: written through"
[ -L "$home/pdrive/command.com" ] && bad "link at command.com: not replaced"
drive "$home/pdrive"

[ $fail = 0 ] && echo ok
exit $fail
