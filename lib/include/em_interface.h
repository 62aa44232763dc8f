// The records the emulator image exchanges with the session monitor and the
// kernel module, and the fixed places of its image. Every side includes this
// one definition: the monitor (loader), the module (hand-over, descriptors,
// HLT patch points) and the freestanding emulator itself, so the header uses
// nothing beyond <stdint.h>.
//
// Trust: every field the module or the monitor reads from the image (or from
// the process's memory through these records) comes from the virtual machine
// process and is checked by the reader before use.
#pragma once

#include <stdint.h>

// The image at run time: header and parameter block at the load address, the
// ring-1 stack with the entry frame below its top, the first entries right
// above it, the heap up to the image's end.
constexpr uint32_t EM_LOAD_ADDR = 0xBF000000;
constexpr uint32_t EM_PARAMS_ADDR = 0xBF000018;
constexpr uint32_t EM_BRK_LIMIT_ADDR = 0xBF000128;  // the word holding EndEmBrkP
constexpr uint32_t EM_IMAGE_END = 0xBF080000;       // EndEmBrkP: nothing of the image lies above
constexpr uint32_t EM_STACK_TOP = 0xBF002040;
constexpr uint32_t EM_ENTRY_FRAME_ADDR = 0xBF001FDC;
constexpr uint32_t EM_FIRST_ENTRY_V86 = 0xBF002044;
constexpr uint32_t EM_FIRST_ENTRY_PM = 0xBF002054;  // the first entry + 16
constexpr uint32_t EM_FAULT_ENTRY_V86 = 0xBF00206C;
constexpr uint32_t EM_FAULT_ENTRY_PM = 0xBF002084;
constexpr uint32_t EM_GATE_ENTRY = 0xBF0021A0;
constexpr uint32_t EM_GATE_STACK = 0xBF002030;  // the ring-1 stack at a call through the gate
constexpr uint32_t EM_FILE_OFFSET = 4096;       // the segment's place in the image file

// The emulator's LDT selectors (RPL 1) and the scratch aliases of the gate services (RPL 3).
constexpr uint16_t EM_SEL_CODE = 0x35;     // U_EMCS
constexpr uint16_t EM_SEL_STACK = 0x3D;    // U_EMSS
constexpr uint16_t EM_SEL_GATE = 0x84;     // U_EMGS
constexpr uint16_t EM_SEL_LDT_ALIAS = 0x75;
constexpr uint16_t EM_SEL_KERN_VFLAGS = 0x8D;
constexpr uint16_t EM_SEL_SCRATCH_ES = 0x47;
constexpr uint16_t EM_SEL_SCRATCH_SS = 0x57;

// The per-process flat ring-3 selectors of the first entry (the monitor's SETUP_EM).
constexpr uint16_t EM_FIRST_CODE_SEL = 0x1013;
constexpr uint16_t EM_FIRST_STACK_SEL = 0x101B;

constexpr int32_t EM_INTERFACE_ID = 5;  // LOAD_EM_PARAMS answers the module's interface id
constexpr uint32_t EM_PATCH_MARKER = 0x9C9C;

// The image's header at the load address.
struct emheader {
  uint16_t size;     // 24
  uint16_t version;  // 1
  uint32_t load;     // load address
  uint32_t mapsize;  // bytes of the segment in the file
  uint32_t totsize;  // bytes mapped at the load address
  uint32_t entry;    // virtual-8086 entry; entry + 16 the protected-mode one
  uint32_t stack;    // ring-1 stack top
};
static_assert(sizeof(emheader) == 24, "emheader is 24 bytes");
constexpr uint16_t EM_HEADER_SIZE = 24;

// The parameter block after the header, zero in the file, filled by the loader.
struct em_params {
  uint16_t size;  // 272
  uint16_t platform;
  uint32_t vxlsysfd;
  uint32_t spipefd;
  uint8_t flags;
  uint8_t pad[3];
  uint32_t trace_mask;
  char log_path[124];
  uint32_t vxlwindbg;
  char swap_path[124];
};
static_assert(sizeof(em_params) == 272, "em_params is 272 bytes");
constexpr uint16_t EM_PARAMS_SIZE = 272;
constexpr uint8_t EM_FLAG_NO_WINPAGING = 0x04;

// SETUP_EM: the emulator's selectors, fault entries and stack.
struct em_setup {
  uint32_t cs;         // emulator code selector (low 16 bits)
  uint32_t v86_entry;  // entry for faults in virtual-8086 mode
  uint32_t pm_entry;   // entry for faults in protected mode
  uint32_t ss;         // emulator stack selector (low 16 bits)
  uint32_t stack;      // emulator stack top
};
static_assert(sizeof(em_setup) == 20, "em_setup is 20 bytes");

// SET_GDT_DSCR, SET_LDT_DSCR, SET_TRAP_GATE: a descriptor as fields.
struct dscr_req {
  uint32_t selector;  // low 16 bits used
  uint32_t base;
  uint32_t limit;     // 20 bits used
  uint32_t access;    // low 8 bits used
  uint32_t flags;     // low 4 bits: granularity, default size, 0, available
};
static_assert(sizeof(dscr_req) == 20, "descriptor request");

// LOAD_EM_PARAMS input: where the emulator keeps the state the module reads.
struct em_load_args {
  uint32_t patch;    // the patch marker word
  uint32_t emvflag;  // the emulator's virtual flags
  uint32_t emidtr, emtr, emgdtr;
  uint32_t unused;   // 1
};
static_assert(sizeof(em_load_args) == 24, "emulator parameters");

// LOAD_EM_PARAMS output.
struct em_kernel_info {
  uint32_t ldt_aflag;    // LDT access level 0..2
  uint32_t vflags_addr;  // kernel address of the session's v_flags (0: not reachable)
  uint8_t hosting_cpu;
  uint8_t have_fpu;
  uint8_t zero[2];
};
static_assert(sizeof(em_kernel_info) == 12, "kernel information");

// The guest's GDTR and IDTR as the emulator keeps them.
struct table_image {
  uint16_t limit;
  uint32_t base;
} __attribute__((packed));
static_assert(sizeof(table_image) == 6, "descriptor-table register image");

// The guest task register as the emulator keeps it.
struct tr_image {
  uint8_t type;
  uint8_t spare[3];
  uint32_t base, limit;
};
static_assert(sizeof(tr_image) == 12, "task-register image");

// The request of the host system-call bridge (service 22), 36 bytes at the
// guest's SS:SP. Pointers among the arguments are guest linear addresses.
struct unixcall_req {
  uint32_t callno;   // the call's number on entry; the host errno on return
  uint32_t result;   // the call's result (-1 for a refused number)
  uint32_t reserved;
  uint32_t args[6];
};
static_assert(sizeof(unixcall_req) == 36, "unixcall_req is 36 bytes");

// The kernel's part of the emulator's fault frame (little-endian words):
// all 13 for a virtual-8086 event, the first 9 for a protected-mode one.
struct emFrame {
  uint32_t cr2, cr0, trapno, error;
  uint32_t eip, cs, eflags, esp, ss;
  uint32_t es, ds, fs, gs;  // written for a virtual-8086 event only
};
static_assert(sizeof(emFrame) == 52, "emulator fault frame");
constexpr uint32_t EMFRAME_PM_BYTES = 36;  // the words up to SS

// int 0x22 function 2: the frame the module resumes the guest from, at the
// caller's ESP + 44 (the entry frame's EAX word).
struct pmkf_resume {
  uint32_t eax;
  emFrame frame;
};
static_assert(sizeof(pmkf_resume) == 56, "resume frame");
constexpr uint32_t PMKF_RESUME_OFFSET = 44;

// The HLT patch-point table, read by the module's protected-mode fast path
// at the address LOAD_HLT_PATCHES names. Pointers are user addresses.
struct hlt_bucket {
  uint32_t first;  // the first record, 0 none
  uint32_t reserved1, reserved2;
  uint32_t count;  // records in the bucket
  uint32_t reserved3;
};
static_assert(sizeof(hlt_bucket) == 20, "HLT bucket");

struct hlt_patch {
  uint32_t next;      // the next record, 0 ends the chain
  uint32_t location;  // linear address of the patched byte
  uint32_t depth, hits;
  uint8_t opcode;     // the instruction the HLT replaced
  uint8_t reserved[3];
};
static_assert(sizeof(hlt_patch) == 20, "HLT patch record");
