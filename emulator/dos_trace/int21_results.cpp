// The results an INT 21h function shows after the call.
#include "dos_call.h"
#include "runtime/emlog.h"
#include "trace/guest_reads.h"

namespace {

// The buffer of DOS function 0Ah begins with the capacity the caller set, so the count of
// characters read is byte 1 and the text starts at byte 2.
constexpr uint32_t kBufferedCount = 1, kBufferedText = 2;

// The DOS drive parameter block (DOS 4 and later) at DS:BX.
struct __attribute__((packed)) DriveParameterBlock {
  // Packing matters because words lie at odd offsets: fats is byte 8, so root_entries starts at
  // byte 9 and would move to 10 with normal alignment.
  uint8_t drive, unit;
  uint16_t bytes_per_sector;
  uint8_t highest_sector_in_cluster, cluster_shift;
  uint16_t reserved_sectors;
  uint8_t fats;
  uint16_t root_entries, first_data_sector, highest_cluster, sectors_per_fat, first_directory_sector;
  uint32_t device_header;
  uint8_t media, accessed;
  uint32_t next;
};
static_assert(sizeof(DriveParameterBlock) == 0x1D, "drive parameter block of 29 bytes");

// text starts out empty, so a zero count or an unreadable count byte still logs an Input line. The
// count is one byte, at most 255, which leaves room for the terminator in 256 bytes.
void buffered_input(const DosRegs& r) {
  uint8_t count;
  char text[256];
  text[0] = 0;
  if (emReadGuestAt(r.ds, r.dx + kBufferedCount, 1, &count, EM_STRING_LABEL) && count &&
      emReadGuestAt(r.ds, r.dx + kBufferedText, count, text, EM_STRING_LABEL))
    text[count] = 0;
  emLog("Input %s\n", text);
}

void parameter_block(const DosRegs& r) {
  if (r.al() == 0xFF) {
    emLog("FAILED: Read DOS Drive Parameter Block:\n");
    return;
  }
  DriveParameterBlock b;
  if (!emReadGuestAt(r.ds, r.bx, sizeof b, &b, "Reading Drive Prameter Block Structure")) return;
  emLog("DOS Drive Parameter Block:\n");
  emLog("  Drive = %c, Unit = %d, Media = %02x\n", 'A' + b.drive, b.unit, b.media);
  // The block stores the highest sector number inside a cluster, counted from 0, so 3 means 4
  // sectors.
  emLog("  Bytes/Sector = %d, Sectors/Cluster = %d, Reserved Sectors = %d\n", b.bytes_per_sector,
        b.highest_sector_in_cluster + 1, b.reserved_sectors);
  emLog("  FATs = %d, Sectors/FAT = %d, Root Entries = %d\n", b.fats, b.sectors_per_fat, b.root_entries);
  emLog("  First Data Sector = %x, Highest Cluster = %x, First Dir Sector = %x\n", b.first_data_sector,
        b.highest_cluster, b.first_directory_sector);
}

}  // namespace

void dosInt21Results(DosResult result, const DosRegs& r) {
  switch (result) {
    case DosResult::input: buffered_input(r); break;
    // AL is a count of drives here: 5 gives 'A' + 5 - 1, which is E. The current drive below
    // counts from 0, so 2 gives C.
    case DosResult::max_drive: emLog("Max Drive = %c\n", 'A' + r.al() - 1); break;
    case DosResult::current_drive: emLog("Current Drive = %c\n", 'A' + r.al()); break;
    case DosResult::date: emLog("Year = %d, Month = %d, Day = %d\n", r.cx, r.dh(), r.dl()); break;
    case DosResult::time:
      emLog("Hour = %d, Minute = %d, Second = %d.%02d\n", r.cx >> 8, r.cx & 0xff, r.dh(), r.dl());
      break;
    case DosResult::dta: emLog("DTA = %04x:%04x\n", r.es, r.bx); break;
    case DosResult::version: emLog("Version = %d.%d\n", r.al(), r.ah()); break;
    case DosResult::parameter_block: parameter_block(r); break;
    case DosResult::break_state: emLog("CTRL-C/BREAK state %s\n", r.dl() ? "ON" : "OFF"); break;
    case DosResult::boot_drive: emLog("Boot Drive = %c\n", 'A' + r.dl() - 1); break;
    case DosResult::true_version:
      // BL holds the major and BH the minor version: BX 3207h prints as 7.50, since 32h is 50.
      emLog("True Version = %d.%d, revision %d\n", r.bx & 0xff, r.bx >> 8, r.dl() & 7);
      break;
    case DosResult::indos: emLog("InDos Addr = %04x:%04x\n", r.es, r.bx); break;
    case DosResult::vector: emLog("INT Vect Addr = %04x:%04x\n", r.es, r.bx); break;
    case DosResult::free_space:
      // The cast makes the products unsigned 32-bit arithmetic; plain uint16_t operands would be
      // multiplied as signed int. With 4 sectors a cluster in AX, 100 free clusters in BX and 512
      // bytes a sector in CX, the free space is 204800.
      emLog("Free Space = %ld, Total Space = %ld\n", long(uint32_t(r.ax) * r.bx * r.cx),
            long(uint32_t(r.ax) * r.cx * r.dx));
      break;
    case DosResult::file_handle: emLog("File Handle = %x\n", r.ax); break;
    case DosResult::read: emLog("Numbytes Read  = %x\n", r.ax); break;
    case DosResult::written: emLog("Numbytes Written  = %x\n", r.ax); break;
    case DosResult::file_position:
      // DX is the high half: DX 1 and AX 2345h give 12345h.
      emLog("New file pos = %lx\n", static_cast<unsigned long>(uint32_t(r.dx) << 16 | r.ax));
      break;
    case DosResult::device_info: emLog("DevInfo = %x, Drive = %c\n", r.dx, 'A' + (r.dx & 0x1f)); break;
    case DosResult::status: emLog(r.al() == 0xFF ? "Status = Ready\n" : "Status = Not Ready or At EOF\n"); break;
    case DosResult::none: break;
  }
}
