#!/bin/bash
# The installed converter: every name chooses its direction, the path that the
# configuration program runs works, and the installed catalogue and tables serve it.
# Run under each usual locale (the locale is the caller's).
set -u
export COUNTRY=1
unset KCSPATH CODEPAGE CONVOPTS NLSPATH LOCALE_CODESET
bin=/opt/daxholm/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
bad() { echo "FAIL: $*"; fail=1; }
# The aix names have no default DOS code page.
for name in dos2unix dos2aix; do
  printf 'a\r\nb\r\n' | CODEPAGE=pc437 $bin/$name 2>err | cmp -s - <(printf 'a\nb\n') || bad "$name"
  [ ! -s err ] || bad "$name wrote: $(cat err)"
done
for name in unix2dos aix2dos; do
  printf 'a\nb\n' | CODEPAGE=pc437 $bin/$name | cmp -s - <(printf 'a\r\nb\r\n') || bad "$name"
done
printf 'x\r\n' | (exec -a dos2unix /usr/lib/vexal/linefix) | cmp -s - <(printf 'x\n') \
  || bad "/usr/lib/vexal/linefix as dos2unix"
$bin/dos2aix </dev/null 2>err
grep -qx 'Input translation table not given' err || bad "dos2aix without CODEPAGE: $(cat err)"
$bin/linefix -d </dev/null 2>err
grep -qx 'Input and output translation tables not given' err || bad "linefix without tables: $(cat err)"
[ $fail -eq 0 ] && echo ok
exit $fail
