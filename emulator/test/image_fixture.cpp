/*
 * Supplies the symbols, memory and resume stub that the emulator takes from its image, and resets
 * them for each test. The fixed frame's pages are mapped once by a static constructor, while SetUp
 * clears the state and makes a private log directory. When emulator code resumes the guest, the
 * stub jumps back into the waiting test.
 */
#include "image_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/trap_gates.h"
#include "startup/entries.h"
#include "runtime/emlog.h"
#include "runtime/heap.h"
#include "runtime/malloc.h"
#include "script_host.h"
#include "startup/wn_init.h"

// The image's data and heap as the link would lay them out.
asm(R"(
        .data
        .balign 4096
        .globl emDataStart, emFileEnd
emDataStart:
        .skip 8192
emFileEnd:
        .bss
        .balign 16
        .globl emHeapFloor, emTestHeapEnd
emHeapFloor:
        .skip 0x100000
emTestHeapEnd:
        .text
)");
// Lies 0x100000 bytes past emHeapFloor, the same figure as kHeapBytes, so the two must change
// together.
extern "C" char emTestHeapEnd[];

extern "C" {
em_params emImageParams;
uint32_t EndEmBrkP = uint32_t(uintptr_t(emTestHeapEnd));
void emTrapStub1() {}
void emTrapStub6() {}
}

namespace {

// The fixed frame's pages, before any test.
struct FramePages {
  FramePages() {
    void* at = mmap(reinterpret_cast<void*>(0xBF001000), 0x2000, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // Comparing with the wanted address catches both a failed mapping and a kernel that treats the
    // address only as a hint.
    if (at != reinterpret_cast<void*>(0xBF001000)) {
      std::perror("the fixed frame's pages at 0xBF001000");
      std::abort();
    }
  }
} frame_pages;

}  // namespace

namespace fixture {

emrt::JumpBuffer resume_point;
bool resume_armed;
EmEntryFrame resumed_frame;

}  // namespace fixture

// The module's resume: the frame kept, back to the test's resume point.
extern "C" void emResumeStub(EmEntryFrame* frame) {
  fixture::resumed_frame = *frame;
  // The resume point is valid only while resumed is running its body, so a resume at any other
  // time aborts instead of jumping into a dead stack frame.
  if (!fixture::resume_armed) std::abort();
  fixture::resume_armed = false;
  emLongjmp(&fixture::resume_point, 1);
}

namespace fixture {

uint32_t heap_floor() { return uint32_t(uintptr_t(emHeapFloor)); }
uint32_t heap_limit() { return uint32_t(uintptr_t(emTestHeapEnd)); }

void Emulator::SetUp() {
  script::reset();
  emLogClose();
  emTraceMask = 0;
  std::memset(&emImageParams, 0, sizeof emImageParams);
  emImageParams.size = EM_PARAMS_SIZE;
  emImageParams.vxlsysfd = uint32_t(-1);
  std::memset(&emFixedFrame(), 0, sizeof(EmEntryFrame));
  EndEmBrkP = heap_limit();
  ASSERT_EQ(emrt::brk(heap_floor()), 0);
  // Heap pointers kept from an earlier test must not be used after this.
  emrt::mallocReset();
  // mkdtemp overwrites the X's in place, so this has to be a writable array.
  char templ[] = "/tmp/emtest.XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  dir_ = templ;
}

void Emulator::TearDown() {
  emLogClose();
  std::string cmd = "rm -rf " + dir_;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

std::string Emulator::log_text() {
  emLogFlush();
  // If no log was ever opened, the stream fails and the result is an empty string.
  std::ifstream in(log_path(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fixture
