#!/bin/sh
# STAND-IN for the editor script "/opt/daxholm/bin/fennoc.sh", which lies
# outside the system; the X tests copy it there in their private tree only.
#   fennoc.sh FILE          (run with argument 0 "kedit")
# Appends its arguments as one line to $FENNOC_RECORD (when set). With
# $FENNOC_WAIT naming a directory it first waits (up to 20 s) for the file "go"
# there. With $FENNOC_EXIT set it ends with that status and changes nothing;
# otherwise it appends the line $FENNOC_MARKER ("REM edited") to FILE.
[ -n "$FENNOC_RECORD" ] && echo "$*" >> "$FENNOC_RECORD"
if [ -n "$FENNOC_WAIT" ]; then
  n=0
  while [ ! -e "$FENNOC_WAIT/go" ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n + 1)); done
fi
[ -n "$FENNOC_EXIT" ] && exit "$FENNOC_EXIT"
[ $# -eq 1 ] || exit 2
printf '%s\n' "${FENNOC_MARKER:-REM edited}" >> "$1" || exit 1
exit 0
