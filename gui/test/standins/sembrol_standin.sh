#!/bin/sh
# STAND-IN for the setup directory search script "sembrol.sh" (outside the
# system; copied into the installed-files directory only in the test tree).
# It records its arguments (mount directory, output file) and whether the
# mount directory was there as a private directory, then writes the lines of
# the file SEMBROL_LINES into the output file.
if [ -n "$STANDIN_RECORDS" ]; then
  private=no
  [ -d "$1" ] && [ "$(stat -c %a "$1")" = 700 ] && private=yes
  printf '%s\0' "$0" "$1" "$2" "$private" >>"$STANDIN_RECORDS/sembrol.record"
  printf '\n' >>"$STANDIN_RECORDS/sembrol.record"
fi
[ -n "$SEMBROL_LINES" ] && cat "$SEMBROL_LINES" >"$2"
exit 0
