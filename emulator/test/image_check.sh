#!/bin/bash
# The emulator images as the loader and the host expect them, checked with
# readelf, nm and objdump:
#   image_check.sh RELEASE_IMAGE TRACE_IMAGE
# Each: ELF32 i386 ET_EXEC, one PT_LOAD (file offset 0x1000, address
# 0xBF000000, RWX), no interpreter, dynamic section or relocations, no
# undefined symbol, no .init_array, the fixed places at their symbols, the
# header's sizes those of the link, no FS- or GS-relative memory operand and
# no instruction of a processor after the 486.
# The release image holds no trace line, the trace image does.
set -u
status=0
fail() { echo "FAIL: $*"; status=1; }

check_image() {
  local image=$1 name
  name=$(basename "$image")
  local header
  header=$(readelf -h "$image") || { fail "$name: not readable as ELF"; return; }
  echo "$header" | grep -q "Class:.*ELF32" || fail "$name: not ELF32"
  echo "$header" | grep -q "Machine:.*Intel 80386" || fail "$name: not i386"
  echo "$header" | grep -q "Type:.*EXEC" || fail "$name: not ET_EXEC"

  local segments loads
  segments=$(readelf -lW "$image")
  loads=$(echo "$segments" | grep -c "^ *LOAD ")
  [ "$loads" = 1 ] || fail "$name: $loads loadable segments"
  echo "$segments" | grep -Eq "^ *LOAD +0x001000 0xbf000000 0xbf000000 0x[0-9a-f]+ 0x[0-9a-f]+ RWE" ||
    fail "$name: the segment is not at offset 0x1000, address 0xBF000000, RWX"
  echo "$segments" | grep -Eq "^ *(INTERP|DYNAMIC) " && fail "$name: interpreter or dynamic segment"
  readelf -SW "$image" | grep -Eq "\] \.(interp|dynamic|rel\.|rela\.|got|plt)" && fail "$name: dynamic linking sections"
  readelf -rW "$image" | grep -q "Relocation section" && fail "$name: relocations"
  readelf -SW "$image" | grep -Eq "\] \.(init_array|ctors)" && fail "$name: static constructors"
  [ -z "$(nm -u "$image")" ] || fail "$name: undefined symbols: $(nm -u "$image" | tr '\n' ' ')"

  local want
  for want in emImageParams:bf000018 EndEmBrkP:bf000128 emStackTop:bf002040 emEntryFrame:bf001fdc \
              emFirstEntryV86:bf002044 emFirstEntryPM:bf002054 emFaultEntryV86:bf00206c \
              emFaultEntryPM:bf002084 emGateEntry:bf0021a0; do
    local sym=${want%%:*} addr=${want##*:}
    nm "$image" | grep -Eq "^$addr . $sym\$" || fail "$name: $sym not at 0x$addr"
  done

  # The header's words: map size = the file part (page aligned), total size
  # 0x80000, entry and stack; the parameter block's size 272, EndEmBrkP.
  local words filesz
  words=$(od -An -tx4 -j $((0x1000)) -N 24 "$image" | tr -s ' ')
  filesz=$(echo "$segments" | awk '$1 == "LOAD" {print $5}')
  set -- $words
  [ "$1" = "00010018" ] || fail "$name: header size and version $1"
  [ "$2" = "bf000000" ] || fail "$name: load address $2"
  [ $((0x$3)) = $((filesz)) ] || fail "$name: map size 0x$3, file part $filesz"
  [ $((0x$3 % 4096)) = 0 ] || fail "$name: the file part does not end on a page"
  [ "$4" = "00080000" ] || fail "$name: total size $4"
  [ "$5" = "bf002044" ] || fail "$name: entry $5"
  [ "$6" = "bf002040" ] || fail "$name: stack $6"
  [ "$(od -An -tx2 -j $((0x1018)) -N 2 "$image" | tr -d ' ')" = "0110" ] || fail "$name: parameter block size"
  [ "$(od -An -tx4 -j $((0x1128)) -N 4 "$image" | tr -d ' ')" = "bf080000" ] || fail "$name: EndEmBrkP"

  local code
  code=$(objdump -d "$image")
  echo "$code" | grep -Eq "%[fg]s:" && fail "$name: FS- or GS-relative memory operands:
$(echo "$code" | grep -E "%[fg]s:" | head -5)"
  # The host is a 486 with CPUID: nothing of later processors.
  local later='\s(endbr32|cmov[a-z]*|fcomip?|fucomip?|sysenter|syscall|popcnt|lzcnt|tzcnt|movbe|rdtscp)\s|%x?mm[0-9]'
  echo "$code" | grep -Eq "$later" && fail "$name: instructions a 486 lacks:
$(echo "$code" | grep -E "$later" | head -5)"
}

check_image "$1"
check_image "$2"

# Trace lines: only in the trace build.
for line in "wnInit: debug = " "HltAddPatch: location=" "emSendServerQuit called" "wnKernelDebugger: unknown function." \
            "wdbDefineSegment: typeid = " "wnKernelDebugger: enabled win32 int41 debug"; do
  grep -qF "$line" "$1" && fail "$(basename "$1") holds the trace line '$line'"
  grep -qF "$line" "$2" || fail "$(basename "$2") lacks the trace line '$line'"
done
# Error lines: in both.
for line in "Kernel-Emulator Interface Mismatch" "vxlCall: Invalid vxlsysfd!"; do
  for image in "$1" "$2"; do
    grep -qF "$line" "$image" || fail "$(basename "$image") lacks the line '$line'"
  done
done

[ $status = 0 ] && echo PASS
exit $status
