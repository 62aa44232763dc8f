# Sourced by the emulator's guest tests after em_run.sh: show and fail, and
# the checks of a guest's results in the session's kept memory image ($guest,
# $kind and $level name the run in a failure).
show() {
  echo "--- kernel log"; tail -40 "$klog"
  echo "--- dos"; cat "$t/out"; tail -20 "$t/dos.log"
  for l in "$t/em.log" "$HOME/.vexal/em.log"; do [ -f "$l" ] && { echo "--- $l"; tail -80 "$l"; }; done
}
fail() { echo "FAIL: $*"; show; exit 1; }

# hex OFFSET BYTES: the bytes of the memory image at OFFSET as one hex word,
# little-endian (BYTES 2 or 4), or as bytes in order (BYTES 6).
hex() {
  local img
  img=$(ls "$t"/img/dosmemimg.* 2>/dev/null | head -1)
  [ -n "$img" ] || return
  case $2 in
    2) od -An -tx2 -j $(($1)) -N 2 "$img" | tr -d ' ' ;;
    4) od -An -tx4 -j $(($1)) -N 4 "$img" | tr -d ' ' ;;
    *) od -An -tx1 -j $(($1)) -N "$2" "$img" | tr -d ' ' ;;
  esac
}
expect() {  # expect WHAT OFFSET BYTES VALUE
  local seen
  seen=$(hex "$2" "$3")
  [ "$seen" = "$4" ] || fail "$kind level $level $guest: $1 is '$seen', not '$4'"
}

# The guest's end: its end mark and SWT_EXIT with code 0.
ended() {
  [ "$(hex 0x500 2)" = "50c0" ] || fail "$kind level $level $guest: the guest's step is '$(hex 0x500 2)'"
  [ $rc -eq 0 ] || fail "$kind level $level $guest: dos ended with $rc"
}

# at_least WHAT OFFSET N: the guest's dword at OFFSET is N or more.
at_least() {
  local seen
  seen=$(hex "$2" 4)
  [ -n "$seen" ] && [ $((0x$seen)) -ge "$3" ] || fail "$kind level $level $guest: $1 is '$seen', below $3"
}

# pair_row OFFSET WHAT NAME1 VALUE1 NAME2 VALUE2: the guest's dwords at
# OFFSET (NAME1) and OFFSET + 4 (NAME2) as hex words; "-" takes any.
pair_row() {
  local a b
  a=$(hex "$1" 4) b=$(hex $(($1 + 4)) 4)
  [ "$4" = - ] || [ "$a" = "$4" ] || fail "$kind level $level $guest: $2 answers $3 $a ($5 $b), not $4"
  [ "$6" = - ] || [ "$b" = "$6" ] || fail "$kind level $level $guest: $2 answers $5 $b, not $6"
}
