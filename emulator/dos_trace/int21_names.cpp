// The INT 21h functions by AH, with the sub-tables chosen by AL (44h, 71h,
// 73h and the few functions whose name depends on a register).
#include "dos_call.h"

#include "runtime/format.h"

namespace {

using In = DosInput;
using Out = DosResult;

// Maps the registers of an INT 21h call to a name and to the kinds of input and result the trace
// shows for it. dosInt21Function first handles the AH values whose meaning depends on another
// register, either directly or through a sub-table searched by find(), and otherwise indexes kByAH
// with AH. Codes without a row end in a fallback entry, so a caller gets a printable name for any
// register values. The entries are constants, except for the text of some 440Dh calls, which is
// composed in one shared static buffer. The input and result kinds are meant for dosInt21Inputs
// and dosInt21Results.
constexpr DosFunction kUnknown{"UNKNOWN CALL", In::none, Out::none};
// Shared by rows 18h, 1Dh, 1Eh and 20h, which must stay in the table to keep the later rows at
// their AH.
constexpr DosFunction kNullFunc{"Null Func For CPM", In::none, Out::none};

// AH 00h-6Ch; the entries whose name a sub-function chooses are resolved below.
constexpr DosFunction kByAH[] = {
    {"Terminate Program", In::none, Out::none},                    // 00
    {"Get Keyboard Input", In::none, Out::none},                   // 01
    {"Display Char to STDIO", In::char_dl, Out::none},             // 02
    {"Getchar from STDAUX", In::none, Out::none},                  // 03
    {"Output Char to STDAUX", In::char_dl, Out::none},             // 04
    {"Output Char to STDPRN", In::char_dl, Out::none},             // 05
    {"Direct Cons I/O - INPUT", In::none, Out::none},              // 06 (DL FFh; else output)
    {"Getchar No Echo", In::none, Out::none},                      // 07
    {"Getchar No Echo, Chk ^C", In::none, Out::none},              // 08
    {"Display String to STDOUT", In::none, Out::none},             // 09
    {"Buffered Keyboard Input", In::none, Out::input},             // 0A
    {"Check STDIN Status", In::none, Out::none},                   // 0B
    {"Clr Kbd Buffer and Do Kbd Func", In::none, Out::none},       // 0C
    {"Flush Disk Buffers", In::none, Out::none},                   // 0D
    {"Select Disk", In::drive_zero, Out::max_drive},               // 0E
    {"Open File (FCB)", In::fcb, Out::none},                       // 0F
    {"Close File Opened (FCB)", In::fcb, Out::none},               // 10
    {"Search First (FCB)", In::fcb, Out::none},                    // 11
    {"Search Next (FCB)", In::fcb, Out::none},                     // 12
    {"Delete File (FCB)", In::fcb, Out::none},                     // 13
    {"Seq Read (FCB)", In::fcb, Out::none},                        // 14
    {"Seq Write (FCB)", In::fcb, Out::none},                       // 15
    {"Create/Truncate Dirent", In::fcb, Out::none},                // 16
    {"Rename File (FCB)", In::fcb_rename, Out::none},              // 17
    kNullFunc,                                                     // 18
    {"Get Current Drive", In::none, Out::current_drive},           // 19
    {"Set DTA", In::dta, Out::none},                               // 1A
    {"Get Current Drive FAT", In::none, Out::none},                // 1B
    {"Get FAT For Any Drive", In::drive_dl, Out::none},            // 1C
    kNullFunc,                                                     // 1D
    kNullFunc,                                                     // 1E
    {"Get Current Drive Param Block", In::none, Out::parameter_block},  // 1F
    kNullFunc,                                                     // 20
    {"Ran Read FCB", In::fcb, Out::none},                          // 21
    {"Ran Write FCB", In::fcb, Out::none},                         // 22
    {"Get File Size FCB", In::fcb, Out::none},                     // 23
    {"Set Rec Size Field FCB", In::fcb, Out::none},                // 24
    {"Set Interrupt Vector", In::none, Out::none},                 // 25
    {"Create New PSP", In::segment_dx, Out::none},                 // 26
    {"Ran Read From File (FCB)", In::fcb, Out::none},              // 27
    {"Ran Write To File (FCB)", In::fcb, Out::none},               // 28
    {"Parse File Name Into FCB", In::none, Out::none},             // 29
    {"Get System Date", In::none, Out::date},                      // 2A
    {"Set System Date", In::set_date, Out::none},                  // 2B
    {"Get System Time", In::none, Out::time},                      // 2C
    {"Set System Time", In::set_time, Out::none},                  // 2D
    {"Disk Write VERIFY => OFF", In::none, Out::none},             // 2E (AL 1: ON)
    {"Get DTA", In::none, Out::dta},                               // 2F
    {"Get DOS Version Number", In::none, Out::version},            // 30
    {"Terminate And Stay Resident", In::none, Out::none},          // 31
    {"Read Drive Parameter Block", In::drive_dl, Out::parameter_block},  // 32
    kUnknown,                                                      // 33 (by AL)
    {"Get InDOS Address", In::none, Out::indos},                   // 34
    {"Get Interrupt Vector", In::none, Out::vector},               // 35
    {"Get Free Disk Space", In::drive_dl, Out::free_space},        // 36
    {"Get/Set SWITCHAR", In::none, Out::none},                     // 37 (AL 2, 3: /DEV)
    {"Get Country-Dependent Info", In::country, Out::none},        // 38 (DX FFFFh: set)
    {"Mkdir", In::name_dx, Out::none},                             // 39
    {"Rmdir", In::name_dx, Out::none},                             // 3A
    {"Chdir", In::name_dx, Out::none},                             // 3B
    {"Creat", In::name_dx, Out::file_handle},                      // 3C
    {"Open", In::name_dx, Out::file_handle},                       // 3D
    {"Close", In::handle, Out::none},                              // 3E
    {"Read", In::handle, Out::read},                               // 3F
    {"Write", In::write, Out::written},                            // 40
    {"Delete File", In::name_dx, Out::none},                       // 41
    {"Lseek", In::handle, Out::file_position},                     // 42
    {"Set/Return File Attributes", In::name_dx, Out::none},        // 43
    kUnknown,                                                      // 44 (by AL)
    {"Dup", In::handle, Out::file_handle},                         // 45
    {"Force Dup", In::handle, Out::none},                          // 46
    {"Getcwd", In::drive_dl, Out::none},                           // 47
    {"Allocate Memory", In::none, Out::none},                      // 48
    {"Free Memory", In::segment_es, Out::none},                    // 49
    {"Realloc Memory", In::segment_es, Out::none},                 // 4A
    {"Exec", In::name_dx, Out::none},                              // 4B
    {"Terminate Prog", In::none, Out::none},                       // 4C
    {"Get Return Code Of Exited Program", In::none, Out::none},    // 4D
    {"Find First", In::name_dx, Out::none},                        // 4E
    {"Find Next", In::none, Out::none},                            // 4F
    {"Set New Current PSP", In::set_psp, Out::none},               // 50
    {"Get Current PSP", In::none, Out::none},                      // 51
    {"DOS List Of Lists", In::none, Out::none},                    // 52
    {"Translate BPB", In::none, Out::none},                        // 53
    {"Get VERIFY Status", In::none, Out::none},                    // 54
    {"Create PSP", In::segment_dx, Out::none},                     // 55
    {"Rename", In::rename, Out::none},                             // 56
    {"Get/Set File Date And Time", In::handle, Out::none},         // 57
    {"Get/Set Allocation Strategy", In::none, Out::none},          // 58
    {"Get Extended Error Information", In::none, Out::none},       // 59
    {"Create A Unique Filename", In::name_dx, Out::file_handle},   // 5A
    {"Create A DOS File", In::name_dx, Out::file_handle},          // 5B
    {"Lock/Unlock File Contents", In::handle, Out::none},          // 5C
    {"DOS Internal Functions", In::none, Out::none},               // 5D
    {"Network Printer", In::none, Out::none},                      // 5E
    {"Network Redirection", In::none, Out::none},                  // 5F (AL 2: list entry)
    {"Parse Pathname (TRUENAME)", In::name_si, Out::none},         // 60
    {"Unknown", In::none, Out::none},                              // 61
    {"Get PSP", In::none, Out::none},                              // 62
    {"Get Lead Byte Table", In::none, Out::none},                  // 63
    {"Set Driver Lookahead Flag", In::none, Out::none},            // 64
    {"Get Extended Country Information", In::none, Out::none},     // 65
    {"Get/Set Global Code Page Table", In::none, Out::none},       // 66
    {"Set Handle Count", In::none, Out::none},                     // 67
    {"Commit File", In::handle, Out::none},                        // 68
    {"Disk Serial Number", In::drive_bl, Out::none},               // 69
    {"Commit File", In::handle, Out::none},                        // 6A
    {"IFS Ioctl", In::none, Out::none},                            // 6B
    {"Extended Open/Create", In::name_si, Out::file_handle},       // 6C
};
// A row's position is its AH, so a row added or dropped would shift all rows after it. The check
// catches a wrong count, 6Dh = 109 rows, but not two rows in the wrong order.
static_assert(sizeof kByAH / sizeof kByAH[0] == 0x6D, "AH 00h-6Ch");

// A sub-function by AL (or another register's value).
struct SubFunction {
  // The value compared by find(): AL in most tables, but the minor code from CL in the two block
  // request tables.
  uint8_t code;
  DosFunction function;
};

// Searches a table row by row and returns a copy of the entry, or of the fallback given by the
// caller. The length comes from the array's type, so a new row needs no count changed elsewhere.
template <size_t N>
DosFunction find(const SubFunction (&table)[N], uint8_t code, const DosFunction& otherwise) {
  // The first match wins, so the rows need no order, but a second row with the same code would
  // never be reached.
  for (const SubFunction& s : table)
    if (s.code == code) return s.function;
  // The fallback lets each table name its own unknown: AL = 12h in kIoctl gives "IOCTL - Unknown",
  // while AL = 01h in kFat32 gives "UNKNOWN CALL".
  return otherwise;
}

// AH 44h by AL. 0Dh has no row because ioctl() sends it to block_request() before searching here.
// Codes 02h and 03h share their names with 04h and 05h; the input kind tells them apart, a handle
// in BX for the first pair and a drive in BL for the second.
constexpr SubFunction kIoctl[] = {
    {0x00, {"IOCTL: Get Dev Info", In::handle, Out::device_info}},
    {0x01, {"IOCTL: Set Dev Info", In::handle_info, Out::none}},
    {0x02, {"IOCTL: Read From CTRL Channel", In::handle, Out::none}},
    {0x03, {"IOCTL: Write To CTRL Channel", In::handle, Out::none}},
    {0x04, {"IOCTL: Read From CTRL Channel", In::drive_bl, Out::none}},
    {0x05, {"IOCTL: Write To CTRL Channel", In::drive_bl, Out::none}},
    {0x06, {"IOCTL: Get Input Status", In::handle, Out::status}},
    {0x07, {"IOCTL: Get Output Status", In::handle, Out::status}},
    {0x08, {"IOCTL: Check if Device Removable", In::drive_bl, Out::none}},
    {0x09, {"IOCTL: Check if Block Dev Remote", In::drive_bl, Out::none}},
    {0x0A, {"IOCTL: Check if Handle Remote", In::handle, Out::none}},
    {0x0B, {"IOCTL: Set Sharing Retry", In::retry, Out::none}},
    {0x0C, {"IOCTL: Generic Char Dev Request", In::handle, Out::none}},
    {0x0E, {"Get Logical Drive Map", In::drive_bl, Out::none}},
    {0x0F, {"Set Logical Drive Map", In::drive_bl, Out::none}},
    {0x10, {"Query IOCTL Capability", In::handle, Out::none}},
    {0x11, {"Query IOCTL Capability", In::drive_bl, Out::none}},
    {0xE0, {"QPX IOCTL", In::none, Out::none}},
    {0xE1, {"QPX IOCTL", In::none, Out::none}},
};
// Kept apart from kUnknown, so the trace still shows that the call was an IOCTL when its AL has no
// row.
constexpr DosFunction kIoctlUnknown{"IOCTL - Unknown", In::none, Out::none};
// Stands for the whole range 51h to 59h, which ioctl() tests itself, so the codes need no rows in
// kIoctl.
constexpr DosFunction kDrDosIoctl{"DR-DOS specific IOCTL", In::none, Out::none};

// AX 440Dh by the minor code in CL.
constexpr SubFunction kBlockRequest[] = {
    {0x40, {"IOCTL: Set Device Parameters", In::drive_bl, Out::none}},
    {0x41, {"IOCTL: Write Device Track", In::drive_bl, Out::none}},
    {0x42, {"IOCTL: Format/Verify", In::drive_bl, Out::none}},
    {0x60, {"IOCTL: Get Device Parameters", In::drive_bl, Out::none}},
    {0x61, {"IOCTL: Read Device Track", In::drive_bl, Out::none}},
    {0x66, {"IOCTL: Get volume serial number", In::drive_bl, Out::none}},
    {0x67, {"IOCTL: Get access flag", In::drive_bl, Out::none}},
    {0x68, {"IOCTL: sense media byte", In::drive_bl, Out::none}},
};
// The other minor codes, shown as "IOCTL: Generic Block Dev Request: <name>".
constexpr SubFunction kBlockRequestDos7[] = {
    {0x4A, {"DOS7: Drive Lock", In::drive_bl, Out::none}},
    {0x4B, {"DOS7: Drive Lock", In::drive_bl, Out::none}},
    {0x6A, {"DOS7: Drive Unlock", In::drive_bl, Out::none}},
    {0x6B, {"DOS7: Drive Unlock", In::drive_bl, Out::none}},
    {0x6C, {"DOS7: Get Lock Flag", In::drive_bl, Out::none}},
    {0x6D, {"DOS7: Enumerate Open Files", In::drive_bl, Out::none}},
    {0x6E, {"DOS7: Find Swap File", In::none, Out::none}},
    {0x6F, {"DOS7: Get Drive Map Info", In::drive_bl, Out::none}},
    {0x70, {"DOS7: Get Current Lock State", In::drive_bl, Out::none}},
    {0x71, {"DOS7: Get First Cluster", In::none, Out::none}},
};
// Even without a known minor code the drive in BL is shown, as for most of the block requests
// listed above.
constexpr DosFunction kBlockRequestOther{"Unknown Minor Code", In::drive_bl, Out::none};
// The prefix for the minor codes that are not in kBlockRequest; the names in that table are
// already complete and are shown without it.
constexpr const char* kBlockRequestName = "IOCTL: Generic Block Dev Request";

// AH 71h by AL. Codes such as 39h, 4Eh and 6Ch repeat the AH of the matching older function, but a
// row's inputs may differ: Find Next shows a handle here and nothing under AH 4Fh. A code missing
// here gives "UNKNOWN CALL", even if kByAH has a row with that number.
constexpr SubFunction kLongNames[] = {
    {0x0D, {"Win95 Reset Drive", In::none, Out::none}},
    {0x39, {"LFN Make Directory", In::name_dx, Out::none}},
    {0x3A, {"LFN Remove Directory", In::name_dx, Out::none}},
    {0x3B, {"LFN Change Directory", In::name_dx, Out::none}},
    {0x41, {"LFN Delete File", In::name_dx, Out::none}},
    {0x43, {"LFN Extended Get/Set Attributes", In::name_dx, Out::none}},
    {0x47, {"LFN Get Current Directory", In::drive_dl, Out::none}},
    {0x4E, {"LFN Find First", In::name_dx, Out::none}},
    {0x4F, {"LFN Find Next", In::handle, Out::none}},
    {0x60, {"LFN TrueName", In::name_si, Out::none}},
    {0x6C, {"LFN Create/Open File", In::name_si, Out::file_handle}},
    {0xA0, {"LFN Get Volume Information", In::name_dx, Out::none}},
    {0xA1, {"LFN FindClose (End Directory Search)", In::handle, Out::none}},
    {0xA6, {"LFN Get File Info by Handle", In::handle, Out::none}},
    {0xA7, {"LFN Dos/File time conversion", In::none, Out::none}},
    {0xA8, {"LFN Generate Short Filename", In::none, Out::none}},
    {0xA9, {"LFN Server Create/Open File", In::name_si, Out::file_handle}},
    {0xAA, {"LFN SUBST control", In::none, Out::none}},
};

// AH 73h by AL. 01h has no row and falls back to kUnknown.
constexpr SubFunction kFat32[] = {
    {0x00, {"DOS7: Drive Lock", In::none, Out::none}},
    {0x02, {"FAT32: Get Extended DBP", In::drive_dl, Out::none}},
    {0x03, {"FAT32: Get Extended Free Space", In::name_dx, Out::none}},
    {0x04, {"FAT32: Set Extended DBP for formatting", In::drive_dl, Out::none}},
    {0x05, {"FAT32: Extended Absolute Disk Read/Write", In::drive_dl, Out::none}},
};

// AH 33h by AL, for the calls whose name needs no further register. 01h and 02h are missing
// because their name depends on DL, and dosInt21Function sends them to set_break().
constexpr SubFunction kBreak[] = {
    {0x00, {"Get Ctrl-Break State", In::none, Out::break_state}},
    {0x05, {"Get Boot Drive", In::none, Out::boot_drive}},
    {0x06, {"Get True Version Number", In::none, Out::true_version}},
};

// 3301h and 3302h by DL.
DosFunction set_break(const DosRegs& r) {
  // The caller passes AL 01h or 02h only; whatever is not 01h is taken as 02h below. Any nonzero
  // DL counts as ON.
  if (r.al() == 0x01)
    return {r.dl() ? "Set Ctrl-Break Chk => ON" : "Set Ctrl-Break Chk => OFF", In::none, Out::none};
  // Unlike 3301h, this call also shows a break state afterwards, since 3302h hands back the
  // previous setting as it stores the new one.
  return {r.dl() ? "Set Extended Ctrl-Break Chk => ON" : "Set Extended Ctrl-Break Chk => OFF", In::none,
          Out::break_state};
}

// The name a 440Dh call shows; the text stays valid until the next call.
char block_request_name[80];
// Names a 440Dh call in two steps: a minor code from kBlockRequest is returned as it stands, and
// any other gets the common prefix in front of its name. The input and result kinds come from the
// row found in either case.
DosFunction block_request(const DosRegs& r) {
  // Only CL counts; the category in CH is dropped. CX = 0860h gives 60h, "IOCTL: Get Device
  // Parameters".
  const uint8_t minor = uint8_t(r.cx);
  // Searched by hand rather than with find(), because a miss has to lead on to the second table
  // and the prefix, not to a fallback entry.
  for (const SubFunction& s : kBlockRequest)
    if (s.code == minor) return s.function;
  // The name in f is a string constant, not the shared buffer, so the formatting below doesn't
  // read the text it is writing.
  const DosFunction f = find(kBlockRequestDos7, minor, kBlockRequestOther);
  // CL = 4Ah becomes "IOCTL: Generic Block Dev Request: DOS7: Drive Lock". The prefix has 32
  // characters and the separator 2, which leaves 45 for the name and one for the NUL; the longest
  // name now, for 70h, has 28.
  emrt::format(block_request_name, sizeof block_request_name, "%s: %s", kBlockRequestName, f.name);
  // Points into the static buffer, so the copies of two such results share one text, that of the
  // later call.
  return {block_request_name, f.input, f.result};
}

// Chooses the entry for AH 44h. The two tests come before the table search because neither 0Dh nor
// the range 51h to 59h has a row in kIoctl; without them these calls would show "IOCTL - Unknown".
DosFunction ioctl(const DosRegs& r) {
  const uint8_t al = r.al();
  // Passes all the registers on, as the minor code in CL decides the name.
  if (al == 0x0D) return block_request(r);
  // Both ends belong to the range: 51h and 59h match, while 50h and 5Ah go on to the table and end
  // as unknown.
  if (al >= 0x51 && al <= 0x59) return kDrDosIoctl;
  return find(kIoctl, al, kIoctlUnknown);
}

}  // namespace

// Works from the registers alone and reads no guest memory. In the switch, a return gives a name
// chosen by a second register, and a break leaves the call to its row in kByAH, which holds the
// name for the remaining values.
DosFunction dosInt21Function(const DosRegs& r) {
  const uint8_t ah = r.ah(), al = r.al();
  switch (ah) {
    case 0x06:
      // DL = FFh asks for input and keeps the table's row. Any other DL is the character to write,
      // so DL = 41h shows "char = A" after the name.
      if (r.dl() != 0xFF) return {"Direct Cons I/O - OUTPUT", In::char_dl, Out::none};
      break;
    case 0x2E:
      // The row in kByAH says OFF, and every AL other than 1 keeps it.
      if (al == 1) return {"Disk Write VERIFY => ON", In::none, Out::none};
      break;
    case 0x33:
      // These two need DL for the ON or OFF in their name, which a table searched by AL can't
      // give.
      if (al == 0x01 || al == 0x02) return set_break(r);
      // Both paths for 33h return, so its kUnknown row in kByAH is never used and just holds the
      // position. The same goes for 44h.
      return find(kBreak, al, kUnknown);
    case 0x37:
      // The remaining AL values, 00h and 01h among them, keep the SWITCHAR name.
      if (al == 0x02 || al == 0x03) return {"Get/Set /DEV String", In::none, Out::none};
      break;
    case 0x38:
      // DX = FFFFh marks a set; with any other value DX is part of the address that receives the
      // information. The country is shown either way.
      if (r.dx == 0xFFFF) return {"Set Country Code", In::country, Out::none};
      break;
    case 0x44: return ioctl(r);
    case 0x5F:
      // One sub-function has a name of its own; the others show as "Network Redirection".
      if (al == 0x02) return {"Get Redirection List Entry", In::none, Out::none};
      break;
    // 71h and 73h lie beyond the last row of kByAH, 6Ch, so without these cases they would all
    // show as "UNKNOWN CALL".
    case 0x71: return find(kLongNames, al, kUnknown);
    case 0x73: return find(kFat32, al, kUnknown);
    default: break;
  }
  // The bound keeps AH from 6Dh to FFh out of the array. AH = 3Dh takes row 61, "Open", with the
  // name at DS:DX as input and a file handle as result; AH = 6Dh gives kUnknown.
  return ah < sizeof kByAH / sizeof kByAH[0] ? kByAH[ah] : kUnknown;
}
