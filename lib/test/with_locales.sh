#!/bin/bash
# Runs a test once under each of the host's usual locale settings: none at all,
# LANG=C, POSIX, C.UTF-8 and en_US.UTF-8 (compiled for the run, as a host that
# generated it has it). Passes when every run passes; names the ones that failed.
#   with_locales.sh COMMAND [ARG...]
set -u
locales=$(mktemp -d)
trap 'rm -rf "$locales"' EXIT
localedef -i en_US -f UTF-8 "$locales/en_US.UTF-8" >/dev/null 2>&1 ||
  { echo "FAIL: cannot compile the locale en_US.UTF-8 (package locales)"; exit 1; }

failed=""
for setting in unset C POSIX C.UTF-8 en_US.UTF-8; do
  echo "--- locale: $setting"
  (
    unset LANG LANGUAGE LC_ALL LC_CTYPE LC_MESSAGES LC_COLLATE LC_NUMERIC LC_TIME LOCPATH
    [ "$setting" = unset ] || export LANG=$setting
    [ "$setting" = en_US.UTF-8 ] && export LOCPATH=$locales
    exec "$@"
  ) || failed="$failed $setting"
done
[ -z "$failed" ] && exit 0
echo "FAIL under the locales:$failed"
exit 1
