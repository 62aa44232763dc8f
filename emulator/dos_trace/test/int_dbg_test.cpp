// The DOS call trace on a virtual-8086 guest, in both builds: golden log
// texts of INT 21h calls before and after (names by AH and AL with the 44h,
// 71h and 73h sub-tables, inputs, results, the carry rule above AH 37h),
// INT 25h and 26h with the disk I/O structure and the buffer dump, the
// CATCH_FAULT lines of unreadable guest memory, and the EAX mark.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos_trace/int_dbg.h"
#include "guest_fixture.h"
#include "host/host_layer.h"
#include "services/service_table.h"
#include "startup/em_state.h"

namespace {

using fixture::kDataBase;
using fixture::kNoException;
using fixture::raised_by;

// These are the EFLAGS bits for virtual-8086 mode (bit 17), interrupts enabled (bit 9) and carry
// (bit 0).
constexpr uint32_t kVM = 0x20000, kIF = 0x200, kCF = 0x1;
constexpr uint16_t kSegment = kDataBase >> 4;  // DS, ES and SS of the guest
constexpr uint16_t kSP = 0x1000;

// The field order matters because the tests fill this by position: {0, 0, 0x200} sets DX, and {7}
// sets BX. AX is passed separately, as it carries the function number or the returned value.
struct Regs {
  uint16_t bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// Drives wnINTdbg directly and compares the text it adds to the log. The helpers write guest
// memory and registers, make the call for one phase, and cut out the part of the new text that a
// test checks.
class DosTrace : public fixture::Guest {
 protected:
  void SetUp() override {
    Guest::SetUp();
    v86_task();
    vflags |= kIF;
    frame().kernel.esp = kSP;
    // The hook's caller at SS:SP + 6: IP 0123, CS 2345.
    put16(kSP + 6, 0x0123);
    put16(kSP + 8, 0x2345);
  }
  // The offset counts from the common base of DS, ES and SS, so the same helper serves for data
  // and for the stack.
  void put16(uint32_t offset, uint16_t v) { std::memcpy(guestLinear(kDataBase + offset), &v, 2); }
  // Copies exactly the string's length and adds no terminator. A test that needs a zero at the
  // end, or zeros inside, must give std::string an explicit length.
  void put_text(uint32_t offset, const std::string& s) {
    std::memcpy(guestLinear(kDataBase + offset), s.data(), s.size());
  }
  // Writes all five registers, so a value from an earlier call cannot leak into the next expected
  // line.
  void set(const Regs& r) {
    frame().ebx = r.bx, frame().ecx = r.cx, frame().edx = r.dx, frame().esi = r.si, frame().edi = r.di;
  }
  // Returns void because a fatal gtest assertion can be used only in such a function; the
  // string-returning helpers go through it.
  void call(uint32_t eax) {
    frame().eax = eax;
    ASSERT_EQ(raised_by([] { wnINTdbg(nullptr); }), kNoException);
  }
  // The call before: the log's new text.
  std::string before(uint8_t vector, uint16_t ax, const Regs& r = {}) {
    // The log grows through the whole test, so its size is noted first and only the text added
    // after that point is returned.
    const size_t at = log_text().size();
    set(r);
    call(uint32_t(vector) << 16 | ax);
    return log_text().substr(at);
  }
  // The call after with the results' registers.
  std::string after(uint8_t vector, uint16_t ax, const Regs& r = {}, bool carry = false) {
    const size_t at = log_text().size();
    set(r);
    // Carry is set or cleared explicitly on each call, since vflags keeps its value and a failure
    // tested earlier would otherwise make the next call look failed.
    if (carry) vflags |= kCF;
    else vflags &= ~kCF;
    // A nonzero top byte selects the phase after the call: vector 21h with AX 5 becomes 01210005h.
    call(0x01000000 | uint32_t(vector) << 16 | ax);
    return log_text().substr(at);
  }
  // The description line of a call before.
  std::string description(uint8_t vector, uint16_t ax, const Regs& r = {}) {
    const std::string text = before(vector, ax, r);
    // The first line is the row of dashes, so the description lies between the first and the
    // second newline. This holds only if no fault line was logged ahead of the dashes.
    const size_t first = text.find('\n');
    return text.substr(first + 1, text.find('\n', first + 1) - first - 1);
  }
  // What the call after logs beyond its register line.
  std::string results(uint8_t vector, uint16_t called, uint16_t ax, const Regs& r = {}, bool carry = false) {
    // The call before must run first, because the call after finds the function by the AX saved
    // there and not by the returned one. Its own log text is dropped.
    before(vector, called);
    const std::string text = after(vector, ax, r, carry);
    return text.substr(text.find('\n') + 1);
  }
  // Builds the expected register line. BP is fixed at 0 because the helpers leave it alone, and
  // the caller's address is the pair of words SetUp put on the stack.
  static std::string registers(uint16_t ax, const Regs& r, uint32_t flags) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "AX=%04x DX=%04x BX=%04x CX=%04x SP=%04x BP=0000 SI=%04x DI=%04x         "
                  "ES=4000 DS=4000 SS=4000 CS:IP=2345:0123 EFLAGS=%08X\n",
                  ax, r.dx, r.bx, r.cx, kSP, r.si, r.di, flags);
    return line;
  }
};

TEST_F(DosTrace, ACallBeforeAndAfterInFull) {
  // The path has 15 characters, so length 16 takes in the literal's terminator, which the reader
  // needs to find the end of the name.
  put_text(0x200, std::string("C:\\AUTOEXEC.BAT", 16));
  const Regs in{0, 0, 0x200};
  // The flags come to 20202h: VM, IF and bit 1, which is always set in EFLAGS.
  EXPECT_EQ(before(0x21, 0x3D00, in), "--------------------------------\nOpen: C:\\AUTOEXEC.BAT\nINT 21 entry " +
                                          registers(0x3D00, in, kVM | kIF | 2));
  EXPECT_EQ(frame().eax, 0x80213D00u) << "the call before marks EAX";
  // AX is now 5, which says nothing of an open call; the handle line appears because the saved AX
  // was 3D00h.
  EXPECT_EQ(after(0x21, 0x0005, in), "INT 21 exit  " + registers(0x0005, in, kVM | kIF | 2) + "OK\nFile Handle = 5\n");
  EXPECT_EQ(frame().eax, 0x01210005u) << "the call after leaves EAX";
}

TEST_F(DosTrace, ReachedAsService42) {
  DecodedInstruction insn{};
  // The immediate operand 2Ah is 42, the service number by which emVexalFunc picks the trace.
  insn.operands[0] = Operand{EM_OPERAND_IMMEDIATE, EM_SIZE_BYTE, 0, 0, 0x2a, 0, 0, 0};
  frame().eax = 0x00210000;
  int answer = 0;
  ASSERT_EQ(raised_by([&] { answer = emVexalFunc(&insn); }), kNoException);
  EXPECT_EQ(answer, 0);
  // The mark in EAX shows that the dispatcher reached the trace and that its change to the guest's
  // frame survives the return.
  EXPECT_EQ(frame().eax, 0x80210000u);
  EXPECT_NE(log_text().find("Terminate Program\nINT 21 entry "), std::string::npos);
}

TEST_F(DosTrace, FunctionNamesAndInputs) {
  put_text(0x200, std::string("C:\\LONG NAME\0", 13));
  // Each name takes 8 bytes with its terminator, so the second one starts at 248h, the offset the
  // rename case passes in DI.
  put_text(0x240, std::string("OLD.TXT\0NEW.TXT\0", 16));
  // An FCB (drive C, FOO.BAR) and an extended one (default drive, README).
  put_text(0x300, std::string("\3FOO     BAR", 12));
  // The FFh byte and seven zeros come before the name, so the drive byte is at offset 7. It is 0,
  // and 'A' + 0 - 1 gives the @ expected below.
  put_text(0x320, std::string("\xff\0\0\0\0\0\0\0README     ", 19));
  // A rename FCB: A:OLD.TXT to NEW.TXT.
  put_text(0x340, std::string("\1OLD     TXT\0\0\0\0\0NEW     TXT", 28));
  // A row holds AX, the registers in the order BX, CX, DX, SI, DI, and the whole description line.
  // For 2D00h, CX 170Bh and DX 2A05h split into the bytes 23, 11, 42 and 5, which read as 23:11
  // and 42.05 seconds.
  struct Case {
    uint16_t ax;
    Regs r;
    const char* text;
  } cases[] = {
      {0x0000, {}, "Terminate Program"},
      {0x0200, {0, 0, 0x07}, "Display Char to STDIO: char = ^G"},
      {0x0200, {0, 0, 'A'}, "Display Char to STDIO: char = A"},
      {0x0600, {0, 0, 0xFF}, "Direct Cons I/O - INPUT"},
      {0x0600, {0, 0, 'x'}, "Direct Cons I/O - OUTPUT: char = x"},
      {0x0E00, {0, 0, 2}, "Select Disk: Drive = C"},
      {0x0F00, {0, 0, 0x300}, "Open File (FCB): FCB_name = FOO     .BAR, Drive = C"},
      {0x1300, {0, 0, 0x320}, "Delete File (FCB): FCB_Name = README  , Drive = @"},
      {0x1700, {0, 0, 0x340}, "Rename File (FCB): FCB_name = OLD     .TXT, Drive = A => NEW     .TXT"},
      {0x1800, {}, "Null Func For CPM"},
      {0x1A00, {0, 0, 0x80}, "Set DTA: New DTA = 4000:0080"},
      {0x1C00, {0, 0, 0}, "Get FAT For Any Drive: Current Drive"},
      {0x3600, {0, 0, 1}, "Get Free Disk Space: Drive A"},
      {0x2600, {0, 0, 0x1234}, "Create New PSP: Segment = 1234"},
      {0x2B00, {0, 1998, 0x0C1F}, "Set System Date: Year = 1998, Month = 12, Day = 31"},
      {0x2D00, {0, 0x170B, 0x2A05}, "Set System Time: Hour = 23, Minute = 11, Second = 42.05"},
      {0x2E01, {}, "Disk Write VERIFY => ON"},
      {0x2E00, {}, "Disk Write VERIFY => OFF"},
      {0x3300, {}, "Get Ctrl-Break State"},
      {0x3301, {0, 0, 1}, "Set Ctrl-Break Chk => ON"},
      {0x3301, {0, 0, 0}, "Set Ctrl-Break Chk => OFF"},
      {0x3302, {0, 0, 0}, "Set Extended Ctrl-Break Chk => OFF"},
      {0x3305, {}, "Get Boot Drive"},
      {0x3306, {}, "Get True Version Number"},
      {0x3307, {}, "UNKNOWN CALL"},
      {0x3700, {}, "Get/Set SWITCHAR"},
      {0x3702, {}, "Get/Set /DEV String"},
      {0x3801, {0, 0, 0}, "Get Country-Dependent Info: Country = 12xc"},
      {0x38FF, {0x31, 0, 0xFFFF}, "Set Country Code: Country = 312xc"},
      {0x3900, {0, 0, 0x200}, "Mkdir: C:\\LONG NAME"},
      {0x3E00, {7}, "Close: Handle = 7"},
      {0x4000, {5, 0x100, 0x300}, "Write: Handle = 5, Buf = 4000:0300, Count = 100"},
      {0x4400, {1}, "IOCTL: Get Dev Info: Handle = 1"},
      {0x4401, {1, 0, 0x80}, "IOCTL: Set Dev Info: Handle = 1, Dev Info = 80"},
      {0x4405, {2}, "IOCTL: Write To CTRL Channel: Drive B"},
      {0x4408, {3}, "IOCTL: Check if Device Removable: Drive C"},
      {0x440B, {0, 3, 5}, "IOCTL: Set Sharing Retry: Pause = 3, retries = 5"},
      {0x440D, {1, 0x0860}, "IOCTL: Get Device Parameters: Drive A"},
      {0x440D, {3, 0x0868}, "IOCTL: sense media byte: Drive C"},
      {0x440D, {3, 0x084A}, "IOCTL: Generic Block Dev Request: DOS7: Drive Lock: Drive C"},
      {0x440D, {0, 0x0899}, "IOCTL: Generic Block Dev Request: Unknown Minor Code: Current Drive"},
      {0x440E, {4}, "Get Logical Drive Map: Drive D"},
      {0x4410, {0}, "Query IOCTL Capability: Handle = 0"},
      {0x4455, {}, "DR-DOS specific IOCTL"},
      {0x44E1, {}, "QPX IOCTL"},
      {0x4499, {}, "IOCTL - Unknown"},
      {0x4A00, {}, "Realloc Memory: Segment = 4000"},
      {0x5600, {0, 0, 0x240, 0, 0x248}, "Rename: OLD.TXT => NEW.TXT"},
      {0x5F02, {}, "Get Redirection List Entry"},
      {0x5F03, {}, "Network Redirection"},
      {0x6000, {0, 0, 0, 0x240}, "Parse Pathname (TRUENAME): OLD.TXT"},
      {0x6A00, {9}, "Commit File: Handle = 9"},
      {0x6D00, {}, "UNKNOWN CALL"},
      {0x7000, {}, "UNKNOWN CALL"},
      {0x710D, {}, "Win95 Reset Drive"},
      {0x7139, {0, 0, 0x200}, "LFN Make Directory: C:\\LONG NAME"},
      {0x716C, {0, 0, 0, 0x248}, "LFN Create/Open File: NEW.TXT"},
      {0x71A1, {3}, "LFN FindClose (End Directory Search): Handle = 3"},
      {0x7199, {}, "UNKNOWN CALL"},
      {0x7300, {}, "DOS7: Drive Lock"},
      {0x7303, {0, 0, 0x200}, "FAT32: Get Extended Free Space: C:\\LONG NAME"},
      {0x7305, {0, 0, 3}, "FAT32: Extended Absolute Disk Read/Write: Drive C"},
      {0x7301, {}, "UNKNOWN CALL"},
      {0xFF00, {}, "UNKNOWN CALL"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the hexadecimal AX in the message
  // tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(description(0x21, c.ax, c.r), c.text) << std::hex << c.ax;
  // The absolute disk interrupts have no function number; AL is the drive counted from 0, so 2 is
  // C.
  EXPECT_EQ(description(0x25, 0x0002), "Absolute Disk Read. Drive C");
  EXPECT_EQ(description(0x26, 0x0000), "Absolute Disk Write. Drive A");
}

TEST_F(DosTrace, SetNewCurrentPspShowsTheProgramBehindItsEnvironment) {
  // PSP at 5000:0, its environment at 5100:0, then the count word and the name.
  const uint16_t environment = 0x5100;
  // Offset 2Ch of a PSP holds the segment of the program's environment, stored as a plain word.
  std::memcpy(guestLinear(0x50000 + 0x2C), &environment, 2);
  // The variables end with an extra zero byte, then come the word 1 and the program's path. The
  // path starts at offset 35 and takes 12 bytes with its terminator, which makes the length 47.
  const std::string env("PATH=C:\\\0COMSPEC=C:\\COMMAND.COM\0\0\1\0C:\\GAME.EXE\0", 47);
  // Segment 5100h is linear address 51000h, matching the word written into the PSP.
  std::memcpy(guestLinear(0x51000), env.data(), env.size());
  // The single value in the braces is BX, the register in which this function takes the PSP
  // segment.
  EXPECT_EQ(description(0x21, 0x5000, {0x5000}), "Set New Current PSP: Segment = 5000, Program = C:\\GAME.EXE");
}

TEST_F(DosTrace, Results) {
  // The capacity is 10 and the count 5. The count leaves out the carriage return, so the logged
  // text stops after hello.
  put_text(0x400, std::string("\x0a\x05hello\r", 8));
  // A drive parameter block at DS:0x500: drive C, 512 bytes a sector, 4 sectors a cluster.
  const uint8_t dpb[0x1D] = {2, 2, 0x00, 0x02, 3, 2, 1, 0, 2, 0x00, 0x02, 0x21, 0, 0xff, 0x7f,
                             0x40, 0, 0x11, 0, 0, 0, 0, 0, 0xf8, 0xff, 0, 0, 0, 0};
  std::memcpy(guestLinear(kDataBase + 0x500), dpb, sizeof dpb);
  // called is AX at entry and selects the function; ax and r are what comes back. The 0100h row
  // sets carry yet expects no text, since AH 01h is not above 37h, while the 6D00h row shows that
  // an unknown function above the limit still reports its error.
  struct Case {
    uint16_t called, ax;
    Regs r;
    bool carry;
    const char* text;
  } cases[] = {
      {0x0A00, 0x0A00, {0, 0, 0x400}, false, "Input hello\n"},
      {0x0E00, 0x0E05, {}, false, "Max Drive = E\n"},
      {0x1900, 0x1902, {}, false, "Current Drive = C\n"},
      {0x2A00, 0x2A03, {0, 2024, 0x0C1F}, false, "Year = 2024, Month = 12, Day = 31\n"},
      {0x2C00, 0x2C00, {0, 0x0102, 0x0304}, false, "Hour = 1, Minute = 2, Second = 3.04\n"},
      {0x2F00, 0x2F00, {0x80}, false, "DTA = 4000:0080\n"},
      {0x3000, 0x0A07, {}, false, "Version = 7.10\n"},
      {0x3200, 0x32FF, {}, false, "FAILED: Read DOS Drive Parameter Block:\n"},
      {0x3200, 0x3200, {0x500}, false,
       "DOS Drive Parameter Block:\n  Drive = C, Unit = 2, Media = f8\n"
       "  Bytes/Sector = 512, Sectors/Cluster = 4, Reserved Sectors = 1\n"
       "  FATs = 2, Sectors/FAT = 64, Root Entries = 512\n"
       "  First Data Sector = 21, Highest Cluster = 7fff, First Dir Sector = 11\n"},
      {0x3300, 0x3300, {0, 0, 1}, false, "CTRL-C/BREAK state ON\n"},
      {0x3305, 0x3305, {0, 0, 3}, false, "Boot Drive = C\n"},
      {0x3306, 0x3306, {0x3207, 0, 0x1002}, false, "True Version = 7.50, revision 2\n"},
      {0x3400, 0x3400, {0x0321}, false, "InDos Addr = 4000:0321\n"},
      {0x3521, 0x3521, {0x1234}, false, "INT Vect Addr = 4000:1234\n"},
      {0x3600, 0x0004, {100, 512, 1000}, false, "Free Space = 204800, Total Space = 2048000\n"},
      {0x0100, 0x0141, {}, true, ""},
      {0x3D00, 0x0005, {}, false, "OK\nFile Handle = 5\n"},
      {0x3D00, 0x0002, {}, true, "FAILED: Error 0x2\n"},
      {0x3F00, 0x0080, {}, false, "OK\nNumbytes Read  = 80\n"},
      {0x4000, 0x0080, {}, false, "OK\nNumbytes Written  = 80\n"},
      {0x4200, 0x2345, {0, 0, 1}, false, "OK\nNew file pos = 12345\n"},
      {0x4400, 0x4400, {0, 0, 0x0042}, false, "OK\nDevInfo = 42, Drive = C\n"},
      {0x4406, 0x44FF, {}, false, "OK\nStatus = Ready\n"},
      {0x4406, 0x4400, {}, false, "OK\nStatus = Not Ready or At EOF\n"},
      {0x3900, 0x0000, {}, false, "OK\n"},
      {0x6D00, 0x0001, {}, true, "FAILED: Error 0x1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(results(0x21, c.called, c.ax, c.r, c.carry), c.text) << std::hex << c.called;
}

TEST_F(DosTrace, AbsoluteDiskReadsAndWritesWithTheirBuffers) {
  std::vector<uint8_t> data(0x200);
  // The bytes count up and wrap after 255, so in the part that is dumped each byte equals its own
  // offset in the buffer.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  std::memcpy(guestLinear(kDataBase + 0x600), data.data(), data.size());
  // The disk I/O structure at DS:0x580: sector 0x12345, 2 sectors, buffer 4000:0600.
  const uint8_t io[10] = {0x45, 0x23, 0x01, 0x00, 0x02, 0x00, 0x00, 0x06, 0x00, 0x40};
  std::memcpy(guestLinear(kDataBase + 0x580), io, sizeof io);
  std::string dump = "Data in buffer:\n";
  // Eight lines of 16 bytes make 128, less than one sector of 512. The same text is expected for
  // one sector and for two, which pins the dump's upper limit.
  for (uint32_t line = 0; line < 8; ++line) {
    char head[32];
    // The offset moves on by 16 a line, in hexadecimal without padding: 4000:600, then 4000:610.
    std::snprintf(head, sizeof head, "  4000:%x   ", 0x600 + line * 16);
    dump += head;
    for (uint32_t i = 0; i < 16; ++i) {
      char b[8];
      std::snprintf(b, sizeof b, "%02x ", line * 16 + i);
      dump += b;
    }
    dump += "\n";
  }
  // In the register form BX is the buffer's offset, CX the number of sectors and DX the first
  // sector.
  EXPECT_EQ(results(0x25, 0x0002, 0x0000, {0x600, 1, 0x10}),
            "OK\ndisk IO structure start=10, sectors=1, buffer=4000:600\n" + dump);
  // CX FFFFh makes BX point to the structure instead. Its start sector, 12345h, would not fit in
  // the 16 bits of DX.
  EXPECT_EQ(results(0x26, 0x0002, 0x0000, {0x580, 0xFFFF}),
            "OK\ndisk IO structure start=12345, sectors=2, buffer=4000:600\n" + dump);
  // With carry set the error line stands alone: neither the structure nor the buffer is shown.
  EXPECT_EQ(results(0x25, 0x0002, 0x8002, {0x600, 1, 0x10}, true), "FAILED: Error 0x8002\n");
  // Zero sectors still print the heading, followed by no lines of data.
  EXPECT_EQ(results(0x25, 0x0002, 0x0000, {0x600, 0, 0x10}),
            "OK\ndisk IO structure start=10, sectors=0, buffer=4000:600\nData in buffer:\n");
}

TEST_F(DosTrace, UnreadableGuestMemoryGivesTheCatchFaultLineAndTheLineGoesOn) {
  // A name that runs past the segment's limit: the description without it.
  put_text(0xFFFE, "AB");
  // The two letters fill the last bytes of the 64 KB segment, FFFEh and FFFFh, with no terminator,
  // so the scan goes on to 10000h and faults.
  const std::string text = before(0x21, 0x3D00, {0, 0, 0xFFFE});
  // The fault line comes ahead of the dashes because the description is built in full before
  // anything of the call is logged.
  EXPECT_EQ(text.substr(0, text.find("INT 21")),
            "<end>\nCATCH_FAULT:Exception caught Reading ASCIIZ String.\n--------------------------------\nOpen: \n");
  // An FCB beyond the limit.
  const std::string fcb = before(0x21, 0x0F00, {0, 0, 0xFFFF});
  // Only the first byte of the FCB, at FFFFh, is inside the segment. The function name was already
  // in the description, so it remains, without the drive or file name.
  EXPECT_EQ(fcb.substr(0, fcb.find("INT 21")),
            "<end>\nCATCH_FAULT:Exception caught Reading FCB.\n--------------------------------\nOpen File (FCB): \n");
  // The disk I/O structure and the buffer.
  EXPECT_EQ(results(0x25, 0x0002, 0x0000, {0xFFFA, 0xFFFF}),
            "OK\n<end>\nCATCH_FAULT:Exception caught Reading DiskIO Structure.\n");
  // CX is 1, so no structure is read and the fault comes from the buffer. Eight bytes remain at
  // FFF8h and a dump line needs 16; the line's address is already in the log when the read fails.
  EXPECT_EQ(results(0x25, 0x0002, 0x0000, {0xFFF8, 1, 0}),
            "OK\ndisk IO structure start=0, sectors=1, buffer=4000:fff8\nData in buffer:\n"
            "  4000:fff8   <end>\nCATCH_FAULT:Exception caught Reading Bytes in sprintfBytes.\n");
  // The caller's CS:IP beyond the stack's limit: the register line without it.
  frame().kernel.esp = 0xFFFC;
  // With SP at FFFCh the caller's words would be at 10002h, past the limit. The flags still follow
  // on the next line, so a failed read costs only the CS:IP part.
  EXPECT_NE(before(0x21, 0x0000).find("ES=4000 DS=4000 SS=4000 <end>\nCATCH_FAULT:Exception caught Reading Old "
                                      "CS:EIP.\nEFLAGS=00020202\n"),
            std::string::npos);
}

}  // namespace
