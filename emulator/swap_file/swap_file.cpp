/*
 * Keeps one host file as the guest's swap memory and answers the sub-functions that wnPageFile
 * picks by EAX, reading arguments from the fixed entry frame and writing answers back into it.
 * Create chooses a name, measures the disk, makes the file and maps it; resize changes the file's
 * tail and its mapping together; close undoes both. These steps share emSwapFd and emSwapSize,
 * which change only after the mapping has been made or removed. The mapping requests go through
 * emMmap and emMunmap to the kernel module.
 */
#include "swap_file.h"

#include <em_interface.h>

#include "descriptors/segment_registers.h"
#include "host/vxlcall.h"
#include "runtime/emlog.h"
#include "runtime/malloc.h"
#include "runtime/strings.h"
#include "runtime/syscalls.h"
#include "startup/em_state.h"
#include "trace/guest_reads.h"
#include "startup/entry_frame.h"
#include "trace/trace_mask.h"

// A descriptor of -1 goes with size 0. The reverse does not hold: a shrink to nothing leaves the
// file open with size 0, and a later grow starts again from there.
int32_t emSwapFd = -1;
uint32_t emSwapSize;

namespace {

using emrt::em_errno;

constexpr uint64_t kPage = 4096, kKilobyte = 1024;
constexpr uint32_t kProtReadWrite = 3;
constexpr uint32_t kNameLimit = EM_GUEST_STRING_SIZE;  // the parameter block's path fits too
static_assert(sizeof(em_params::swap_path) <= kNameLimit, "the swap path fits a name");
enum : uint32_t { kCreate = 1, kResize = 2, kClose = 3, kRead = 4, kWrite = 5, kPaging = 6, kTraceQuery = 7 };

bool traced() { return emTraced(EM_TRACE_SWAP); }

// Works because a page is a power of two: 1024 becomes 4096, while 4096 and 0 stay as they are.
uint64_t page_up(uint64_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

// The name at DS:ESI, or the parameter block's swap path when ESI is 0; ""
// when the guest's name is unreadable or longer than a name may be.
void swap_name(char* name) {
  const uint32_t esi = emFixedFrame().esi;
  if (esi == 0) {
    // At most one byte less than the field is taken, so the terminator fits in name even when the
    // field holds no NUL.
    const uint32_t n = emrt::strnlen(emParams.swap_path, sizeof emParams.swap_path - 1);
    emrt::memcpy(name, emParams.swap_path, n);
    name[n] = 0;
  } else if (!emReadGuestString(emSegs[EM_DS], esi, name) || emrt::strlen(name) == EM_GUEST_STRING_MAX) {
    name[0] = 0;  // unreadable, or cut at the reader's limit
  }
}

// 4 zero bytes ending at end.
bool write_end(int fd, uint64_t end) {
  // Writing only the tail gives the file its full length without filling it. The end must be at
  // least 4 and fit a signed 32-bit offset; callers pass whole pages up to 80 MB.
  const uint32_t zero = 0;
  return emrt::lseek(fd, int32_t(end - 4), emrt::EM_SEEK_SET) >= 0 && emrt::write(fd, &zero, 4) == 4;
}

// The free bytes of the file system holding name (its directory; the current one for a bare name).
bool free_space(const char* name, uint64_t* bytes) {
  const char* slash = nullptr;
  for (const char* p = name; *p; ++p)
    if (*p == '/') slash = p;
  // For "/tmp/swap/win386.swp" the last slash is at 9, which leaves "/tmp/swap". For "/win386.swp"
  // the length is 0, and the two extra bytes allocated are just enough for "/" and its NUL.
  const uint32_t length = slash ? uint32_t(slash - name) : 1;
  char* dir = static_cast<char*>(emrt::malloc(length + 2));
  if (!dir) {
    emLog("wnPageFile: cannot malloc swapFileDir\n");
    return false;
  }
  if (!slash)
    emrt::memcpy(dir, ".", 2);
  else if (length == 0)
    emrt::memcpy(dir, "/", 2);
  else {
    emrt::memcpy(dir, name, length);
    dir[length] = 0;
  }
  // A failing statfs counts as 0 free bytes and still returns true, so create refuses for lack of
  // space; false means only that the allocation failed.
  emrt::em_statfs fs{};
  *bytes = emrt::statfs(dir, &fs) == 0 ? uint64_t(fs.f_bsize) * fs.f_bfree : 0;
  emrt::free(dir);
  return true;
}

// The state is reset even when the unmapping fails, which is only logged. With size 0 there is
// nothing mapped and no request is sent.
void unmap_and_close() {
  if (emSwapSize && emMunmap(EM_SWAP_ADDR, emSwapSize) != 0) emLog("wnPageFile: emMunmap failed %d\n", em_errno);
  emrt::close(emSwapFd);
  emSwapFd = -1;
  emSwapSize = 0;
}

// Sub-function 1: ECX = size in KB and EAX = the mapping's address, or both 0.
void create(EmEntryFrame& f) {
  // Both sizes are taken in 64 bits, since a guest may ask for 0xffffffff KB, and before EAX and
  // ECX are cleared. Each early return below then answers 0 in both.
  const uint64_t minimum = uint64_t(f.ebx) * kKilobyte;
  uint64_t maximum = uint64_t(f.ecx) * kKilobyte;
  f.eax = f.ecx = 0;
  char name[kNameLimit];
  swap_name(name);
  if (traced()) emLog("wnPageFile: min = %x max = %x name %s\n", uint32_t(minimum), uint32_t(maximum), name);
  if (name[0] == 0) {
    emLog("wnPageFile: swapFile is missing\n");
    return;
  }
  if (maximum > MAX_SWAPFILE_ADDR) {
    maximum = MAX_SWAPFILE_ADDR;
    if (traced()) emLog("wnPageFile: reducing maxSize to %x because of MAX_SWAPFILE_ADDR\n", MAX_SWAPFILE_ADDR);
  }
  // The old file goes before the space is measured, so its blocks can count as free. A missing
  // name has returned above and leaves the old file in use; later failures do not.
  if (emSwapFd >= 0) unmap_and_close();
  uint64_t free = 0;
  if (!free_space(name, &free)) return;
  uint64_t size = free / 3 < maximum ? free / 3 : maximum;
  if (traced()) emLog("maxSize %x free/3 %x swapSize %x\n", uint32_t(maximum), uint32_t(free / 3), uint32_t(size));
  // The 80 MB limit is itself a whole number of pages, so rounding up cannot pass it.
  size = page_up(size);
  // free < size is tested first because the unsigned subtraction after it would wrap. The minimum
  // is what must remain free beside the file, not a minimum size of the file.
  if (size == 0 || free < size || free - size < minimum) {
    emLog("wnPageFile: not enough freeSpace \nfreeSpace %x, swapSize %x\n", uint32_t(free), uint32_t(size));
    return;
  }
  // With O_EXCL an existing file of that name makes the create fail instead of being reused.
  const int fd = emrt::open(name, emrt::EM_O_RDWR | emrt::EM_O_CREAT | emrt::EM_O_EXCL | emrt::EM_O_CLOEXEC, 0600);
  if (fd < 0) {
    emLog("wnPageFile: cannot create swapFile %d\n", em_errno);
    return;
  }
  // The open descriptor keeps the file alive without its name, so the paths below only have to
  // close it.
  emrt::unlink(name);
  if (!write_end(fd, size)) {
    emLog("wnPageFile: write failed errno %d\n", em_errno);
    emrt::close(fd);
    return;
  }
  if (emMmap(fd, EM_SWAP_ADDR, uint32_t(size), 0) == -1) {
    emLog("wnPageFile: ERROR: emMmap failed: size = %x, errno %d\n", uint32_t(size), em_errno);
    emrt::ftruncate(fd, 0);
    emrt::close(fd);
    return;
  }
  emSwapFd = fd;
  emSwapSize = uint32_t(size);
  f.ecx = emSwapSize / 1024;
  f.eax = EM_SWAP_ADDR;
  if (traced()) emLog("wnPageFile: swapSize = %d  addr = %x\n", emSwapSize, EM_SWAP_ADDR);
}

// Sub-function 2: EAX stays 2 on success, 0 on a failure; ECX = the size in KB.
void resize(EmEntryFrame& f) {
  // ECX is a signed count of KB. The product needs 64 bits: -0x7fffffff KB is almost 2 TB.
  const int64_t change = int64_t(int32_t(f.ecx)) * int64_t(kKilobyte);
  uint64_t amount = page_up(uint64_t(change < 0 ? -change : change));
  if (traced()) emLog("wnPageFile: grow %lx, current size %lx\n", (unsigned long)(change), (unsigned long)(emSwapSize));
  if (emSwapFd < 0) {
    f.eax = 0;
  } else if (change > 0) {
    if (emSwapSize + amount > MAX_SWAPFILE_ADDR) {
      const uint64_t cut = MAX_SWAPFILE_ADDR - emSwapSize;
      if (traced())
        emLog("wnPageFile: Attempt to grow beyond maxSwapFileSize %lx: swapFileSize %lx, grow %lx, newgrow %lx\n",
              (unsigned long)(MAX_SWAPFILE_ADDR), (unsigned long)(emSwapSize), (unsigned long)(amount),
              (unsigned long)(cut));
      amount = cut;
    }
    // An amount of 0 here means the file is already at the limit. Otherwise the file is lengthened
    // before the new part is mapped, so the new pages have file behind them.
    if (amount == 0) {
      f.eax = 0;
    } else if (!write_end(emSwapFd, emSwapSize + amount)) {
      emLog("wnPageFile: Grow: write failed, errno %d\n", em_errno);
      f.eax = 0;
    } else if (emMmap(emSwapFd, EM_SWAP_ADDR + emSwapSize, uint32_t(amount), emSwapSize) == -1) {
      emLog("wnPageFile: cannot emMmap grow\nswapFileSize = %d, grow = %d errno %d\n", emSwapSize, uint32_t(amount),
            em_errno);
      f.eax = 0;
    } else {
      emSwapSize += uint32_t(amount);
    }
  } else if (change < 0) {
    if (amount > emSwapSize) amount = emSwapSize;  // never below 0: the LDT slots lie below the mapping
    const uint32_t rest = emSwapSize - uint32_t(amount);
    // The mapping is already empty, so there is nothing to unmap and EAX stays 2.
    if (amount == 0) {
    } else if (emMunmap(EM_SWAP_ADDR + rest, uint32_t(amount)) != 0) {
      emLog("wnPageFile: cannot emMunmap shrink\nswapFileSize = %d, grow = %d errno %d\n", emSwapSize,
            -int32_t(amount), em_errno);
      f.eax = 0;
    } else {
      // The pages are unmapped before the file is cut, so none is left mapped past its end. A
      // failed cut is only logged, as emSwapSize follows the mapping.
      if (emrt::ftruncate(emSwapFd, rest) != 0)
        emLog("wnPageFile: cannot ftruncate\nswapFileSize = %d, grow = %d errno %d\n", emSwapSize, -int32_t(amount),
              em_errno);
      emSwapSize = rest;
    }
  }
  // Reached on success and failure alike, so the guest always learns the current size, 0 when no
  // file is open.
  f.ecx = emSwapSize / 1024;
}

void close_file() {
  if (traced()) {
    char name[kNameLimit];
    swap_name(name);
    emLog("wnPageFile: close %s\n", name);
  }
  if (emSwapFd >= 0) unmap_and_close();
}

}  // namespace

int32_t emMmap(int fd, uint32_t address, uint32_t length, uint32_t offset) {
  // The protection bits share a word with the address, which must therefore be page-aligned.
  sysCallT call{VXL_MMAP, uint32_t(fd), address | kProtReadWrite, length, offset};
  // The module answers 0 for a mapping made: the address asked for.
  if (vxlCall(&call) != -1) return int32_t(address);
  emLog("emMmap(%d, %x, %x, %x) failed, errno %d\n", fd, address, length, offset, em_errno);
  return -1;
}

int32_t emMunmap(uint32_t address, uint32_t length) {
  sysCallT call{VXL_MUNMAP, address, length, 0, 0};
  if (vxlCall(&call) != -1) return 0;
  emLog("emMunmap(%x, %x) failed, errno %d\n", address, length, em_errno);
  return -1;
}

int wnPageFile(DecodedInstruction*) {
  EmEntryFrame& f = emFixedFrame();
  if (traced()) emLog("wnPageFile: EAX %x, EBX %x, ECX %x\n", f.eax, f.ebx, f.ecx);
  switch (f.eax) {
    case kCreate:
      create(f);
      return 0;
    case kResize:
      resize(f);
      return 0;
    case kClose:
      close_file();
      return 0;
    // Reads and writes are only traced: the guest reaches the swap memory through the mapping.
    case kRead:
      if (traced()) emLog("wnPageFile: Read from Swap, esi=%x, edi=%x, ecx=%x\n", f.esi, f.edi, f.ecx);
      return 0;
    case kWrite:
      if (traced()) emLog("wnPageFile: Write to Swap, esi=%x, edi=%x, ecx=%x\n", f.esi, f.edi, f.ecx);
      return 0;
    case kPaging:
      f.eax = (emParams.flags & EM_FLAG_NO_WINPAGING) ? 0 : 1;
      if (traced()) emLog("wnPageFile: Paging is %d\n", f.eax);
      return 0;
    case kTraceQuery:
      // Tests the mask itself and not traced(), so the answer does not depend on whether trace
      // lines are built in.
      f.ecx = (emTraceMask & EM_TRACE_SWAP) ? 1 : 0;
      if (traced()) emLog("wnPageFile: EM_TRACE_SWAPFILE is %s\n", f.ecx ? "ON" : "OFF");
      return 0;
    default:
      return -1;
  }
}
