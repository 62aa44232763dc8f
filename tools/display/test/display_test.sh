#!/bin/sh
# display writes exactly "tty\n" and ends with status 0, with or without operands.
set -u
prog=$1
want=$(mktemp)
got=$(mktemp)
trap 'rm -f "$want" "$got"' EXIT
printf 'tty\n' >"$want"
for args in "" "-x" "a b c"; do
  $prog $args >"$got"
  rc=$?
  [ "$rc" -eq 0 ] || { echo "status $rc for '$args'"; exit 1; }
  cmp -s "$want" "$got" || { echo "output differs for '$args'"; exit 1; }
done
echo ok
