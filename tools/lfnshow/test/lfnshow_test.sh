#!/bin/bash
# lfnshow's command line: options, the name last, its length, the base
# directory, quoting, the trace; output without a newline; the links of a
# directory that holds ".mappedfiles/".
#   lfnshow_test.sh LFNSHOW KCS_DIR LOCALE_TABLE
set -u
lfnshow=$1 locale_table=$3
export KCSPATH=$2
unset LFNSHOW_LOG DOS_LOG
work=$(mktemp -d /tmp/lfnshow-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/static" && cp "$locale_table" "$work/static/" && export STATICVEXAL=$work/static
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# --- command line
# t STATUS STDOUT STDERR COMMAND...: status and both streams (printf %b escapes).
t() {
  local status=$1 out=$2 err=$3
  shift 3
  "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  [ "$rc" = "$status" ] || bad "$*: status $rc, want $status"
  printf '%b' "$out" | cmp -s - "$work/out" || bad "$*: stdout [$(cat "$work/out")]"
  printf '%b' "$err" | cmp -s - "$work/err" || bad "$*: stderr [$(cat "$work/err")]"
}
usage='\nConvert a UNIX file name to it'"'"'s DOS mapped name\nUsage:\nlfnshow [-q] [-t] filename\n\n'
long='Error: Filename too long.\n'
mkdir "$work/dir" && cd "$work/dir" && touch lower.txt
t 0 'LOWER.TXT' '' env PWD="$PWD" "$lfnshow" lower.txt
t 0 '"LOWER.TXT"' '' env PWD="$PWD" "$lfnshow" -q lower.txt
# A long name is mapped by the file it names: without the file there is no name.
t 1 '' 'Error: Filename cannot be mapped.\n' env PWD="$PWD" "$lfnshow" "no such long name.txt"
t 0 'TMP' '' env -u PWD "$lfnshow" tmp
t 0 '\\TMP' '' env PWD="$PWD" "$lfnshow" /tmp
t 1 '' "$usage" "$lfnshow"
t 1 '' "$usage" "$lfnshow" one two
t 1 '' "$usage" "$lfnshow" lower.txt -q
t 1 '' "$usage" "$lfnshow" -q
t 1 '' "$usage" "$lfnshow" - lower.txt
t 1 '' "$usage" "$lfnshow" -x lower.txt
t 0 'LOWER.TXT' 'case t\nargc=3\nfilename = argv[2] = lower.txt\nfilename len = 9\nmy_cwd='"$PWD"'\nmapped to '"'"'LOWER.TXT'"'"'\n' \
  env PWD="$PWD" "$lfnshow" -t lower.txt
# 1022 characters of 8.3 components (mapped without looking them up).
n1022=$(printf 'a/%.0s' $(seq 510))ab
t 0 "$(printf 'A\\\\%.0s' $(seq 510))AB" '' env PWD=/ "$lfnshow" "$n1022"
t 1 '' "$long" env PWD=/ "$lfnshow" "${n1022}c"
# A working directory that is no absolute path, or one too long to join, is no base.
t 1 '' "$long" env PWD=relative/dir "$lfnshow" lower.txt
t 1 '' "$long" env PWD="/$(printf 'd%.0s' $(seq 3100))" "$lfnshow" "$n1022"

# --- a directory that holds ".mappedfiles/": the name of the link, made there
# once and found again; a missing name and the mapping directory get none.
linked=$work/linked
mkdir "$linked" "$linked/.mappedfiles" && touch "$linked/a long name.txt"
t 0 'A_LONG~1.TXT' '' env PWD="$linked" "$lfnshow" "a long name.txt"
t 0 'LINKED\\A_LONG~1.TXT' '' env PWD="$work" "$lfnshow" "linked/a long name.txt"
[ "$(readlink "$linked/.mappedfiles/A_LONG~1.TXT")" = "a long name.txt" ] || bad "no link to the long name"
t 1 '' 'Error: Filename cannot be mapped.\n' env PWD="$linked" "$lfnshow" "no such long name.txt"
t 1 '' 'Error: Filename cannot be mapped.\n' env PWD="$linked" "$lfnshow" .mappedfiles
[ "$(ls -A "$linked/.mappedfiles")" = 'A_LONG~1.TXT' ] || bad "mapping directory holds [$(ls -A "$linked/.mappedfiles")]"

[ $fail = 0 ] && echo ok
exit $fail
