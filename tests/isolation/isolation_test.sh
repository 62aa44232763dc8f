#!/usr/bin/env bash
# Writes under the system's fixed paths inside the isolation wrapper and checks
# that the writes were seen inside and that the host's paths are as they were.
set -u
isolate=$1
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi; }

before_usr=$(ls -la /usr/vexal 2>&1 || true)
before_etc=$(cat /etc/default/vexal 2>&1 || true)
before_ipc=$(ipcs -m | wc -l)

"$isolate" -- sh -c '
  set -e
  test ! -e /usr/vexal/admin/tokens
  mkdir -p /usr/vexal/admin /etc/default /var/daxholm
  echo "\$PRINTER" > /usr/vexal/admin/tokens
  echo "VARVEXAL=/var/daxholm" > /etc/default/vexal
  grep -qx "\$PRINTER" /usr/vexal/admin/tokens
  ipcmk -M 4096 >/dev/null
'
check "writes inside the private tree succeed" "[ $? -eq 0 ]"

check "host /usr/vexal unchanged" '[ "$(ls -la /usr/vexal 2>&1 || true)" = "$before_usr" ]'
check "host /etc/default/vexal unchanged" '[ "$(cat /etc/default/vexal 2>&1 || true)" = "$before_etc" ]'
check "no shared memory segment leaked" '[ "$(ipcs -m | wc -l)" = "$before_ipc" ]'

"$isolate" -- sh -c 'test ! -e /usr/vexal/admin/tokens'
check "each run starts from a fresh tree" "[ $? -eq 0 ]"
exit $fail
