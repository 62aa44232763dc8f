#!/bin/bash
# linefix under its converter names against Debian's dos2unix/unix2dos and iconv;
# option conflicts, the same file twice, long lines, 0x1A and the statistics; the
# host code set from the locale mapping, the texts from the catalogue. Run under
# each usual locale (the locale is the caller's).
#   linefix_test.sh LINEFIX KCS_DIR LOCALE_TABLE CATALOGUE_DIR KMFC
set -u
prog=$1 locale_table=$3 catalogues=$4 kmfc=$5
export KCSPATH=$2 COUNTRY=1 NLSPATH=$catalogues/%N/En.kmf
unset CODEPAGE CONVOPTS LOCALE_CODESET
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir static && cp "$locale_table" static/ && export STATICVEXAL=$work/static
for n in dos2unix unix2dos linefix; do ln -s "$prog" $n; done
fail=0
bad() { echo "FAIL: $*"; fail=1; }
long() { head -c "$1" /dev/zero | tr '\0' a; }

# Line ends: the same bytes as Debian's converters.
i=0
while IFS= read -r spec; do
  i=$((i + 1))
  eval "$spec" >in$i
  for dir in dos2unix unix2dos; do
    /usr/bin/$dir -q -n in$i want$i.$dir 2>/dev/null
    ./$dir in$i got$i.$dir || bad "$dir case $i: status $?"
    cmp -s want$i.$dir got$i.$dir || bad "$dir case $i ($spec) differs from Debian's"
    ./$dir <in$i | cmp -s - want$i.$dir || bad "$dir case $i as a filter"
  done
done <<'CASES'
printf 'a\r\nb\r\n'
printf 'a\nb\r\nc'
printf '\r\n\r\n\n'
printf 'lone\rcr\r\nend\n'
printf ''
printf '%s\r\n' "$(long 600)" "$(long 510)" short "$(long 511)" "$(long 1022)"
printf '%s\n' "$(long 600)" "$(long 510)" "$(long 2000)"
printf '%s\r\n%s\n' "$(long 509)" "$(long 1021)"
CASES

# Characters: iconv's translation where it has one, else the '*' default.
python3 - <<'PY'
import subprocess
high = bytes(range(0x80, 0x100))
for src, dst, name in (("CP437", "ISO-8859-1", "d2u"), ("ISO-8859-1", "CP437", "u2d")):
    want = b""
    for b in high:
        r = subprocess.run(["iconv", "-f", src, "-t", dst], input=bytes([b]), capture_output=True)
        want += r.stdout if r.returncode == 0 and len(r.stdout) == 1 else b"*"
    open(name + ".in", "wb").write(b"text " + high + b"\n")
    open(name + ".want", "wb").write(b"text " + want + (b"\n" if name == "d2u" else b"\r\n"))
PY
./dos2unix d2u.in | cmp -s - d2u.want || bad "pc437 to 8859 differs from iconv"
./unix2dos u2d.in | cmp -s - u2d.want || bad "8859 to pc437 differs from iconv"
./linefix -d -i pc437 -o 8859 d2u.in | cmp -s - d2u.want || bad "linefix -d -i -o"
[ "$(printf 'caf\x82 \xc4\n' | ./dos2unix -c '#' | od -An -tx1 | tr -d ' ')" = "636166e920230a" ] \
  || bad "-c user character"
[ "$(printf 'Hello\n' | ./dos2unix -u)" = HELLO ] && [ "$(printf 'Hello\n' | ./dos2unix -l)" = hello ] \
  || bad "-u, -l"

# 0x1A: left out by dos2unix; with -z everything after the first one is dropped.
printf 'a\r\nb\x1a\r\nc\r\n\x1a' | ./dos2unix | cmp -s - <(printf 'a\nb\nc\n') || bad "0x1A dropped"
printf 'a\r\nb\x1ac\r\nd\r\n' | ./dos2unix -z | cmp -s - <(printf 'a\nb') || bad "-z"

# Refusals: text, short usage, status 1.
check() {  # status text args... (stdin empty)
  local status=$1 text=$2
  shift 2
  "$@" </dev/null >out 2>err
  local rc=$?
  [ $rc -eq "$status" ] || bad "$*: status $rc"
  grep -qF -- "$text" err || bad "$*: no '$text' in: $(head -3 err)"
}
check 1 "Uppercase and Lowercase BOTH specified" ./dos2unix -u -l
check 1 "usage: dos2unix [-z] [infile [outfile]]" ./dos2unix -u -l
check 1 "Upper/Lower specified without translation" ./dos2unix -x -u
check 1 "Conflicting translations specified" ./dos2unix -p
check 1 "Conflicting translations specified" ./linefix -d -p
check 1 "usage: linefix -?hHulfb7xiocmnazdpqsv [infile [outfile]]" ./linefix -d -p
check 1 "Incompatible options specified" ./unix2dos -b -7
check 1 "Can't perform best single with default character set!" ./dos2unix -s -c x
check 1 "Unknown option -k" ./dos2unix -k
check 1 "Options include:" ./dos2unix -k
check 1 "Missing argument for option -i" ./linefix -d -i
check 1 "Missing argument for option -o" ./linefix -d -o -x
check 1 "Input and output translation tables not given" ./linefix -d
check 1 "Output translation table not given" ./linefix -d -i pc437
check 1 "Input translation table not given" ./linefix -d -o 8859
check 1 "Cannot open translation table nosuch" ./linefix -d -i nosuch -o 8859
check 1 "Cannot open nothere" ./dos2unix nothere
check 1 "usage: dos2unix" ./dos2unix a b c
check 1 "usage: linefix" ./linefix -d -i averylongtablename -o 8859
check 0 "  -d      Perform carriage return" ./linefix -h
grep -qF -- "-d      Perform" <(./dos2unix -h 2>&1) && bad "dos2unix help lists -d"

# The same file as input and output: refused, the file unchanged.
printf 'keep\r\n' >same
cp same same.orig
ln same same.link
check 1 "Files same and same are identical" ./dos2unix same same
check 1 "Files same and ./same.link are identical" ./dos2unix same ./same.link
cmp -s same same.orig || bad "same file changed"
# An existing different output is replaced whole.
printf 'old contents that are longer\n' >other
./dos2unix same other && cmp -s other <(printf 'keep\n') || bad "existing output not replaced"

# CONVOPTS adds options under other names only.
printf 'a\r\n' >co
CONVOPTS="-d -x" ./linefix co | cmp -s - <(printf 'a\n') || bad "CONVOPTS under linefix"
CONVOPTS="-k" ./dos2unix co | cmp -s - <(printf 'a\n') || bad "CONVOPTS read under dos2unix"
CONVOPTS="$(printf -- '-x %.0s' $(seq 1 60))" ./linefix -d co >/dev/null 2>err; [ $? = 1 ] || bad "CONVOPTS of 60 words"

# Quiet by default; -v prints the statistics. -n below 512 is ignored.
long 600 >longline
./dos2unix longline 2>err >/dev/null; [ ! -s err ] || bad "default not quiet: $(cat err)"
./dos2unix -v -n 100 longline 2>err >/dev/null
grep -qF "Processed 600 bytes in 2 lines into 600 output bytes" err || bad "-n 100: $(tail -2 err)"
grep -qF "Glyphs translated exactly:		  600" err || bad "exact glyph count"
./dos2unix -v -x -n 1000 longline 2>err >/dev/null
grep -qF "Processed 600 bytes in 1 lines into 600 output bytes" err || bad "-n 1000"
grep -q "Translation Information" err && bad "-x prints glyph statistics"

# A character without translation under -a: its line number, status 1.
printf 'ok\n\xc4\n' | ./dos2unix -a >/dev/null 2>err; rc=$?
[ $rc = 1 ] && grep -qF "Untranslatable character in line # 2" err \
  && grep -qF "Processed" err || bad "-a: $rc $(cat err)"

# The host code set is the locale mapping's: LOCALE_CODESET names it; pc437's
# pound sign has no place in ISO 8859-2.
[ "$(printf '\x9c\n' | ./dos2unix | od -An -tx1 | tr -d ' ')" = "a30a" ] || bad "host code set"
[ "$(printf '\x9c\n' | LOCALE_CODESET=8859-2 ./dos2unix | od -An -tx1 | tr -d ' ')" = "2a0a" ] \
  || bad "LOCALE_CODESET"

# Texts come from the catalogue; one without the converter's domain ends it.
printf 'domain KRT.QPX.DOS.CONVERT\nCONVERT77 "tables from the catalogue\\n"\n' >own.msg
"$kmfc" -r KRT.QPX -o own.kmf own.msg || bad "kmfc"
check 1 "tables from the catalogue" env NLSPATH="$work/own.kmf" ./linefix -d
NLSPATH=$catalogues/dosmsg/En.kmf ./dos2unix </dev/null >/dev/null 2>err; rc=$?
[ $rc = 1 ] && grep -qF "dos2unix: Message file missing." err || bad "catalogue without the domain: $rc $(cat err)"

# Output that cannot be written out is an error.
./dos2unix co /dev/full 2>err; [ $? = 1 ] || bad "write to /dev/full succeeded"

[ $fail -eq 0 ] && echo ok
exit $fail
