// The inputs an INT 21h function shows after its name, before the call.
#include "dos_call.h"
#include "runtime/strings.h"
#include "trace/guest_reads.h"

namespace {

// Turns the kind of input chosen for an INT 21h function into text appended to the caller's line.
// Plain register values are formatted directly in the switch, while names, FCBs and the PSP's
// program name are read from guest memory through helpers. Where a helper checks a read and it
// fails, it returns early and the line keeps what was added up to then.
constexpr uint8_t kExtendedFcb = 0xFF;
// An extended FCB puts seven bytes before the normal one. The 12 bytes are the drive, eight name
// characters and three of extension.
constexpr uint32_t kExtendedHeader = 7, kFcbNewName = 0x10, kFcbName = 12;
// The PSP holds its environment's segment at 2Ch. The limit bounds the search for the
// environment's end if no double NUL turns up.
constexpr uint32_t kEnvironmentPointer = 0x2C, kEnvironmentLimit = 0x8000;

// "Drive %c" for drive n (1 = A), or "Current Drive" for 0.
void drive(TextLine* line, uint8_t n) {
  // Drive 3 gives 'A' + 3 - 1, which is C.
  if (n) line->add("Drive %c", 'A' + n - 1);
  else line->add("Current Drive");
}

void name_at(TextLine* line, uint16_t segment, uint32_t offset) {
  char name[EM_GUEST_STRING_SIZE];
  emReadGuestStringAt(segment, offset, name, EM_STRING_LABEL);
  line->add("%s", name);
}

// An FCB's drive byte, name and extension at bytes [at, at + 12).
void fcb_name(TextLine* line, const uint8_t* fcb, bool with_drive) {
  // The fields are padded with blanks and have no NUL, so the formats need their precisions of 8
  // and 3 to stop at the field's end.
  const char* name = reinterpret_cast<const char*>(fcb + 1);
  // Drive 1 gives A; 0, the default drive, shows as @.
  const char drive_letter = char('@' + fcb[0]);
  const bool no_extension = emrt::memcmp(name + 8, "   ", 3) == 0;
  if (!with_drive) line->add(no_extension ? "%.8s" : "%.8s.%.3s", name, name + 8);
  else if (no_extension) line->add("FCB_Name = %.8s, Drive = %c", name, drive_letter);
  else line->add("FCB_name = %.8s.%.3s, Drive = %c", name, name + 8, drive_letter);
}

void fcb(TextLine* line, const DosRegs& r, bool rename) {
  uint8_t first;
  if (!emReadGuestAt(r.ds, r.dx, 1, &first, "Reading FCB")) return;
  // The first byte decides where the normal FCB starts: FFh moves it from DX to DX + 7.
  const uint32_t at = r.dx + (first == kExtendedFcb ? kExtendedHeader : 0);
  uint8_t bytes[kFcbNewName + kFcbName];
  // A rename needs 28 bytes, 10h up to the second name block plus its 12; the other calls read 12.
  if (!emReadGuestAt(r.ds, at, rename ? sizeof bytes : kFcbName, bytes, "Reading FCB")) return;
  fcb_name(line, bytes, true);
  if (!rename) return;
  line->add(" => ");
  // The new name's characters start at 11h, one past this block's start, as fcb_name skips a drive
  // byte. That byte is no drive here, hence false.
  fcb_name(line, bytes + kFcbNewName, false);
}

// The new current PSP (BX): its segment and the program's name behind its environment.
void set_psp(TextLine* line, const DosRegs& r) {
  line->add("Segment = %04x", r.bx);
  uint16_t environment;
  if (!emReadGuestAt(r.bx, kEnvironmentPointer, 2, &environment, "Fetching environment pointer")) return;
  SegmentCache segment{};
  uint32_t at = 0;
  bool found = false;
  if (!emReadValueSegment(environment, &segment, "Skipping Environment")) return;
  // Steps by one byte, since the double NUL can start at an odd offset. With "A=B" and two NULs it
  // is found at 3, and at ends as 4; adding 3 gives 7, just past the NULs at 3 and 4 and the count
  // word at 5 and 6.
  while (at < kEnvironmentLimit && !found) {
    uint8_t pair[2];
    if (!emReadGuest(segment, at, 2, pair, "Skipping Environment")) return;
    found = pair[0] == 0 && pair[1] == 0;
    ++at;
  }
  if (!found) return;
  char name[EM_GUEST_STRING_SIZE];
  // The double NUL, then the count word before the program's name.
  if (!emReadGuestString(segment, at + 3, name, "Fetching program name")) return;
  line->add(", Program = %s", name);
}

}  // namespace

void dosInt21Inputs(DosInput input, const DosRegs& r, TextLine* line) {
  // Returns before the colon is added, so a function without inputs shows its bare name.
  if (input == DosInput::none) return;
  line->add(": ");
  switch (input) {
    // Here 0 means A, unlike drive(), where 0 is the current drive and 1 is A.
    case DosInput::drive_zero: line->add("Drive = %c", 'A' + r.dl()); break;
    case DosInput::drive_dl: drive(line, r.dl()); break;
    case DosInput::drive_bl: drive(line, uint8_t(r.bx)); break;
    case DosInput::handle: line->add("Handle = %x", r.bx); break;
    case DosInput::handle_info: line->add("Handle = %x, Dev Info = %x", r.bx, r.dx); break;
    case DosInput::write: line->add("Handle = %x, Buf = %04x:%04x, Count = %x", r.bx, r.ds, r.dx, r.cx); break;
    case DosInput::char_dl:
      // Control characters are shown in caret form, so that they don't disturb the line: 03h
      // becomes ^C.
      if (r.dl() < 0x20) line->add("char = ^%c", '@' + r.dl());
      else line->add("char = %c", r.dl());
      break;
    case DosInput::name_dx: name_at(line, r.ds, r.dx); break;
    case DosInput::name_si: name_at(line, r.ds, r.si); break;
    case DosInput::rename:
      name_at(line, r.ds, r.dx);
      line->add(" => ");
      name_at(line, r.es, r.di);
      break;
    case DosInput::fcb: fcb(line, r, false); break;
    case DosInput::fcb_rename: fcb(line, r, true); break;
    case DosInput::dta: line->add("New DTA = %04x:%04x", r.ds, r.dx); break;
    case DosInput::segment_dx: line->add("Segment = %04x", r.dx); break;
    case DosInput::segment_es: line->add("Segment = %04x", r.es); break;
    case DosInput::set_date: line->add("Year = %d, Month = %d, Day = %d", r.cx, r.dh(), r.dl()); break;
    case DosInput::set_time:
      // CH is the hour and CL the minute: CX = 0D1Eh shows 13 and 30. DH holds the seconds and DL
      // the hundredths.
      line->add("Hour = %d, Minute = %d, Second = %d.%02d", r.cx >> 8, r.cx & 0xff, r.dh(), r.dl());
      break;
    case DosInput::country: line->add("Country = %0x2xc", r.al() == 0xFF ? r.bx : r.al()); break;
    case DosInput::retry: line->add("Pause = %d, retries = %d", r.cx, r.dx); break;
    case DosInput::set_psp: set_psp(line, r); break;
    case DosInput::none: break;
  }
}
