// The vm86 command table: how each command finds its session, and its handler.
#include <hk/kernel.h>

#include "commands.h"
#include "core/cpu_class.h"
#include "core/module.h"
#include "core/session_table.h"
#include "core/sync.h"
#include "devices/iomon.h"
#include "handover/descriptors.h"
#include "handover/em_setup.h"
#include "handover/hlt_patches.h"
#include "handover/ldt_cache.h"
#include "memory/guest_map.h"
#include "memory/guest_paging.h"
#include "memory/memimg_layout.h"
#include "memory/win95_switch.h"
#include "v86/iobmap.h"
#include "vm/vm_proc.h"
#include "vm/vm_server.h"
#include "vm/vm_start.h"

// Runs one numbered vm86 request on the right session. _V_vm86 copies the fixed-size request block
// from user memory, uses its command number to index a table, and lets the row's Reach decide
// which session the handler gets and which check comes first. The small handlers adapt differing
// routines to one signature by unpacking the arguments they need. Sessions named by a slot go
// through in_session, which looks up, checks membership, runs and releases; the remaining commands
// use the session the caller is bound to.
static_assert(sizeof(sysCallT) == 20, "request block");

namespace {

// Returns 0 or a positive error number. p can be null for kNone commands, and many handlers leave
// *result alone, so its starting value must come from the caller.
typedef int (*command_fn)(vm86* p, const sysCallT& c, s32* result);

// Picks the source of the handler's session and the check made before it runs. A new value needs
// its own case in _V_vm86, or its commands end in EINVAL.
enum class Reach : u8 {
  kNone,       // no session needed
  kSlot,       // a slot argument names it; only its members may
  kSuperSlot,  // the same, for the superuser only
  kCaller,     // the session the caller is bound to
  kCallerHost, // the same, but not from a virtual machine process
  kMachine,    // the virtual machine process's own session
  kNode,       // the session of the session node the request came through; only its members may
};

// One table row. A null fn marks a number that has no command.
struct command {
  const char* name;
  command_fn fn;
  Reach reach;
  // Read by slot_of alone, for kSlot and kSuperSlot; kNode takes its slot from the device node
  // instead.
  u8 slot_arg;      // 1 or 2: which argument is the slot
  // Used for kCaller and kMachine; kCallerHost answers EPERM regardless of it.
  u8 no_session;    // error when the caller has no session
};

// Unlike a kUnknown row, a command with this handler has a name and shows up in the debug log
// before it fails.
int always_einval(vm86*, const sysCallT&, s32*) { return EINVAL; }
int reserved(vm86*, const sysCallT&, s32*) { return ENOSYS; }

// The sync handlers start at a2 because a1 already holds the slot that selected p.
int setsync(vm86* p, const sysCallT& c, s32*) { return _V_setsync(p, c.a2); }
int waitsync(vm86* p, const sysCallT& c, s32* r) { return _V_waitsync(p, c.a2, r); }
int clearsync(vm86* p, const sysCallT& c, s32*) { return _V_clearsync(p, c.a2); }
int readsync(vm86* p, const sysCallT&, s32* r) { return _V_readsync(p, r); }
int devinfo_done(vm86* p, const sysCallT& c, s32*) { return _V_devinfo_done(p, c.a2); }
// The session comes from the caller here, not from a slot, so a1 is free to be a real argument.
int set_viobmap(vm86* p, const sysCallT& c, s32*) { return _V_set_viobmap(p, c.a1, c.a2, c.a3); }
int set_vm96_vpi(vm86* p, const sysCallT& c, s32*) { return _V_set_vm86_vpi(p, c.a1, c.a2); }

int get_flopinfo(vm86*, const sysCallT&, s32* r) { return _V_get_flopinfo(r); }
int setup_em(vm86* p, const sysCallT& c, s32*) { return _V_setup_em(p, c.a1); }
int make_ldtdscr(vm86* p, const sysCallT& c, s32*) { return _V_make_ldtdscr(p, c.a1); }
int set_gdt_dscr(vm86* p, const sysCallT& c, s32*) { return _V_set_gdt_dscr(p, c.a1); }
int set_ldt_dscr(vm86* p, const sysCallT& c, s32*) { return _V_set_ldt_dscr(p, c.a1); }
int set_unix_ldt_dscr(vm86* p, const sysCallT& c, s32*) { return _V_set_unix_ldt_dscr(p, c.a1, c.a2); }
int map_wrap(vm86* p, const sysCallT&, s32*) { return _V_map_wrap(p); }
int load_hlt_patches(vm86* p, const sysCallT& c, s32*) { return _V_load_hlt_patches(p, c.a1, c.a2, c.a3); }
int load_em_params(vm86* p, const sysCallT& c, s32* r) { return _V_load_em_params(p, c.a1, c.a2, r); }
int map_memimg(vm86* p, const sysCallT& c, s32* r) { return _V_map_memimg(p, c.a1, r); }
int set_win_highvmbase(vm86* p, const sysCallT& c, s32*) { return _V_set_win_highvmbase(p, c.a1); }
int set_win_enh_mode(vm86* p, const sysCallT& c, s32*) { return _V_set_win_enh_mode(p, c.a1); }
int vxl_mmap(vm86* p, const sysCallT& c, s32*) { return _V_vxl_mmap(p, c.a1, c.a2, c.a3, c.a4); }
int vxl_munmap(vm86* p, const sysCallT& c, s32*) { return _V_vxl_munmap(p, c.a1, c.a2); }
int set_dsp_virtbase(vm86* p, const sysCallT& c, s32*) { return _V_set_dsp_virtbase(p, c.a1); }
int load_ptes(vm86* p, const sysCallT& c, s32*) { return _V_load_ptes(p, c.a1, c.a2, c.a3); }
int win_page(vm86* p, const sysCallT& c, s32*) { return _V_win_page(p, c.a1, c.a2, c.a3); }
int context_switch(vm86* p, const sysCallT& c, s32*) { return _V_win95_context_switch(p, c.a1); }
int vm_switch(vm86* p, const sysCallT& c, s32*) { return _V_win95_VM_switch(p, c.a1); }
int context_exit(vm86* p, const sysCallT& c, s32*) { return _V_w95_context_exit(p, c.a1); }

// Here a2 is the slot, so the handler's own argument is a3.
int makevmsvr(vm86* p, const sysCallT& c, s32*) { return _V_makevmsvr(p, c.a3); }
int start_vm(vm86* p, const sysCallT& c, s32*) { return _V_start_vm(p, c.a1, c.a2, c.a3); }
int makevmproc(vm86* p, const sysCallT&, s32*) { return _V_makevmproc(p); }
int dossvr_ready(vm86* p, const sysCallT&, s32*) { return _V_dossvr_ready(p); }
int prepvmproc(vm86* p, const sysCallT&, s32*) { return _V_prepvmproc(p); }

// Dereferences p without a test, which its kCaller reach permits: _V_vm86 refuses a caller that
// has no session.
int get_task_id(vm86* p, const sysCallT&, s32* r) {
  *r = s32(p->task_id);
  return 0;
}

// Reads a global, not session state, so it works with a null session.
int get_ldt_aflag(vm86*, const sysCallT&, s32* r) {
  *r = _V_ldt_aflag;
  return 0;
}

// Answers 1 when _V_hosting_cpu is 4 or more and 0 for 3 or less; the value is in *result, while
// the return of 0 means success.
int get_enh_allowed(vm86*, const sysCallT&, s32* r) {
  *r = _V_hosting_cpu > 3;
  return 0;
}

constexpr command kUnknown = {nullptr, nullptr, Reach::kNone, 0, 0};

// Fills in the common case, a slot in the first argument. MAKEVMSVR is written out in full because
// its slot is in the second.
constexpr command cmd(const char* name, command_fn fn, Reach reach, u8 no_session = EPERM) {
  return command{name, fn, reach, 1, no_session};
}

// The position of a row is its command number; the hex comments are only labels. Removing a
// kUnknown row would shift the later commands to wrong numbers, so gaps must stay filled.
const command _V_vm86_commands[VM86_LAST_COMMAND + 1] = {
    /* 00 */ {"MAKEVMSVR", makevmsvr, Reach::kSuperSlot, 2, 0},
    /* 01 */ kUnknown,
    /* 02 */ cmd("START_VM", start_vm, Reach::kCaller),
    /* 03 */ kUnknown,
    /* 04 */ cmd("reserved", reserved, Reach::kNone),
    /* 05 */ cmd("MAKEVMPROC", makevmproc, Reach::kSlot),
    /* 06 */ cmd("SETSYNC", setsync, Reach::kSlot),
    /* 07 */ cmd("WAITSYNC", waitsync, Reach::kSlot),
    /* 08 */ kUnknown,
    /* 09 */ cmd("DOSSVR_READY", dossvr_ready, Reach::kCaller),
    /* 0a */ cmd("CLEARSYNC", clearsync, Reach::kSlot),
    /* 0b */ cmd("READSYNC", readsync, Reach::kSlot),
    /* 0c */ kUnknown,
    /* 0d */ cmd("SET_WIN_DSPVIRTBASE", set_dsp_virtbase, Reach::kCaller, ESRCH),
    /* 0e */ cmd("WIN95_CONTEXT_EXIT", context_exit, Reach::kMachine),
    /* 0f */ kUnknown,
    /* 10 */ cmd("VEXAL_TEST", always_einval, Reach::kNone),
    /* 11 */ kUnknown,
    /* 12 */ cmd("GET_FLOPINFO", get_flopinfo, Reach::kNone),
    /* 13 */ kUnknown,
    /* 14 */ cmd("DEVINFO_DONE", devinfo_done, Reach::kSlot),
    /* 15 */ cmd("SETUP_EM", setup_em, Reach::kMachine, ESRCH),
    /* 16 */ cmd("SET_VM96_VPI", set_vm96_vpi, Reach::kCallerHost),
    /* 17 */ cmd("SET_TRAP_GATE", always_einval, Reach::kNone),
    /* 18 */ cmd("MAKE_LDTDSCR", make_ldtdscr, Reach::kMachine),
    /* 19 */ cmd("SET_GDT_DSCR", set_gdt_dscr, Reach::kMachine),
    /* 1a */ kUnknown,
    /* 1b */ kUnknown,
    /* 1c */ cmd("PREPVMPROC", prepvmproc, Reach::kNode),
    /* 1d */ kUnknown,
    /* 1e */ kUnknown,
    /* 1f */ kUnknown,
    /* 20 */ kUnknown,
    /* 21 */ kUnknown,
    /* 22 */ kUnknown,
    /* 23 */ kUnknown,
    /* 24 */ cmd("MAP_WRAP", map_wrap, Reach::kCaller, ESRCH),
    /* 25 */ kUnknown,
    /* 26 */ kUnknown,
    /* 27 */ cmd("GET_LDT_AFLAG", get_ldt_aflag, Reach::kNone),
    /* 28 */ cmd("SET_UNIX_LDT_DSCR", set_unix_ldt_dscr, Reach::kCaller, ESRCH),
    /* 29 */ cmd("GET_TASK_ID", get_task_id, Reach::kCaller),
    /* 2a */ cmd("LOAD_PTES", load_ptes, Reach::kMachine),
    /* 2b */ cmd("WIN_PAGE", win_page, Reach::kMachine),
    /* 2c */ cmd("SET_VIOBMAP", set_viobmap, Reach::kMachine),
    /* 2d */ cmd("LOAD_HLT_PATCHES", load_hlt_patches, Reach::kMachine),
    /* 2e */ cmd("LOAD_EM_PARAMS", load_em_params, Reach::kMachine),
    /* 2f */ kUnknown,
    /* 30 */ cmd("MAP_MEMIMG", map_memimg, Reach::kCaller, ESRCH),
    /* 31 */ cmd("SET_WIN_HIGHVMBASE", set_win_highvmbase, Reach::kMachine),
    /* 32 */ cmd("SET_WIN_ENH_MODE", set_win_enh_mode, Reach::kMachine),
    /* 33 */ cmd("GET_ENH_ALLOWED", get_enh_allowed, Reach::kNone),
    /* 34 */ cmd("WIN95_CONTEXT_SWITCH", context_switch, Reach::kMachine),
    /* 35 */ cmd("WIN95_VM_SWITCH", vm_switch, Reach::kMachine),
    /* 36 */ cmd("VXL_MMAP", vxl_mmap, Reach::kCaller, ESRCH),
    /* 37 */ cmd("VXL_MUNMAP", vxl_munmap, Reach::kCaller, ESRCH),
    /* 38 */ cmd("SET_LDT_DSCR", set_ldt_dscr, Reach::kMachine),
};

// Gives the slot as an unsigned word. For command 0x05 the upper half is dropped and the sign
// extended: 0x00010003 gives 3, and 0x0001ffff gives -1, passed on as 0xffffffff.
u32 slot_of(const command& k, const sysCallT& c, u32 code) {
  u32 raw = k.slot_arg == 2 ? c.a2 : c.a1;
  // MAKEVMPROC names its slot in the low 16 bits, signed.
  if (code == 0x05) return u32(s32(int16_t(raw & 0xffff)));
  return raw;
}

// Runs the command on the session of the slot for a member of it.
int in_session(const command& k, u32 slot, const sysCallT& c, s32* result) {
  // A successful lookup is paired with the release below, so no path in between may return early.
  vm86* p = _V_pid_to_vm86p(slot);
  if (!p) return ESRCH;
  // Membership is tested while the session is still held. A slot without a session gives ESRCH,
  // another's session EPERM, and in both cases the handler does not run.
  int err = _V_session_member(p) ? k.fn(p, c, result) : EPERM;
  _V_release_vm86p(p);
  return err;
}

}  // namespace

// Checks run from the block inwards: readable block, known number, then the session rules of the
// command's reach. *result is not set here, so callers initialise it.
int _V_vm86(u32 block, s32* result, int node_slot) {
  sysCallT c;
  // Copied once, so the checks and the handler see the same values even if the process changes its
  // block meanwhile.
  if (copy_from_user(&c, reinterpret_cast<const void*>(uintptr_t(block)), sizeof c)) return EFAULT;
  // Must come before the table is indexed: 0x38 is the last valid number, 0x39 is refused.
  if (c.command > VM86_LAST_COMMAND) return EINVAL;
  const command& k = _V_vm86_commands[c.command];
  // Rows without a handler have no name either, so they are turned away before the log line prints
  // it.
  if (!k.fn) return EINVAL;
  if (_V_vexaldebug) printk("<7>Vexal: _V_vm86: %s from pid %d\n", k.name, current ? current->pid : -1);
  // May be null; the cases below that need a caller session test for it.
  vm86* caller = _V_caller_session();
  switch (k.reach) {
    case Reach::kNone:
      // Passes the caller's session untested, so kNone handlers must not rely on it.
      return k.fn(caller, c, result);
    case Reach::kSuperSlot:
      // Tested before the lookup, so an ordinary user gets EPERM whether or not the slot exists.
      // The superuser must still pass the membership test in in_session.
      if (!suser()) return EPERM;
      return in_session(k, slot_of(k, c, c.command), c, result);
    case Reach::kSlot:
      return in_session(k, slot_of(k, c, c.command), c, result);
    case Reach::kNode:
      // The generic node passes -1, which the cast below would turn into slot 0xffffffff.
      if (node_slot < 0) return EPERM;
      return in_session(k, u32(node_slot), c, result);
    case Reach::kCaller:
      // The error depends on the row: without a session START_VM answers EPERM, MAP_WRAP ESRCH.
      return caller ? k.fn(caller, c, result) : k.no_session;
    case Reach::kCallerHost:
      if (!caller || nxe_check_vm86()) return EPERM;
      return k.fn(caller, c, result);
    case Reach::kMachine:
      // The missing session is reported first, so SETUP_EM from an unbound process gives ESRCH,
      // not EPERM, whatever kind of process it is.
      if (!caller) return k.no_session;
      if (!nxe_check_vm86()) return EPERM;
      return k.fn(caller, c, result);
  }
  return EINVAL;
}
