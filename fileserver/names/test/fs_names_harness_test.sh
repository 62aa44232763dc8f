#!/bin/sh
# Two harness processes (two sessions) make linked-style short names in one
# shared directory at the same time: every name they hand out is distinct and
# its link holds the long name it stands for.
set -eu
harness="$1"
export KCSPATH="$2"
work=$(mktemp -d /tmp/fsreq-share.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
share="$work/share"
mkdir "$share"
count=60

for s in a b; do
  {
    echo "!drive 3 $share 0x20"
    echo "!use 3"
    i=1
    while [ $i -le $count ]; do
      : > "$share/session $s file $i.text"
      echo "!dosname $share/session $s file $i.text"
      i=$((i + 1))
    done
  } > "$work/in-$s"
done

"$harness" < "$work/in-a" > "$work/out-a" &
pa=$!
"$harness" < "$work/in-b" > "$work/out-b" &
pb=$!
wait $pa || fail "session a failed"
wait $pb || fail "session b failed"

cat "$work/out-a" "$work/out-b" > "$work/all"
[ "$(grep -c '^dosname' "$work/all")" -eq $((2 * count)) ] || fail "one name per request"
grep -q 'failed' "$work/all" && fail "a name could not be made"
dups=$(cut -f2 "$work/all" | sort | uniq -d)
[ -z "$dups" ] || fail "names handed out twice: $dups"

# Every name is a link in .mappedfiles holding the long name.
tab=$(printf '\t')
while IFS="$tab" read -r _ dos path; do
  link="$share/.mappedfiles/${dos#\\}"
  [ -L "$link" ] || fail "no link for $dos"
  [ "$(readlink "$link")" = "$(basename "$path")" ] || fail "$dos holds $(readlink "$link"), not $path"
  case "$dos" in
    \\SESS*~*.TEX) ;;
    *) fail "unexpected form $dos" ;;
  esac
done < "$work/all"
[ "$(ls "$share/.mappedfiles" | wc -l)" -eq $((2 * count)) ] || fail "one link per name"
echo "names harness test passed"
