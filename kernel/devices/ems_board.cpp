// The board's page registers move a 16 KB window of the first megabyte to
// another board page; the control port sets where the four windows begin.
#include <hk/kernel.h>
#include <hk/uaccess.h>

#include "core/kmem.h"
#include "core/session_table.h"
#include "ems_board.h"
#include "node_requests.h"

// Models a paged expanded-memory board as four page registers plus a control port, all served by
// one handler. DINIT finds the session, builds one descriptor with its record and page store, and
// registers four port ranges that share it; the device switch then hands accesses on those ports
// to _V_virems. The board number carries the whole configuration: its low three bits pick the I/O
// base and the next three the size. Board 10, for example, sits at 0x248 with 128 pages.
const u32 _V_emsio[8] = {0x208, 0x218, 0x248, 0x258, 0x2a8, 0x2b8, 0x2e8, 0x2f8};
const u32 _V_maxemspages[8] = {64, 128, 192, 256, 320, 384, 448, 512};

namespace {

u32 size_index(u32 board) { return (board >> 3) & 7; }

bool is_board(const devfunc& f) { return f.df_vpistr && f.df_vpistr->v_vpivmfunc == _V_virems; }

// One board per session: its windows share the first megabyte.
bool has_board(const vm86* p) {
  for (u32 i = 0; p->devsw_p && i < _V_max_io_ranges; ++i)
    if (is_board(p->devsw_p[i])) return true;
  return false;
}

// Takes back the ranges a failed attach registered.
struct RangeUndo {
  devfunc* added[EMS_REGISTERS] = {};
  bool done = false;
  ~RangeUndo() {
    if (!done)
      for (devfunc* f : added) _vddi_delete_vpi(f);
  }
};

int attach(vm86* p, u32 board) {
  if (has_board(p)) return EBUSY;
  u32 base = _V_ems_base(board);
  devfunc range;
  int err = 0;
  if (!_V_getemsdf(p, board, &range, &err)) return err ? err : ENOMEM;
  RangeUndo undo;
  // All four ranges name the same descriptor; only the first also covers the control port at lo +
  // 1. Board 0 gets 0x208-0x209, 0x4208, 0x8208 and 0xc208. A full table ends the loop early and
  // RangeUndo frees the entries already taken.
  for (u32 r = 0; r < EMS_REGISTERS; ++r) {
    u32 lo = base + r * EMS_REGISTER_STRIDE;
    range.df_loport = lo;
    range.df_hiport = r == 0 ? lo + 1 : lo;
    undo.added[r] = _vddi_add_vpi(p, &range);
    if (!undo.added[r]) return ENFILE;
  }
  undo.done = true;
  return 0;
}

int dinit(u32 board, unsigned long argument) {
  dinit_req req;
  if (copy_from_user(&req, reinterpret_cast<const void*>(argument), sizeof req)) return EFAULT;
  vm86* p;
  if (int err = _V_member_session(req.task_id, &p)) return err == ESRCH ? EBADF : err;
  int err = attach(p, board);
  _vddi_release_vm86p(p);
  return err;
}

int devinfo(u32 board, unsigned long argument) {
  // Cleared first, because the whole structure goes to user space and unset bytes would carry
  // kernel stack content.
  devinfo_buf info{};
  info.name[0] = 'E';
  info.name[1] = 'M';
  info.name[2] = 'S';
  _V_ems_devinfo_string(info.resources, _V_ems_base(board), 1, size_index(board));
  return copy_to_user(reinterpret_cast<void*>(argument), &info, sizeof info) ? EFAULT : 0;
}

}  // namespace

u32 _V_ems_base(u32 board) { return _V_emsio[board & 7]; }
u32 _V_ems_pages(u32 board) { return _V_maxemspages[size_index(board)]; }

vems* _V_getvems(vm86* p, u32 board) {
  auto* e = static_cast<vems*>(_vddi_getmem(p, sizeof(vems), nullptr));
  if (!e) return nullptr;
  *e = vems{};
  // Zero is a valid board page, so an unmapped entry needs its own mark.
  for (u16& w : e->pagemap) w = EMS_NO_PAGE;
  e->frame_page = EMS_DEFAULT_FRAME;
  e->last_page = u16(_V_ems_pages(board) - 1);
  return e;
}

devfunc* _V_getemsdf(vm86* p, u32 board, devfunc* range, int* error) {
  vems* e = _V_getvems(p, board);
  vpistruct* v = e ? _vddi_alloc_vpistr(p) : nullptr;
  if (!v) {
    *error = ENOMEM;
    return nullptr;
  }
  if (int err = _V_alloc_ems(&e->alloc, _V_ems_pages(board))) {
    *error = err;
    return nullptr;
  }
  v->v_vpivmfunc = _V_virems;
  v->v_vdev = e;
  v->owner = p;
  *range = devfunc{0, 0, v};
  return range;
}

int _V_virems(devrequest* r, void*) {
  vpistruct* v = r->dv_vpistr;
  auto* e = static_cast<vems*>(v ? v->v_vdev : nullptr);
  if (!e) return VPI_FAIL;
  // The exit request has a null data address, so it must be answered before data is read.
  if (r->dv_cmd == DV_EXIT) return VPI_SUCCESS;
  auto* data = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  bool word = r->dv_size >= 2;
  u16 value = word ? u16(data[0] | (data[1] << 8)) : data[0];
  u16 answer = 0;
  if (r->dv_port & 1) {
    if (r->dv_cmd == DV_IN) {
      answer = u16(e->last_page + 1);
    } else if (value + EMS_REGISTERS - 1 < EMS_WINDOWS) {
      e->frame_page = value;  // the four windows stay inside the first megabyte
    }
  } else {
    // Bits 14-15 of the port select the window, counted from the movable frame page: with the
    // default frame 52, port 0x4208 addresses entry 53.
    u32 entry = e->frame_page + ((r->dv_port >> 14) & 3);
    if (r->dv_cmd == DV_IN) {
      answer = e->pagemap[entry];
    } else if (value != e->pagemap[entry]) {
      // The mapping is changed first and recorded after it, so a refusal returns before pagemap is
      // updated here.
      if (!_V_pagemap(v->owner, e, entry, value)) return VPI_FAIL;
      e->pagemap[entry] = value;
    }
  }
  if (r->dv_cmd == DV_IN) {
    data[0] = u8(answer);
    if (word) data[1] = u8(answer >> 8);
  }
  return VPI_SUCCESS;
}

void _V_ems_devinfo_string(char* text, u32 base, u32 span, u32 index) {
  // The text up to the port range is the device description's own.
  char ports[32];
  _V_devinfo_port_irq(ports, base, span, 0);
  u32 n = 0;
  for (; n < 16; ++n) text[n] = ports[n];
  if (index < 8) {
    const char kSize[] = ";msize=";
    for (u32 i = 0; i < sizeof kSize - 1; ++i) text[n++] = kSize[i];
    // One size step is 64 pages of 16 KB, or 1 MB, so index 0 gives 1M and index 7 gives 8M.
    text[n++] = char('1' + index);
    text[n++] = 'M';
  }
  text[n] = 0;
}

int _V_vemsioctl(u32 board, unsigned command, unsigned long argument, s32* result) {
  int err;
  switch (command) {
    case GETPPIFUNC: err = 0; break;
    case DINIT: err = dinit(board, argument); break;
    case DEVINFO: err = devinfo(board, argument); break;
    default: return EINVAL;
  }
  if (!err) *result = 1;
  return err;
}
