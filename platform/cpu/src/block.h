// The threaded engine's decoded blocks: their layout, their cache by
// linear address and the pages of code that guest writes are checked
// against.
//
// A block is straight-line code of one linear page (following direct
// jumps within it), decoded into one handler per instruction. Handlers
// continue with the next one's handler as a tail call; the last one of a
// block returns the exit it takes, and the chain loop (threaded_run.cpp)
// follows the exit's link to the next block when the link was made in the
// current generation. A block is found by its key: linear address, CS
// base and limit, and the mode its handlers were chosen for (code and
// stack size, segment shapes).
//
// Soundness: a block records the host page it was decoded from and a
// copy of its bytes. It is checked again when first entered in a new
// generation (after a TLB flush: the page must still be the same host
// page; after a sync point: the bytes of its instructions must still be
// the same). The interpreter's own writes to a page with blocks go through
// code_write or phys_write, which drop the blocks whose instructions they
// overlap (bytes between them, skipped by a followed jump, are data to the
// block), or, when only a live immediate is touched, make its instruction
// read it again before it next runs: a dropped block's
// handlers all leave at once, so a write into the running block takes
// effect before its next instruction.
#pragma once

#include "code_buffer.h"
#include "core.h"

#pragma GCC visibility push(hidden)

namespace cpu {

struct Exit;
#define THREADED __attribute__((regparm(2)))
using TFn = Exit* (THREADED*)(Cpu* c, const TInsn* ip);

// Where a block leads: direct exits keep their target; an indirect one
// keeps the last target seen (a one-entry cache per site).
struct Exit {
  uint32_t eip;
  uint32_t gen;  // c.gen when link was made (0: never)
  Block* link;
};

enum : uint8_t {
  TSavesEsp = 1,  // the handler saved ESP in insn_esp before anything that can fault
  TFused = 2,     // the handler runs this instruction and the jump after it
  TImmOnPage = 4, // translated code reads its immediate from the page (a write there keeps the block)
};

struct TInsn {
  TFn fn;
  uint32_t eip;       // offset of the instruction in CS
  uint16_t idx;       // instructions before it in its block
  uint8_t flags;
  uint8_t cc;         // condition of a jump (bit 0: negated)
  void* r1;           // the register operand (ModRM reg or in the opcode); ESC: its x87 handler's entry
  void* r2;           // the register r/m operand, or the base of memory (c.zero: none)
  const uint32_t* x;  // the index register of memory (c.zero: none)
  Exit* exit;         // the exits of its block (for end handlers)
  // A translated run starts here: fn is its host code, which runs the
  // instructions up to run_end (0: none starts here); threaded is the
  // handler it stands in for (a budget cut inside the run takes it).
  uint16_t run_end;
  uint16_t fop;       // ESC: its x87 opcode (the first byte's low three bits, then the ModRM)
  TFn threaded;
  Insn in;            // as decoded (generic handlers run from it)
};

constexpr unsigned MaxBlockInsns = 256;

struct CodePage;
struct Block {
  // The key.
  uint32_t lin, cs_base, cs_limit, mode;
  uint32_t gen;          // generation it was last found valid in; 0: dropped
  uint16_t lo, hi;       // page bytes [lo, hi) its instructions lie in
  uint16_t count;        // instructions
  uint16_t ninsns;       // handlers (count, + 1 for a fall-through exit)
  uint16_t room;         // handlers its insns have room for
  uint16_t byte_room;    // bytes its copy has room for
  uintptr_t host_page;   // host address of the page it was decoded from
  uint8_t* bytes;        // the bytes [lo, hi) as decoded (or as since written between its instructions)
  TInsn* insns;
  Exit exits[2];
  Block* hash_next;
  Block* page_next;
  CodePage* page;
};

// A host page with blocks, and a bit per byte of it that holds an
// instruction of one of them: a write that touches none of those goes on
// after one test of the bits.
struct CodePage {
  uintptr_t host;
  Block* blocks;
  CodePage* next;  // hash chain, or the free list
  uint32_t held[0x1000 / 32];
};

struct BlockCache {
  static constexpr unsigned Blocks = 4096, Insns = 32768, Bytes = 512 * 1024, Hash = 4096, Pages = 1024,
                            PageHash = 1024;
  Block block[Blocks];
  TInsn insn[Insns];
  uint8_t byte[Bytes];
  Block* hash[Hash];
  CodePage page[Pages];
  CodePage* page_hash[PageHash];
  CodePage* free_pages;
  // The last block dropped while another one ran: the next block made takes
  // its handlers' and bytes' room when they are large enough (code that
  // rewrites itself drops and makes a block at each rewrite).
  Block* spare;
  unsigned blocks_used, insns_used, bytes_used;
  uint32_t flushes;  // times everything was dropped
  CodeBuffer code;   // the translator's code (translate engine only)
  // Host pages on which the CPU's own writes dropped blocks (by page number,
  // direct-mapped): their blocks keep their handlers, as code that rewrites
  // itself would be translated again at each rewrite.
  static constexpr unsigned WrittenPages = 64;
  uintptr_t written[WrittenPages];
  // Host pages on which the CPU's own writes touched an immediate that an
  // instruction reads as it runs (the same way): their blocks are
  // translated with such immediates read from the page, so that code
  // patching them keeps its translated blocks.
  uintptr_t imm_written[WrittenPages];
};

// The key's mode word for the current state.
inline uint32_t block_mode(const Cpu& c) {
  return uint32_t(c.code32) | uint32_t(c.stack32) << 1 | uint32_t(c.flat_mask) << 2 |
         uint32_t(c.small_mask) << 8;
}

// The block at CS:EIP, valid in this generation (decoded now if need be),
// or null when none can be made there (the instruction is fetched alone).
Block* find_block(Cpu& c);
// Bytes [off, off+size) of the host page (a frame of the bus, not
// necessarily aligned) are being written: blocks that hold any are dropped.
void drop_code(Cpu& c, uintptr_t frame, unsigned off, unsigned size);
// The host page holds blocks.
bool code_page(const Cpu& c, uintptr_t frame);
// Links and validations lapse (a TLB flush, a segment shape change).
void next_gen(Cpu& c);
// Another writer may have written guest memory: blocks are compared with
// memory when next entered.
void sync_point(Cpu& c);
// The running block ends after the current instruction (it is dropped).
void leave_running_block(Cpu& c);
void free_blocks(Cpu& c);

// Decodes the block at CS:EIP from the page at host_page into b and its
// handlers at out (room for MaxBlockInsns + 1); returns the instruction
// count (0: none could be decoded).
unsigned decode_block(Cpu& c, Block& b, TInsn* out, uintptr_t host_page);

// Runs blocks from b while their exits lead to blocks and the budget and
// the pending requests allow; State is complete when it returns.
void run_blocks(Cpu& c, Block* b, uint64_t until);
// Runs the first n instructions of b (fewer than its count); false when
// they cannot be cut there (the last two are a fused pair).
bool run_block_head(Cpu& c, Block* b, unsigned n);
// The bytes of t's immediate that its handler reads as it runs (its last;
// 0: none such).
unsigned live_imm_size(const Insn& in);
// t's decoded immediate taken again from b's page.
void refresh_imm(const Block& b, TInsn& t);
// The handler that leaves a block at its instruction, the ones before it
// counted.
THREADED Exit* leave_block(Cpu* c, const TInsn* ip);

}  // namespace cpu

#pragma GCC visibility pop
