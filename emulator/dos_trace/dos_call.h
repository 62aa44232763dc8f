// What the DOS call trace's parts share: the traced call's registers and the
// pieces that describe an INT 21h function before and after the call.
#pragma once

#include <stdint.h>

#include "trace/text_line.h"

struct DosRegs {
  uint16_t ax, bx, cx, dx, si, di, bp, sp;
  uint16_t ds, es, ss;
  uint32_t eflags;
  uint8_t ah() const { return uint8_t(ax >> 8); }
  uint8_t al() const { return uint8_t(ax); }
  uint8_t dh() const { return uint8_t(dx >> 8); }
  uint8_t dl() const { return uint8_t(dx); }
  bool carry() const { return eflags & 1; }
};

// The registers of the call as the frame holds them.
DosRegs dosRegs();

// What an INT 21h function shows before the call and what it shows after it.
enum class DosInput : uint8_t {
  none, drive_zero, drive_dl, drive_bl, handle, handle_info, write, char_dl, name_dx, name_si, rename, fcb,
  fcb_rename, dta, segment_dx, segment_es, set_date, set_time, country, retry, set_psp,
};
enum class DosResult : uint8_t {
  none, input, max_drive, current_drive, date, time, dta, version, parameter_block, break_state, boot_drive,
  true_version, indos, vector, free_space, file_handle, read, written, file_position, device_info, status,
};
struct DosFunction {
  const char* name;
  DosInput input;
  DosResult result;
};

// The INT 21h function of the call's registers (AH, and AL and more where
// they choose the function); "UNKNOWN CALL" for an AH without a name.
DosFunction dosInt21Function(const DosRegs& r);
// The inputs of the function appended to the description.
void dosInt21Inputs(DosInput input, const DosRegs& r, TextLine* line);
// The results' lines after the call.
void dosInt21Results(DosResult result, const DosRegs& r);
// INT 25h and 26h after the call: the outcome, the request and its buffer.
void dosDiskIoResults(const DosRegs& r);
