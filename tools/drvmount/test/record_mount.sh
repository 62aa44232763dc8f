#!/bin/bash
# Recording stand-in for /bin/mount and /bin/umount (bound over them in a private
# mount namespace). Writes to $REC/record: the argument vector, the real and
# effective user ids, the environment it was started with, and the device and
# inode of its last argument as it resolves it. When $REC/swap names a path,
# that path is first replaced by a link to a root-owned directory. Ends with the
# status in $REC/status (0 without it).
REC=/var/drvmount-test
{
  echo "argc $#"
  for a in "$0" "$@"; do echo "arg [$a]"; done
  echo "ids $(id -ru) $(id -u)"
  echo "env [$(tr '\0' ' ' </proc/$$/environ)]"
  if [ -s "$REC/swap" ]; then
    swap=$(cat "$REC/swap")
    mv "$swap" "$swap.checked" && ln -s "$REC/rootdir" "$swap"
  fi
  eval "last=\${$#}"
  echo "target $(stat -L -c %d:%i "$last")"
} >"$REC/record" 2>&1
exit "$(cat "$REC/status" 2>/dev/null || echo 0)"
