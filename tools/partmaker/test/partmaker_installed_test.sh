#!/bin/bash
# The installed volume maker takes its texts from the installed catalogue.
set -u
unset NLSPATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
/opt/daxholm/bin/partmaker "$work/v.img" 0 2>"$work/err"
[ $? = 1 ] || { echo "FAIL: status"; fail=1; }
printf 'ERROR: Size not valid: 0\n' | cmp -s - "$work/err" || { echo "FAIL: stderr: $(cat "$work/err")"; fail=1; }
/opt/daxholm/bin/partmaker >"$work/out" 2>"$work/err"
grep -qF 'Usage: /opt/daxholm/bin/partmaker [-s] file size' "$work/out" && [ ! -s "$work/err" ] \
  || { echo "FAIL: usage"; fail=1; }
[ $fail -eq 0 ] && echo ok
exit $fail
