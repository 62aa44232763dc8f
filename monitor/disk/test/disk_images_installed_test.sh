#!/bin/bash
# The built-in images of the disk server as installed: read-only files that the
# host's FAT tools read, v.dsk behind its virtual disk header.
set -u
dir=/usr/lib/vexal/diskimages
fail=0
bad() { echo "FAIL: $*"; fail=1; }
word() { od -An -tu2 -j "$2" -N 2 "$1" | tr -d ' '; }

for f in v.dsk hd.dsk; do
  [ -f "$dir/$f" ] || { bad "$dir/$f missing"; continue; }
  [ "$(stat -c %a "$dir/$f")" = 444 ] || bad "$f is mode $(stat -c %a "$dir/$f"), not 444"
done
[ "$(word "$dir/v.dsk" 0)" = 56848 ] || bad "v.dsk has no virtual disk header"
[ "$(word "$dir/v.dsk" 2)/$(word "$dir/v.dsk" 4)/$(word "$dir/v.dsk" 6)" = 2/18/80 ] || bad "v.dsk geometry"
[ "$(word "$dir/v.dsk" 8)" = 512 ] || bad "v.dsk data offset"
mdir -i "$dir/v.dsk@@512" :: >/dev/null 2>&1 || bad "mtools cannot read v.dsk"
mdir -i "$dir/hd.dsk" :: >/dev/null 2>&1 || bad "mtools cannot read hd.dsk"
[ "$(word "$dir/hd.dsk" 26)/$(word "$dir/hd.dsk" 24)/$(word "$dir/hd.dsk" 19)" = 4/16/10240 ] || bad "hd.dsk geometry"
[ $fail -eq 0 ] && echo "PASS: the built-in disk images"
exit $fail
