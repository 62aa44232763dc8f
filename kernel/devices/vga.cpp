// The VGA adapter's register model. Every byte written marks the whole video
// memory as written; the record is what the display reader draws from.
#include <hk/kernel.h>

#include "core/kmem.h"
#include "core/sync.h"
#include "node_requests.h"
#include "v86/iobmap.h"
#include "vdsp_node.h"
#include "vdsp_tracking.h"
#include "vga.h"

namespace {

// Colour i: bits 0-2 blue, green, red at 2/3 intensity, bits 3-5 the same at 1/3.
constexpr u8 component(u32 i, u32 bit) { return u8(((i >> bit) & 1) * 0x2a + ((i >> (bit + 3)) & 1) * 0x15); }

// Entries are red, green, blue. Colour 20 is binary 010100: bit 2 gives red 0x2a, bit 4 gives
// green 0x15 and blue stays 0.
constexpr dac_palette make_palette() {
  dac_palette t{};
  for (u32 i = 0; i < 64; ++i) {
    t.rgb[i][0] = component(i, 2);
    t.rgb[i][1] = component(i, 1);
    t.rgb[i][2] = component(i, 0);
  }
  return t;
}
// Sequencer registers 1 to 4; register 0 has its own field, so the array index is the register
// number less one.
constexpr u8 kSeq[4] = {0x00, 0x03, 0x00, 0x02};
constexpr u8 kCrtc[25] = {0x5f, 0x4f, 0x50, 0x82, 0x55, 0x81, 0xbf, 0x1f, 0x00, 0x4f, 0x0d, 0x0e, 0x00,
                          0x00, 0x00, 0x82, 0x9c, 0x0e, 0x8f, 0x28, 0x1f, 0x96, 0xb9, 0xa3, 0xff};
constexpr u8 kAttr[20] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39,
                          0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x08, 0x00, 0x0f, 0x08};
constexpr u8 kGc[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0e, 0x00, 0xff};
constexpr u32 kAttrRegs = 20, kCrtcRegs = 25, kGcRegs = 9;
// Bit 5 of the index is kept for reading back but selects nothing: 0x34 reads as 0x34 and selects
// register 0x14, which is past the 20 kept here.
constexpr u8 kAttrIndexBits = 0x1f, kAttrKeptBits = 0x3f;
// 16 pages from 0xb0000 reach 0xbffff and so cover the mono text at 0xb0000 and the colour text at
// 0xb8000. The offset 0x10000 is the distance from 0xa0000.
constexpr dsp_memory kVgaMemory = {0xb0000, 16, 0x10000};

vvga* record_of(const vpistruct* v) { return v ? static_cast<vvga*>(v->v_vdev) : nullptr; }
// The pointers lead into the record itself, so the tracking code changes what the display reader
// gets.
dsp_marks marks(vvga* g) { return {&g->vmono_flags, &g->track_handle, &g->passes, g->minor, sizeof *g}; }

// The CRTC pair (0x3d4/0x3d5, status 0x3da) when the miscellaneous output
// selects colour, else the mono one (0x3b4/0x3b5, 0x3ba).
u32 crtc_base(const vvga* g) { return g->misc_output & 0x1 ? 0x3d0 : 0x3b0; }
bool crtc_port(u32 port) { return (port & 0xff0) == 0x3b0 || (port & 0xff0) == 0x3d0; }

// Index and data share one port: the first write selects a register, the second fills it, and a
// status read makes the next write an index again.
void attr_write(vvga* g, u8 value) {
  if (!g->vvga_attr_flipflop) {
    g->attr_index = value & kAttrKeptBits;
  } else {
    u8 index = g->attr_index & kAttrIndexBits;
    if (index < kAttrRegs) g->attr[index] = value;
  }
  g->vvga_attr_flipflop ^= 1;
}

// A counter the guest never reset counts from red.
u8& dac_entry(vvga* g, u8* index) {
  if (g->dac_component > 2) g->dac_component = 0;
  // The reference is taken before the counters move. After index 5, three accesses reach red,
  // green and blue of entry 5, and the fourth reaches red of entry 6.
  u8& c = g->dac[*index][g->dac_component];
  if (++g->dac_component == 3) {
    g->dac_component = 0;
    ++*index;
  }
  return c;
}

// Register 6 decides graphics mode: a text display cannot show one, so a
// tracked machine stops unless its reader asked to keep it running.
void gc_write(vm86* p, vvga* g, u8 value) {
  if (g->gc_index >= kGcRegs) return;
  if (g->gc_index != 6) {
    g->gc[g->gc_index] = value;
    return;
  }
  g->gc6_previous = g->gc[6];
  g->gc[6] = value;
  // Graphics needs bit 0 set and a memory map (bits 2-3) of 0 or 1: 0x05 is graphics with map 1,
  // while 0x0e has bit 0 clear and 0x0f has map 3.
  bool graphics = (value & 0x1) && ((value >> 2) & 0x3) <= 1;
  if (!graphics) {
    g->vmono_flags &= ~VMONO_GRAPHICS;
    return;
  }
  g->vmono_flags |= VMONO_GRAPHICS;
  if ((p->vm86_flags & (VM86F_DSP_TRACKED | VM86F_KEEP_RUNNING)) == VM86F_DSP_TRACKED) _V_vm86_suspend(p);
}

// One byte written; answers the record's bits it changes.
u32 vga_out(vm86* p, vvga* g, u32 port, u8 value) {
  // The pages are marked even when the write is ignored below.
  u32 bits = VMONO_PAGES;
  if (crtc_port(port)) {
    // Only the pair that the miscellaneous output selects answers; writes to the other change no
    // register.
    if ((port & 0xff0) != crtc_base(g)) return bits;
    switch (port & 0xf) {
      case 0x4: g->crtc_index = value; break;
      case 0x5:
        if (g->crtc_index >= kCrtcRegs) break;
        // Bit 7 of register 0x17 cannot be cleared by the guest: 0x23 is stored as 0xa3.
        g->crtc[g->crtc_index] = g->crtc_index == 0x17 ? u8(value | 0x80) : value;
        // Registers 14 and 15 hold the cursor's position, high byte first.
        if (g->crtc_index == 14 || g->crtc_index == 15) bits |= VMONO_CURSOR_DIRTY;
        break;
      case 0xa: g->feature_control = value; break;
    }
    return bits;
  }
  switch (port) {
    case 0x3c0:
    case 0x3c1: attr_write(g, value); break;
    case 0x3c2: g->misc_output = value; break;
    case 0x3c3: g->reg_3c3 = value; break;
    case 0x3c4: g->seq_index = value; break;
    case 0x3c5:
      if (g->seq_index >= 1 && g->seq_index <= 4) g->seq[g->seq_index - 1] = value;
      break;
    case 0x3c7:
      g->dac_read_index = value;
      g->dac_component = 0;
      // Port 0x3c7 reads this back: 0 after a read index was set, 3 after a write index.
      g->dac_state = 0;
      break;
    case 0x3c8:
      g->dac_write_index = value;
      g->dac_component = 0;
      g->dac_state = 3;
      break;
    case 0x3c9: dac_entry(g, &g->dac_write_index) = value; break;
    case 0x3ce: g->gc_index = value; break;
    case 0x3cf: gc_write(p, g, value); break;
  }
  return bits;
}

u8 vga_in(vvga* g, u32 port) {
  if (crtc_port(port)) {
    if ((port & 0xff0) != crtc_base(g)) return 0;
    switch (port & 0xf) {
      case 0x4: return g->crtc_index;
      case 0x5: return g->crtc_index < kCrtcRegs ? g->crtc[g->crtc_index] : 0;
      case 0xa:
        // Bits 0 and 3 flip with each read, so a guest that loops until a retrace starts or ends
        // gets out after a read or two.
        g->input_status1 ^= 0x09;
        g->vvga_attr_flipflop = 0;
        return g->input_status1;
    }
    return 0;
  }
  u8 attr = g->attr_index & kAttrIndexBits;
  switch (port) {
    case 0x3c0: return g->attr_index;
    case 0x3c1: return attr < kAttrRegs ? g->attr[attr] : 0;
    case 0x3c2: return g->input_status0;
    case 0x3c3: return g->reg_3c3;
    case 0x3c4: return g->seq_index;
    case 0x3c5:
      if (g->seq_index == 0) return g->seq0;
      return g->seq_index <= 4 ? g->seq[g->seq_index - 1] : 0;
    case 0x3c7: return g->dac_state;
    case 0x3c8: return g->dac_write_index;
    // Reading has a side effect: it moves the component counter that writes to 0x3c9 use too.
    case 0x3c9: return dac_entry(g, &g->dac_read_index);
    case 0x3ca: return g->feature_control;
    case 0x3cc: return g->misc_output;
    case 0x3ce: return g->gc_index;
    case 0x3cf: return g->gc_index < kGcRegs ? g->gc[g->gc_index] : 0;
  }
  return 0;
}

}  // namespace

const dac_palette _V_DAC_Color_64_Table = make_palette();

// The handles are null here; register_ranges puts the session's handle into its copies.
const devfunc _V_vvga_dfunc[3] = {{0x3b4, 0x3ba, nullptr}, {0x3c0, 0x3cf, nullptr}, {0x3d4, 0x3da, nullptr}};

vvga* _V_getvvga(vm86* p) {
  auto* g = static_cast<vvga*>(_vddi_getmem(p, sizeof(vvga), nullptr));
  if (!g) return nullptr;
  *g = vvga{};
  g->session = p;
  // Bit 0 is set, so the machine starts with the colour ports at 0x3d4 active.
  g->misc_output = 0x67;
  for (u32 i = 0; i < 4; ++i) g->seq[i] = kSeq[i];
  g->seq_index = 4;
  g->crtc_index = 0x18;
  for (u32 i = 0; i < kCrtcRegs; ++i) g->crtc[i] = kCrtc[i];
  for (u32 i = 0; i < kAttrRegs; ++i) g->attr[i] = kAttr[i];
  g->attr_index = 0x34;
  for (u32 i = 0; i < kGcRegs; ++i) g->gc[i] = kGc[i];
  g->gc_index = 8;
  g->gc6_previous = 0x0e;
  g->dac_write_index = 0x40;
  // Out of range on purpose for dac_entry, which then starts from red.
  g->dac_component = 0x40;
  // Entries from 64 up stay black, as the record was zeroed above.
  for (u32 i = 0; i < 64; ++i)
    for (u32 c = 0; c < 3; ++c) g->dac[i][c] = _V_DAC_Color_64_Table.rgb[i][c];
  g->dac_table = g->dac;
  return g;
}

int _V_virvga(devrequest* r, void*) {
  vvga* g = record_of(r->dv_vpistr);
  u8* data = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  if (r->dv_cmd == DV_EXIT) return g ? _V_dsp_exit_notice(r, g, g->minor) : VPI_SUCCESS;
  // An adapter without a record swallows writes and reads as 0, so the guest goes on.
  if (!g) {
    if (r->dv_cmd == DV_IN) *data = 0;
    return VPI_SUCCESS;
  }
  if (r->dv_cmd == DV_OUT) {
    u32 bytes = r->dv_size == 4 ? 4 : r->dv_size == 2 ? 2 : 1;
    u32 bits = 0;
    // A wide write goes to consecutive ports: the word 0x070e at 0x3d4 selects register 14 and
    // stores 0x07 in it. The reader is told once, after the last byte.
    for (u32 i = 0; i < bytes; ++i) {
      bits |= vga_out(r->dv_vm86p, g, r->dv_port + i, data[i]);
      _V_call_ppi(r->dv_vpistr, PPI_PORT_WRITE, reinterpret_cast<uintptr_t>(g), r->dv_port + i, data[i]);
    }
    _V_dsp_changed(g->session, marks(g), bits);
    return VPI_SUCCESS;
  }
  // The host side is called before the register is read and its answer is not used; the guest gets
  // the record's value.
  _V_call_ppi(r->dv_vpistr, PPI_PORT_READ, reinterpret_cast<uintptr_t>(g), r->dv_port);
  *data = vga_in(g, r->dv_port);
  return VPI_SUCCESS;
}

void _V_vvga_dirty(int reason, vm86* p) {
  if (vvga* g = record_of(p->vga_vptr)) _V_dsp_dirty_pass(reason, p, marks(g), kVgaMemory);
}

// Sets the cursor without port writes: for eax 0x07d0 register 14 becomes 0x07 and register 15
// becomes 0xd0. Higher bits are dropped.
u32 _V_virvgacur(vm86* p, u32 eax) {
  vvga* g = record_of(p->vga_vptr);
  if (!g) return 0;
  g->crtc[14] = u8(eax >> 8);
  g->crtc[15] = u8(eax);
  _V_dsp_changed(p, marks(g), VMONO_CURSOR_DIRTY);
  return u32(_V_call_ppi(p->vga_vptr, PPI_CURSOR, reinterpret_cast<uintptr_t>(g)));
}

// The flip-flop reset of a status read without the rest of vga_in: input_status1 does not change.
void _V_vga_status_read(vm86* p) {
  if (vvga* g = record_of(p->vga_vptr)) g->vvga_attr_flipflop = 0;
}

// Stops at the first range that fails and answers its error; ranges already handled keep the
// action.
int _V_vega_ports(int action) {
  for (const devfunc& range : _V_vvga_dfunc)
    if (int err = _V_vmiobmap(range.df_loport, range.df_hiport, action)) return err;
  return 0;
}
