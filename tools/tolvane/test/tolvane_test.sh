#!/bin/bash
# The installed tolvane in the isolated tree, on a tokens file with the seven
# class headers and detail files written here: one table of command lines with
# their standard output, standard error and status, as root and as an ordinary
# user; after every change the token reader's view of the database (token_view);
# a writer's lock held by a Python peer; a translated catalogue.
#   tolvane_test.sh TOKEN_VIEW HOLD_LOCK_SCRIPT KMFC MESSAGE_SOURCE_DIR
set -u
view=$1 holdlock=$2 kmfc=$3 sources=$4
bin=/opt/daxholm/bin
admin=/usr/vexal/admin
catalogues=/opt/daxholm/lib/vexalmsg
work=$(mktemp -d /tmp/tolvane-test.XXXXXX)
restore() { [ -d "$work/catalogues" ] && cp "$work/catalogues"/* "$catalogues/"; }
trap 'restore; [ -n "${peer:-}" ] && kill "$peer" 2>/dev/null; userdel tvuser 2>/dev/null; rm -rf "$work"' EXIT
unset TOLVANE_LOG NLSPATH
chmod 755 "$work"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# t STATUS STDOUT STDERR COMMAND...: the command's status and both streams
# (printf %b escapes).
t() {
  local status=$1 out=$2 err=$3
  shift 3
  "$@" >"$work/out" 2>"$work/err" </dev/null
  local rc=$?
  [ "$rc" = "$status" ] || bad "$*: status $rc, want $status"
  printf '%b' "$out" | cmp -s - "$work/out" || bad "$*: stdout [$(cat "$work/out")]"
  printf '%b' "$err" | cmp -s - "$work/err" || bad "$*: stderr [$(cat "$work/err")]"
}
as_user() { setpriv --reuid tvuser --regid tvuser --clear-groups "$@"; }
# def NAME LINE...: a detail file the administrator wrote.
def() {
  local file=$work/$1
  shift
  printf '%s\n' "$@" > "$file"
  chmod 644 "$file"
}
snapshot() { (cd "$admin" && for f in $(ls -A); do echo "== $f"; cat "$f"; done) > "$work/$1"; }
unchanged() { snapshot now; cmp -s "$work/$1" "$work/now" || bad "$2: the database changed: $(diff "$work/$1" "$work/now")"; }
# seen WHAT EXPECTED COMMAND...: what the token reader answers.
seen() {
  local what=$1 want=$2
  shift 2
  local got
  got=$("$view" "$@")
  [ "$got" = "$(printf '%b' "$want")" ] || bad "$what: the reader sees [$got], want [$want]"
}
# holds TOKEN CLASS DEFINITION: the token reads back as the record of its definition.
holds() { seen "$1" "class=$2 $("$view" file "$3")" token "$2" "$1"; }

mkdir -p "$admin"
printf '%s\n' '$PRINTER' '$COM1' '$COM2' '$CUSTOM' '$DOSDRIVE' '$MOUSE' '$EMS' > "$admin/tokens"
chmod 664 "$admin/tokens"
useradd -M -d "$work" tvuser || bad "no second user"

usage='Usage: tolvane class add token:file:full name\n       tolvane class delete token\n       tolvane class list [token]\n       tolvane class update token:file:full name\n       tolvane class printdef token\n'
classes='Error: allowable classes are:\n\tprinter, com1, com2, custom, dosdrive, mouse, ems\n'
perm='You have to be root to modify the Vexal administration.\n'
baddef='The token definition must be in the form "token:file:name".\n'

def lp1.def attachtype=spooler 'printercommand=lp -d lp1'
def modem.def attachtype=direct failureaction=abort useraccess=root irq=4 ioports=3f8-3ff
def lp1b.def attachtype=spooler failureaction=ignore 'printercommand=lp -d other'
def unknown.def attachtype=direct colour=blue irq=5
def badirq.def attachtype=direct irq=3,16
def nodrive.def attachtype=drive driveoptions=readonly
def share.def attachtype=drive drivename=/srv/share driveoptions=readonly,exclusive

# --- the command line
t 1 '' "$usage" $bin/tolvane
t 1 '' "$usage" $bin/tolvane printer
t 1 '' "$classes" $bin/tolvane printers list
t 1 '' "$classes" $bin/tolvane Printer list
t 1 '' "$usage" $bin/tolvane printer frob
for command in add update delete printdef; do
  t 1 '' "$usage" $bin/tolvane printer $command
  t 1 '' "$usage" $bin/tolvane printer $command lp1 extra
done
t 1 '' "$usage" $bin/tolvane printer list lp1 extra
t 1 '' 'No entries for class "printer" found.\n' $bin/tolvane printer list
t 1 '' 'No entries for class "ems" found.\n' as_user $bin/tolvane ems list

# --- refusals change nothing
snapshot empty
t 1 '' "$perm" as_user $bin/tolvane printer add "lp1:$work/lp1.def:Printer one"
t 1 '' "$perm" as_user $bin/tolvane printer add malformed
t 1 '' "$perm" as_user $bin/tolvane printer update "lp1:$work/lp1.def:Printer one"
t 1 '' "$perm" as_user $bin/tolvane printer delete lp1
t 1 '' "$baddef" $bin/tolvane printer add "lp1:$work/lp1.def"
t 1 '' "$baddef" $bin/tolvane printer update lp1
t 1 '' "$baddef" $bin/tolvane printer add "lp1::Printer one"
t 1 '' "Can't read \"$work/none.def\": No such file or directory.\n" $bin/tolvane printer add "lp1:$work/none.def:Printer"
t 1 '' 'colour=blue\nUnrecognized variable name.\n' $bin/tolvane custom add "dev:$work/unknown.def:Device"
t 1 '' 'irq=3,16\nMaximum numeric value exceeded.\n' $bin/tolvane custom add "dev:$work/badirq.def:Device"
t 1 '' 'Required drivename specification is missing.\n' $bin/tolvane dosdrive add "share:$work/nodrive.def:Share"
t 1 '' 'Token names are limited to the characters A-Z, a-z, 0-9, and "-".\n' \
  $bin/tolvane printer add "lp_1:$work/lp1.def:Printer one"
t 1 '' 'Token not found.\n' $bin/tolvane printer update "lp1:$work/lp1.def:Printer one"
t 1 '' 'Token not found.\n' $bin/tolvane printer delete lp1
unchanged empty "refusals"

# --- add, list, printdef
t 0 '' '' $bin/tolvane printer add "lp1:$work/lp1.def:Printer one: 50%"
seen "added lp1" 'lp1:Printer one: 50%' list 0
holds lp1 0 "$work/lp1.def"
t 0 '' '' $bin/tolvane com1 add "modem:$work/modem.def:Modem: external"
t 0 '' '' $bin/tolvane dosdrive add "share:$work/share.def:Shared drive"
seen "added modem" 'modem:Modem: external' list 1
holds modem 1 "$work/modem.def"
holds share 4 "$work/share.def"
t 0 'lp1:Printer one: 50%\n' '' as_user $bin/tolvane printer list
t 0 'modem:Modem: external\n' '' as_user $bin/tolvane com1 list modem
t 1 '' 'Token not found.\n' $bin/tolvane printer list modem
t 1 '' 'Token already exists.\n' $bin/tolvane com2 add "lp1:$work/modem.def:Again"
t 1 '' 'Token not found.\n' $bin/tolvane com2 update "lp1:$work/modem.def:Again"
t 0 'attachtype=direct\nfailureaction=abort\nuseraccess=root\nirq=4\nioports=3f8-3ff\n' '' \
  as_user $bin/tolvane com1 printdef modem
t 0 'attachtype=drive\nfailureaction=warn\ndrivename=/srv/share\ndriveoptions=readonly,exclusive\n' '' \
  $bin/tolvane dosdrive printdef share
for token in modem:1:com1 share:4:dosdrive lp1:0:printer; do
  IFS=: read -r name index word <<< "$token"
  $bin/tolvane $word printdef $name > "$work/printed"
  seen "printdef of $name read back" "$("$view" token $index $name | sed 's/^class=[0-9]* //')" file "$work/printed"
done
t 1 '' 'Token not found.\n' $bin/tolvane printer printdef modem

# --- update and delete
snapshot before-update
t 1 '' 'colour=blue\nUnrecognized variable name.\n' $bin/tolvane printer update "lp1:$work/unknown.def:Broken"
unchanged before-update "update with a bad definition"
t 0 '' '' $bin/tolvane printer update "lp1:$work/lp1b.def:Printer one, replaced"
seen "updated lp1" 'lp1:Printer one, replaced' list 0
holds lp1 0 "$work/lp1b.def"
t 0 '' '' $bin/tolvane com1 delete modem
[ -e "$admin/modem.cm1" ] && bad "the deleted token's detail file stays"
seen "deleted modem" '' list 1
seen "deleted modem" 'error 26' token 1 modem
t 1 '' 'Token not found.\n' $bin/tolvane com1 delete modem
t 1 '' 'No entries for class "com1" found.\n' $bin/tolvane com1 list

# --- another process holds the writers' lock
snapshot locked
mkfifo "$work/hold"
python3 "$holdlock" "$admin/tokens" < "$work/hold" > "$work/peer" &
peer=$!
exec 4> "$work/hold"
for _ in $(seq 100); do grep -q locked "$work/peer" && break; sleep 0.1; done
grep -q locked "$work/peer" || bad "the lock peer did not take the lock"
t 1 '' "Can't lock tokens file.\n" $bin/tolvane printer add "lp2:$work/lp1.def:Printer two"
t 1 '' "Can't lock tokens file.\n" $bin/tolvane printer delete lp1
unchanged locked "while the lock is held"
exec 4>&-
wait "$peer"
peer=
t 0 '' '' $bin/tolvane printer add "lp2:$work/lp1.def:Printer two"

# --- a translated catalogue changes the words; over-long ones are cut
long=$(printf 'w%.0s' $(seq 60))
sed -e 's/^ADM_LIST_STR .*/ADM_LIST_STR "liste"/' -e "s/^ADM_PRINTDEF_STR .*/ADM_PRINTDEF_STR \"$long\"/" \
    -e "s/^ADM_CLASS_MSG .*/ADM_CLASS_MSG \"$(printf 'x%.0s' $(seq 300))\"/" \
    "$sources/tolvane.msg" > "$work/own.msg"
"$kmfc" -r KRT.QPX -o "$work/own.kmf" $(ls "$sources"/*.msg | grep -v '/tolvane.msg$') "$work/own.msg" ||
  bad "kmfc"
mkdir "$work/catalogues" && cp "$catalogues"/* "$work/catalogues/"
for f in "$catalogues"/*.kmf; do cp "$work/own.kmf" "$f"; done
t 0 'lp1:Printer one, replaced\nlp2:Printer two\n' '' $bin/tolvane printer liste
t 1 '' "$usage" $bin/tolvane printer list
t 0 'attachtype=spooler\nfailureaction=warn\nprintercommand=lp -d lp1\n' '' $bin/tolvane printer "${long:0:39}" lp2
t 1 '' "$(printf 'x%.0s' $(seq 255))\tprinter, com1, com2, custom, dosdrive, mouse, ems\n" $bin/tolvane nosuch liste
restore

[ $fail = 0 ] && echo ok
exit $fail
