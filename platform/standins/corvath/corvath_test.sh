#!/bin/sh
# The upgrade stand-in: fresh configurations, the personal drive's directory, and
# an old configuration brought to the current version.
set -eu
corvath=$1
home=$(mktemp -d /tmp/corvath-test.XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME="$home" VARVEXAL="$home/var" STATICVEXAL="$home/static"
mkdir -p "$VARVEXAL" "$STATICVEXAL" "$home/.vexal"
printf 'session=dos\nversion=400-2\nmemory=6\n' > "$home/.vexal/old.cfd"

"$corvath"

fail() { echo "corvath_test: $*" >&2; exit 1; }
grep -qx 'session=dos' "$home/.vexal/dos.cfd" || fail "no dos configuration"
grep -qx 'session=win9x' "$home/.vexal/win.cfw" || fail "no win configuration"
grep -qx 'memory=16' "$home/.vexal/win.cfw" || fail "win configuration without its defaults"
grep -qx 'drive=c,unix,HOME/drive_c/,map_standard' "$home/.vexal/dos.cfd" || fail "no personal drive"
[ -d "$home/drive_c" ] || fail "personal drive directory not made"
grep -qx 'version=500-1' "$home/.vexal/old.cfd" || fail "old configuration not converted"
grep -qx 'memory=6' "$home/.vexal/old.cfd" || fail "old configuration lost its settings"

# A second run changes nothing.
cp "$home/.vexal/dos.cfd" "$home/dos.before"
"$corvath"
cmp -s "$home/dos.before" "$home/.vexal/dos.cfd" || fail "second run rewrote dos"
echo "corvath_test: ok"
