// Register models of the monochrome and colour display adapters: the CRTC's
// index and registers, mode, status and configuration bytes. Every write
// marks the record so that the display program redraws.
#include <hk/kernel.h>

#include "core/kmem.h"
#include "display_adapters.h"
#include "node_requests.h"
#include "vdsp_node.h"
#include "vdsp_tracking.h"
#include "vga.h"

// Both adapters use one record type and the same CRTC helpers, so on the colour adapter some
// fields hold a register other than the one they are named for. A guest's write updates the record
// byte by byte, is passed to the host side and ends in _V_dsp_changed; a read is answered from the
// record, and a status read flips bits before it answers. The dirty routines hand the tracking
// code pointers into the record rather than copies. A descriptor without a record reads as 0 and
// ignores writes.
const devfunc _V_vmono_dfunc[2] = {{0x3b0, 0x3bb, nullptr}, {0x3bf, 0x3bf, nullptr}};
const devfunc _V_vcga_dfunc[1] = {{0x3d4, 0x3da, nullptr}};

namespace {

constexpr u32 kCrtcRegs = 18;

const u8 kMonoCrtc[16] = {0x61, 0x50, 0x52, 0x0f, 0x19, 0x06, 0x19, 0x19,
                          0x02, 0x0d, 0x0b, 0x0c, 0x00, 0x00, 0x00, 0x00};
const u8 kCgaCrtc[16] = {0x71, 0x50, 0x5a, 0x0a, 0x1f, 0x06, 0x19, 0x1c,
                         0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00};

vmono* new_record(vm86* p, const u8* crtc) {
  auto* m = static_cast<vmono*>(_vddi_getmem(p, sizeof(vmono), nullptr));
  if (!m) return nullptr;
  *m = vmono{};
  // Registers 16 and 17 have no preset and stay zero from the clearing above.
  for (u32 i = 0; i < 16; ++i) m->crtc[i] = crtc[i];
  m->session = p;
  return m;
}

vmono* record_of(const vpistruct* v) { return v ? static_cast<vmono*>(v->v_vdev) : nullptr; }

dsp_marks marks(vmono* m) { return {&m->vmono_flags, &m->track_handle, &m->passes, m->minor, sizeof *m}; }

void crtc_write(vmono* m, u8 value) {
  if (m->crtc_index >= kCrtcRegs) return;
  m->crtc[m->crtc_index] = value;
}

void crtc_index(vmono* m, u8 value) {
  // An index of 18 or more is ignored and the earlier one stays selected, so after 0x0e a write of
  // 0x20 still leaves register 14 in use.
  if (value < kCrtcRegs) m->crtc_index = value;
}


void mono_out(vmono* m, u32 flags, u32 port, u8 value) {
  switch (port) {
    case 0x3b4: crtc_index(m, value); break;
    case 0x3b5: crtc_write(m, value); break;
    case 0x3b8:
      // The configuration decides which mode bits can be set: with 0x00 a written 0xaa is stored
      // as 0x28, with 0x01 as 0x2a. It is applied at the write, so a later change of configuration
      // leaves the stored mode as it is.
      if (!(m->herc_config & 0x1)) value &= u8(~0x42);
      if (!(m->herc_config & 0x2)) value &= u8(~0x80);
      m->mda_mode = value;
      break;
    case 0x3ba: m->mda_status = value; break;
    case 0x3bf:
      if (!(flags & VPIF_MDA)) m->herc_config = value;
      break;
  }
}

// Answers whether the port gave a byte.
bool mono_in(vmono* m, u32 flags, u32 port, u8* value) {
  switch (port) {
    case 0x3b4: *value = m->crtc_index; return true;
    case 0x3b5: *value = m->crtc_index < kCrtcRegs ? m->crtc[m->crtc_index] : 0; return true;
    case 0x3b8: *value = m->mda_mode; return true;
    case 0x3ba:
      // No beam timing is modelled; flipping the bits at each read lets a guest that polls for a
      // change of level go on. From 0 the graphics extension answers 0x81, then 0x00.
      m->mda_status ^= u8(flags & VPIF_HERC ? 0x81 : 0x01);
      *value = m->mda_status;
      return true;
    case 0x3bf:
      if (flags & VPIF_MDA) return false;
      *value = m->herc_config;
      return true;
  }
  return false;
}

void cga_out(vmono* m, u32 port, u8 value) {
  switch (port) {
    case 0x3d4: crtc_index(m, value); break;
    case 0x3d5: crtc_write(m, value); break;
    case 0x3d8: m->cga_mode = value; break;
    case 0x3d9: m->mda_mode = value; break;
    case 0x3da: m->cga_status = value; break;
    case 0x3db: m->mda_status = value; break;
    case 0x3dc: m->herc_config = value; break;
  }
}

bool cga_in(vmono* m, u32 port, u8* value) {
  switch (port) {
    case 0x3d4: *value = m->crtc_index; return true;
    case 0x3d5: *value = m->crtc_index < kCrtcRegs ? m->crtc[m->crtc_index] : 0; return true;
    case 0x3da:
      m->cga_status ^= 0x09;
      *value = m->cga_status;
      return true;
  }
  return false;
}

// A word written to an index port is the index, then the register.
template <typename Out>
void write_element(devrequest* r, vmono* m, Out out) {
  const u8* data = reinterpret_cast<const u8*>(uintptr_t(r->dv_ioaddr));
  // The low byte comes first: the word 0x0c0e at 0x3d4 selects register 14 and then stores 0x0c in
  // it through 0x3d5. Sizes other than 2 count as one byte.
  u32 bytes = r->dv_size == 2 ? 2 : 1;
  for (u32 i = 0; i < bytes; ++i) {
    out(r->dv_port + i, data[i]);
    // The host side gets the byte as the guest wrote it, without the masking mono_out applies, and
    // after the record has changed.
    _V_call_ppi(r->dv_vpistr, PPI_PORT_WRITE, reinterpret_cast<uintptr_t>(m), r->dv_port + i, data[i]);
  }
  _V_dsp_changed(m->session, marks(m), VMONO_CURSOR_DIRTY);
}

// The monochrome adapter's page, the graphics extension's 8 (16 when its
// configuration opens the second page), the colour adapter's 4.
dsp_memory mono_memory(const vpistruct* v, const vmono* m) {
  u32 pages = !(v->vpi_flags & VPIF_HERC) ? 1 : (m->herc_config & 0x2) ? 16 : 8;
  return {0xb0000, pages, 0x10000};
}
constexpr dsp_memory kCgaMemory = {0xb8000, 4, 0x18000};

u32 set_cursor(vpistruct* v, u32 eax) {
  vmono* m = record_of(v);
  if (!m) return 0;
  // AX 0x07d0 gives R14 = 0x07 and R15 = 0xd0; the upper half of eax is ignored.
  m->crtc[14] = u8(eax >> 8);
  m->crtc[15] = u8(eax);
  _V_dsp_changed(m->session, marks(m), VMONO_CURSOR_DIRTY);
  return u32(_V_call_ppi(v, PPI_CURSOR, reinterpret_cast<uintptr_t>(m)));
}

}  // namespace

vmono* _V_getvmono(vm86* p) {
  vmono* m = new_record(p, kMonoCrtc);
  if (m) m->mda_mode = 0x29;
  return m;
}

vmono* _V_getvcga(vm86* p) {
  vmono* m = new_record(p, kCgaCrtc);
  if (m) {
    m->cga_mode = 0x29;
    m->mda_mode = 0x30;
  }
  return m;
}

int _V_virmono(devrequest* r, void*) {
  vmono* m = record_of(r->dv_vpistr);
  u8* data = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  if (r->dv_cmd == DV_EXIT) return m ? _V_dsp_exit_notice(r, m, m->minor) : VPI_SUCCESS;
  if (!m) {
    if (r->dv_cmd == DV_IN) *data = 0;
    return VPI_SUCCESS;
  }
  u32 flags = r->dv_vpistr->vpi_flags;
  if (r->dv_cmd == DV_OUT) {
    write_element(r, m, [&](u32 port, u8 v) { mono_out(m, flags, port, v); });
    return VPI_SUCCESS;
  }
  u8 v;
  // A port that gives no byte leaves the one at dv_ioaddr untouched.
  if (mono_in(m, flags, r->dv_port, &v)) *data = v;
  return VPI_SUCCESS;
}

int _V_vircga(devrequest* r, void*) {
  vmono* m = record_of(r->dv_vpistr);
  u8* data = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  if (r->dv_cmd == DV_EXIT) return m ? _V_dsp_exit_notice(r, m, m->minor) : VPI_SUCCESS;
  if (!m) {
    if (r->dv_cmd == DV_IN) *data = 0;
    return VPI_SUCCESS;
  }
  if (r->dv_cmd == DV_OUT) {
    write_element(r, m, [&](u32 port, u8 v) { cga_out(m, port, v); });
    return VPI_SUCCESS;
  }
  u8 v;
  if (cga_in(m, r->dv_port, &v)) *data = v;
  _V_call_ppi(r->dv_vpistr, PPI_PORT_READ, reinterpret_cast<uintptr_t>(m), r->dv_port);
  return VPI_SUCCESS;
}

void _V_vmono_dirty(int reason, vm86* p) {
  if (vmono* m = record_of(p->mono_vptr)) _V_dsp_dirty_pass(reason, p, marks(m), mono_memory(p->mono_vptr, m));
}

void _V_vcga_dirty(int reason, vm86* p) {
  if (vmono* m = record_of(p->cga_vptr)) _V_dsp_dirty_pass(reason, p, marks(m), kCgaMemory);
}

u32 _V_virmonocur(vm86* p, u32 eax) { return set_cursor(p->mono_vptr, eax); }
u32 _V_vircgacur(vm86* p, u32 eax) { return set_cursor(p->cga_vptr, eax); }

dsp_marks _V_dsp_marks(const vpistruct* v) {
  if (!v || !v->v_vdev) return {};
  // The VGA's record is another type, so the flag has to be tested before the cast; size differs
  // with it.
  if (v->vpi_flags & VPIF_VGA) {
    auto* g = static_cast<vvga*>(v->v_vdev);
    return {&g->vmono_flags, &g->track_handle, &g->passes, g->minor, sizeof *g};
  }
  return marks(record_of(v));
}

int _V_dsp_exit_notice(devrequest* r, void* record, u32 minor) {
  // The host side is called first, while this exit has not yet shut down the display node's entry.
  _V_call_ppi(r->dv_vpistr, PPI_DSP_EXIT, reinterpret_cast<uintptr_t>(record));
  _V_vdsp_shutdown(r->dv_vm86p, minor);
  return VPI_SUCCESS;
}
