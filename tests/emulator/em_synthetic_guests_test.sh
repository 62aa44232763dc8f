#!/bin/bash
# The guests of Windows' patching: em_guests_test.sh on the images built with
# the synthetic patch tables, put in place of the installed images (the
# isolation's own /opt: the installed system outside it is untouched), at the
# module's LDT access levels 0, 1 and 2 (Windows' enhanced mode needs 2).
# Run as root in the isolation fixture with the system installed.
#   em_synthetic_guests_test.sh IMAGE_DIR GUEST_DIR BIOS_ROM GUEST...
set -u
images=$1
shift
[ -n "${VEXAL_ISOLATED:-}" ] || { echo "FAIL: not isolated: the installed images would be replaced"; exit 1; }
for rom in em.rom quillet.rom; do
  install -m 644 "$images/$rom" /opt/daxholm/$rom || { echo "FAIL: $rom not put in place"; exit 1; }
done
EM_GUEST_LEVELS="0 1 2" exec "$(dirname "$0")/em_guests_test.sh" "$@"
