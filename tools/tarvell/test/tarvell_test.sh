#!/bin/bash
# The installed tarvell under its four names, with temporary home directories:
# one table of command lines with their standard output, standard error and
# status; the files written compared with golden files; a translated catalogue.
#   tarvell_test.sh GOLDEN_DIR KMFC MESSAGE_SOURCE_DIR
set -u
golden=$1 kmfc=$2 sources=$3
bin=/opt/daxholm/bin
work=$(mktemp -d /tmp/tarvell-test.XXXXXX)
catalogues=/opt/daxholm/lib/vexalmsg
restore() { [ -d "$work/catalogues" ] && cp "$work/catalogues"/* "$catalogues/"; }
trap 'restore; umount "$work/full/.vexal" 2>/dev/null; userdel tvother 2>/dev/null; rm -rf "$work"' EXIT
# The installed files without the programs, so without the upgrade program:
# configurations are read as they were written.
export STATICVEXAL=$work/static
unset TARVELL_LOG NLSPATH
mkdir -p "$STATICVEXAL"
ln -s /opt/daxholm/* "$STATICVEXAL/" && rm "$STATICVEXAL/bin"
chmod 755 "$work"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# config HOME NAME.SUFFIX LINE...: a configuration file as a user wrote it.
config() {
  local home=$1 file=$2
  shift 2
  mkdir -p "$home/.vexal"
  printf '%s\n' "$@" > "$home/.vexal/$file"
}
use_home() { export HOME=$1; mkdir -p "$HOME/.vexal"; }

# t STATUS STDOUT STDERR [-i INPUT] COMMAND...: the command's status and both
# streams (printf %b escapes; "@NAME" is the golden file NAME). INPUT is its
# standard input (none: end of input at once).
t() {
  local status=$1 out=$2 err=$3 input=
  shift 3
  if [ "$1" = -i ]; then input=$2; shift 2; fi
  printf '%b' "$input" | "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  [ "$rc" = "$status" ] || bad "$*: status $rc, want $status"
  for stream in out err; do
    local want=$out
    [ $stream = err ] && want=$err
    if [ "${want#@}" != "$want" ]; then
      cmp -s "$golden/${want#@}" "$work/$stream" || bad "$*: std$stream differs from ${want#@}: $(cat "$work/$stream")"
    else
      printf '%b' "$want" | cmp -s - "$work/$stream" || bad "$*: std$stream [$(cat "$work/$stream")]"
    fi
  done
}
same() { cmp -s "$1" "$2" || bad "$3: $1 changed"; }

usage='Usage: tarvell config list option[,option...].\n       tarvell config set option\n       tarvell config delete option\n'
lconfig='\nErrors were found in your configuration file\nInvalid setting are shown with the\nfactory defaults settings. Run\n    tarvell \nto change your configuration settings\n'
bconfig='\nErrors were found in your configuration file\nInvalid setting have been changed to the\nfactory defaults settings. Run\n    tarvell \nto restore any changes to your configuration\nwhich may have been lost\n'

# --- tarvell: list, set, delete
use_home "$work/home"
cfg=$HOME/.vexal
config "$HOME" dos.cfd session=dos version=500-1 memory=4 customdev=cd1 customdev=lp1 customdev=cd1
config "$HOME" win.cfw session=win9x version=500-1 memory=16
config "$HOME" bad.cfd session=dos version=500-1 memory=abc
config "$HOME" old.cfd session=dos version=400-1 memory=6
cp "$cfg/bad.cfd" "$work/bad.before"
t 0 'memory=4\n' '' $bin/tarvell dos list memory
t 0 'memory=4\n' 'Unrecognized option - "nosuch".\n' $bin/tarvell dos list memory,nosuch
t 0 @dos_list.out '' $bin/tarvell dos list
t 0 'memory=4\n' '' $bin/tarvell :dos list memory
t 1 '' "$usage" $bin/tarvell dos
t 1 '' "$usage" $bin/tarvell dos frob memory=1
t 1 '' "$usage" $bin/tarvell dos set
t 1 '' "$usage" $bin/tarvell dos list memory extra
t 1 '' 'Configuration "nosuch" doesn'"'"'t exist.\n' $bin/tarvell nosuch list
cp "$cfg/dos.cfd" "$work/dos.before"
t 1 '' 'Illegal numeric value.\n' $bin/tarvell dos set memory=abc
same "$work/dos.before" "$cfg/dos.cfd" "invalid set"
t 1 '' 'Unrecognized variable name.\n' $bin/tarvell dos set nosuch=1
same "$work/dos.before" "$cfg/dos.cfd" "unknown key set"
t 1 '' 'You can only delete customdev options.\n' $bin/tarvell dos delete memory=4
t 1 '' 'You can only delete customdev options.\n' $bin/tarvell dos delete ''
t 1 '' 'You must specify a customdev value.\n' $bin/tarvell dos delete customdev=
t 1 '' 'You must specify a customdev value.\n' $bin/tarvell dos delete 'customdev= 	'
t 1 '' 'Custom device "nosuch" doesn'"'"'t exist in configuration "dos".\n' \
  $bin/tarvell dos delete customdev=nosuch
same "$work/dos.before" "$cfg/dos.cfd" "refused deletes"
# Both entries of cd1 go; the file is the library's, with lp1 alone left.
t 0 '' '' $bin/tarvell dos delete 'customdev= cd1 '
cmp -s "$golden/dos_deleted.cfd" "$cfg/dos.cfd" || bad "deleted customdev: $(cat "$cfg/dos.cfd")"
t 0 'customdev=lp1\n' '' $bin/tarvell dos list customdev
t 0 '' '' $bin/tarvell dos set memory=8
t 0 'memory=8\n' '' $bin/tarvell dos list memory
# A configuration with an invalid value; one of an old version.
t 2 'memory=1\n' "$lconfig" $bin/tarvell bad list memory
same "$work/bad.before" "$cfg/bad.cfd" "listing a bad configuration"
t 2 '' "$bconfig" $bin/tarvell bad set ems=1
grep -qx 'ems=1' "$cfg/bad.cfd" || bad "bad configuration not written"
t 2 'memory=6\n' 'Version of the specified configuration is out of date.\n' $bin/tarvell old list memory
t 1 '' 'Internal error - unrecognized command.\n' env PATH="$bin:$PATH" bash -c 'exec -a othername tarvell dos list'

# --- addtarvell
cp "$cfg/dos.cfd" "$work/dos.before"
t 0 '' '' $bin/addtarvell dos copy1
t 0 '' '' $bin/addtarvell dos copyto copy2
t 0 'memory=8\n' '' $bin/tarvell copy2 list memory
cp "$cfg/copy1.cfd" "$work/copy1.before"
t 1 '' 'Configuration "copy1" already exists.\n' $bin/addtarvell win copyto copy1
same "$work/copy1.before" "$cfg/copy1.cfd" "copy onto an existing name"
t 1 '' 'Configuration "nosuch" doesn'"'"'t exist.\n' $bin/addtarvell nosuch new
t 1 '' 'Usage: addtarvell old-config [copyto] new-config.\n' $bin/addtarvell dos into new
t 1 '' 'Usage: addtarvell old-config [copyto] new-config.\n' $bin/addtarvell dos
t 1 '' 'Can'"'"'t write "no.name".\nIllegal configuration name.\n' $bin/addtarvell dos no.name
same "$work/dos.before" "$cfg/dos.cfd" "copies"
# Another user's "dos", through user:dos (read as that user's file).
useradd -M -d "$work/other" tvother || bad "no second user"
mkdir -p "$work/other"
chown tvother: "$work/other"
setpriv --reuid tvother --regid tvother --clear-groups sh -c \
  'mkdir "$0/.vexal" && printf "session=dos\nversion=500-1\nmemory=7\n" > "$0/.vexal/dos.cfd"' "$work/other"
t 0 'memory=7\n' '' $bin/tarvell tvother:dos list memory
t 0 '' '' $bin/addtarvell tvother:dos copyto theirs
t 0 'memory=7\n' '' $bin/tarvell theirs list memory
t 1 '' 'Configuration "nosuch" doesn'"'"'t exist.\n' $bin/addtarvell tvother:nosuch mine

# --- deltarvell
ask='Are you sure you want to delete "copy1"?'
again='Please answer "y" or "n"\n'
t 1 '' 'You cannot delete the "dos" or "win" configurations.\n' $bin/deltarvell dos
t 1 '' 'You cannot delete the "dos" or "win" configurations.\n' -i 'y\n' $bin/deltarvell win
t 1 '' 'Configuration "gone" doesn'"'"'t exist.\n' $bin/deltarvell gone
t 1 '' 'Usage: deltarvell config.\n' $bin/deltarvell
t 0 "${ask}Configuration \"copy1\" not deleted.\n" '' -i 'n\n' $bin/deltarvell copy1
t 1 "$ask" '' $bin/deltarvell copy1
t 0 "$ask$again${ask}Configuration \"copy1\" not deleted.\n" '' -i 'yyyyyyyyyyyyyyyyyyyy\nn\n' $bin/deltarvell copy1
t 0 "$ask$again${ask}Configuration \"copy1\" not deleted.\n" '' -i 'yyyyyyyyyyyyyyy\nn\n' $bin/deltarvell copy1
[ -e "$cfg/copy1.cfd" ] || bad "copy1 deleted without a yes"
t 0 "$ask$again${ask}Configuration \"copy1\" deleted.\n" '' -i 'maybe\ny\n' $bin/deltarvell copy1
[ -e "$cfg/copy1.cfd" ] && bad "copy1 not deleted"
t 0 'Are you sure you want to delete "copy2"?Configuration "copy2" deleted.\n' '' -i 'y\n' $bin/deltarvell copy2

# --- listtarvell
use_home "$work/none"
t 0 '' 'No configurations to list.\n' $bin/listtarvell
t 1 '' 'Usage: listtarvell\n' $bin/listtarvell extra
use_home "$work/three"
for n in alpha beta gamma; do config "$HOME" $n.cfd session=dos version=500-1; done
touch "$HOME/.vexal/.tmp.delta.cfd" "$HOME/.vexal/notes.txt"
$bin/listtarvell > "$work/names" 2>"$work/err" || bad "listtarvell with three: status $?"
[ "$(sort "$work/names" | tr '\n' ' ')" = "alpha beta gamma " ] || bad "listtarvell: $(cat "$work/names")"
[ -s "$work/err" ] && bad "listtarvell with three: stderr $(cat "$work/err")"

# --- a write onto a full file system keeps the old file
use_home "$work/full"
mount -t tmpfs -o size=16k tmpfs "$HOME/.vexal" || bad "no tmpfs"
config "$HOME" dos.cfd session=dos version=500-1 memory=4
cp "$HOME/.vexal/dos.cfd" "$work/full.before"
dd if=/dev/zero of="$HOME/.vexal/filler" bs=1k count=64 2>/dev/null
t 1 '' 'Can'"'"'t write "dos".\nNo space left on device\n' $bin/tarvell dos set memory=9
same "$work/full.before" "$HOME/.vexal/dos.cfd" "full file system"
[ -z "$(ls -A "$HOME/.vexal" | grep -v -e '^dos.cfd$' -e '^filler$')" ] || bad "full: left $(ls -A "$HOME/.vexal")"
umount "$HOME/.vexal"

# --- a translated catalogue changes the words; over-long texts are cut. It
# takes the installed catalogue's place for this part.
use_home "$work/home"
long=$(printf 'w%.0s' $(seq 60))
sed -e 's/^CFG_LIST_STR .*/CFG_LIST_STR "liste"/' -e "s/^CFG_DELETE_STR .*/CFG_DELETE_STR \"$long\"/" \
    -e 's/^CFG_NO_RESP .*/CFG_NO_RESP "nein-nein-nein-nein"/' \
    -e "s/^CFG_BAD_OPTION .*/CFG_BAD_OPTION \"%1 $(printf 'x%.0s' $(seq 300))\\\\n\"/" \
    "$sources/tarvell.msg" > "$work/own.msg"
"$kmfc" -r KRT.QPX -o "$work/own.kmf" $(ls "$sources"/*.msg | grep -v '/tarvell.msg$') "$work/own.msg" ||
  bad "kmfc"
mkdir "$work/catalogues" && cp "$catalogues"/* "$work/catalogues/"
for f in "$catalogues"/*.kmf; do cp "$work/own.kmf" "$f"; done
t 0 'memory=8\n' '' $bin/tarvell dos liste memory
t 1 '' "$usage" $bin/tarvell dos list memory
t 1 '' 'You must specify a customdev value.\n' $bin/tarvell dos "${long:0:39}" customdev=
t 0 '' '' $bin/addtarvell dos copy1
t 0 "${ask}Configuration \"copy1\" not deleted.\n" '' -i 'nein-nein-nein-\n' $bin/deltarvell copy1
$bin/tarvell dos liste nosuch >/dev/null 2>"$work/err"
[ "$(wc -c < "$work/err")" = 255 ] && grep -q '^nosuch xxx' "$work/err" || bad "long text: $(wc -c < "$work/err") bytes"
restore

[ $fail = 0 ] && echo ok
exit $fail
