// The keyboard controller: the keyboard's and the controller's commands, the
// scan-code queue handed out one byte at a time, IRQ 1, the speaker bits of
// port 0x61, the A20 gate and the reset line.
#include <hk/kernel.h>

#include "core/kmem.h"
#include "handover/shutdown.h"
#include "kbd_ctrl.h"
#include "memory/guest_map.h"
#include "node_requests.h"
#include "vkbd_node.h"

// Emulates the keyboard controller between host scan codes and the guest's port accesses.
// _V_vkbdintr queues host bytes and raises IRQ 1; the guest's reads in _V_virkbd take them one at
// a time, with a pending command reply served ahead of the queue. Multi-byte commands are tracked
// by VKF_*_NEXT flags that decide what the next data write or read means. Port accesses run under
// the session's keyboard lock, which _V_vkbdintr expects already held, and the calls they cause to
// the host side wait until it is dropped.
u32 _V_vkbd_dbg_okcount;
u32 _V_vkbd_dbg_lastchars;
u32 _V_vkbd_dbg_dropcount;
u32 _V_vkbd_dbg_qfree_low = VKBD_QUEUESIZE;
u32 _V_vkbd_dbg_putelmfail;
u32 _V_vkbd_dbg_mask;

namespace {

constexpr int KBD_IRQ = 1;
constexpr u32 kOkWrap = 100000;
constexpr u32 kBiosKeyboardFlags = 0x417;  // bits 4-6: scroll, num and caps lock on
constexpr int PPI_LEDS = 0x20, PPI_SPEAKER = 0x21, PPI_SPEAKER_COUNT = 0x22;
constexpr u8 ACK = 0xfa;
constexpr u32 kBiosLedByte = 0x497;

bool enabled(const vkbd* k) { return !(k->command & KCMD_DISABLED); }

void raise_irq(vkbd* k) {
  SessionLock hold(k->session);
  // At most one interrupt is outstanding: further calls do nothing until lower_irq has run, which
  // is why readers lower the line before raising it for the next byte.
  if (k->flags & VKF_IRQ_RAISED) return;
  k->flags |= VKF_IRQ_RAISED | VKF_IN_SERVICE;
  _V_vmirq(k->irq, KBD_IRQ, 0);
}

void lower_irq(vkbd* k) {
  SessionLock hold(k->session);
  if (!(k->flags & VKF_IRQ_RAISED)) return;
  k->flags &= ~VKF_IRQ_RAISED;
  _V_vmirq(k->irq, KBD_IRQ, 1);
}

void wake_writer(vkbd* k) {
  if (!(k->flags & VKF_WRITER_WAITS) || (k->flags & VKF_NO_WAIT)) return;
  k->flags &= ~VKF_WRITER_WAITS;
  _V_vxlcv_wakeup(k->session->v_kbd_cv);
}

void reset_queue(vkbd* k) {
  _V_flush_byte_queue(&k->queue);
  k->status &= u8(~KST_OUTPUT_FULL);
  k->flags &= ~VKF_UNACKED;
  lower_irq(k);
}

void defaults(vkbd* k) {
  k->status |= KST_NOT_INHIBITED;
  k->command = 0x41;
}

// The output buffer shows the next queued byte, with IRQ 1 when the keyboard may interrupt.
void show_queued(vkbd* k) {
  if (!_V_byte_queue_count(&k->queue)) return;
  k->status |= KST_OUTPUT_FULL;
  // Until the guest has used the controller, the disabled bit does not hold back the interrupt.
  if (enabled(k) || !(k->flags & VKF_GUEST_USED)) raise_irq(k);
}

// With 0xe0 0x48 queued and the keyboard enabled, the first read gives 0xe0, leaves the
// output-full bit set and raises IRQ 1 again; the second gives 0x48, clears the bit and wakes a
// refused writer. On an empty queue the last byte is repeated.
u8 take_next(vkbd* k) {
  u8 b;
  lower_irq(k);
  if (_V_get_from_byte_queue(&k->queue, &b)) {
    k->output = b;
    k->flags |= VKF_UNACKED;
  }
  if (!_V_byte_queue_count(&k->queue)) {
    k->status &= u8(~KST_OUTPUT_FULL);
    wake_writer(k);
  } else if (enabled(k)) {
    raise_irq(k);
  }
  return k->output;
}

u8 read_data(vkbd* k) {
  if (!(k->flags & VKF_GUEST_USED)) return take_next(k);
  if (!(k->status & KST_OUTPUT_FULL)) return k->output;
  if (k->flags & VKF_REPLY) {
    k->output = k->reply;
    k->flags &= ~VKF_REPLY;
    k->status &= u8(~KST_OUTPUT_FULL);
    lower_irq(k);
    // Replies longer than one byte are chained here, each read loading the next. Identify gives
    // 0xfa, 0xab, 0x41 and reset gives 0xfa, 0xaa; scan codes show again only when the chain has
    // ended.
    if (k->flags & VKF_SELFTEST_NEXT) {
      k->flags &= ~VKF_SELFTEST_NEXT;
      _V_vkbd_reply(k, 0xaa, 1);
    } else if (k->flags & VKF_ID1_NEXT) {
      k->flags = (k->flags & ~VKF_ID1_NEXT) | VKF_ID2_NEXT;
      _V_vkbd_reply(k, k->id_bytes[0], 1);
    } else if (k->flags & VKF_ID2_NEXT) {
      k->flags &= ~VKF_ID2_NEXT;
      _V_vkbd_reply(k, k->id_bytes[1], 1);
    } else {
      show_queued(k);
    }
    return k->output;
  }
  // A scan code stays readable until it is acknowledged, for instance by an end of interrupt, bit
  // 7 of port 0x61 or command 0xae, so a guest that reads twice sees the same byte and loses none.
  if (k->flags & VKF_UNACKED) return k->output;
  return take_next(k);
}

// The BIOS keyboard byte at 0x497 acknowledges the LED command.
void patch_keyboard() {
  u8 b;
  if (_V_vpi_vmgetbyte(VXL_IMAGE_VIEW + kBiosLedByte, &b) == VPI_SUCCESS)
    _V_vpi_vmputbyte(VXL_IMAGE_VIEW + kBiosLedByte, u8(b | 0x10));
}

// Commands that break are acknowledged with 0xfa at the end; those that return have sent their own
// answer or, when unknown, none.
void keyboard_command(vkbd* k, u8 b) {
  switch (b) {
    case 0xed:
      k->flags |= VKF_PARAM_NEXT | VKF_LED_PARAM;
      patch_keyboard();
      break;
    case 0xee: _V_vkbd_reply(k, 0xee, 1); return;
    case 0xf0:
      reset_queue(k);
      k->flags |= VKF_PARAM_NEXT;
      break;
    case 0xf2:
      if (k->kbd_type != 1) k->flags |= VKF_ID1_NEXT;
      break;
    case 0xf3: k->flags |= VKF_PARAM_NEXT; break;
    case 0xf4:
      reset_queue(k);
      k->command &= u8(~KCMD_DISABLED);
      wake_writer(k);
      break;
    case 0xf5: k->command |= KCMD_DISABLED; break;
    case 0xf6: defaults(k); break;
    case 0xfe: _V_vkbd_reply(k, k->output, 1); return;
    case 0xff:
      // The order matters: reset_queue lowers IRQ 1, so it has to come before the acknowledgement
      // raises it again.
      reset_queue(k);
      defaults(k);
      k->flags |= VKF_SELFTEST_NEXT;
      break;
    default: return;
  }
  _V_vkbd_reply(k, ACK, 1);
}

// Answers the host-side code to tell once the lock is dropped, 0 none.
int write_data(vkbd* k, u8 b) {
  k->flags |= VKF_GUEST_USED;
  if (k->flags & VKF_CMD_BYTE_NEXT) {
    k->flags &= ~VKF_CMD_BYTE_NEXT;
    k->command = b;
    _V_handlecmd(k);
    return 0;
  }
  if (k->flags & VKF_PARAM_NEXT) {
    int tell = 0;
    if (k->flags & VKF_LED_PARAM) {
      // A repeated 0xed is taken as the command again: it gets no answer and the LED byte is still
      // awaited.
      if (b == 0xed) return 0;
      k->leds = b;
      tell = PPI_LEDS;
    }
    k->flags &= ~(VKF_PARAM_NEXT | VKF_LED_PARAM);
    _V_vkbd_reply(k, ACK, 1);
    return tell;
  }
  if (k->flags & VKF_OUTPORT_NEXT) {
    k->flags &= ~VKF_OUTPORT_NEXT;
    _V_vm86_gatea20(k->session, b & 0x2);
    return 0;
  }
  keyboard_command(k, b);
  return 0;
}

void controller_command(vkbd* k, u8 b) {
  switch (b) {
    case 0x20: _V_vkbd_reply(k, k->command, 0); break;
    case 0x60: k->flags |= VKF_CMD_BYTE_NEXT; break;
    case 0xaa: _V_vkbd_reply(k, 0x55, 0); break;
    case 0xab: _V_vkbd_reply(k, 0x00, 1); break;
    case 0xad:
      k->command |= KCMD_DISABLED;
      lower_irq(k);
      break;
    case 0xae:
      k->command &= u8(~KCMD_DISABLED);
      k->flags &= ~VKF_UNACKED;
      // A byte that arrived while the keyboard was disabled is in the output buffer without an
      // interrupt; it is announced now.
      if (k->status & KST_OUTPUT_FULL) raise_irq(k);
      break;
    case 0xc0: _V_vkbd_reply(k, k->input_port, 0); break;
    case 0xd0: _V_vkbd_reply(k, 0x00, 0); break;
    case 0xd1: k->flags |= VKF_OUTPORT_NEXT; break;
    case 0xe0: _V_vkbd_reply(k, 0x01, 0); break;
    case 0xfe: _V_vxlResetKey(k->session); break;
  }
}

u8 read_port62(vkbd* k) {
  u8 eqp = k->session->v_eqp_byte;
  // Bit 3 of port 0x61 chooses the half of v_eqp_byte: with 0x2d, a set bit gives 0x0d and a clear
  // one 0x02.
  u8 nibble = (k->port61 & 0x08) ? (eqp & 0x0f) : u8(eqp >> 4);
  k->port62 = u8(k->port62_high | nibble);
  return k->port62;
}

}  // namespace

vkbd* _V_getvkbd(vm86* p) {
  auto* k = static_cast<vkbd*>(_vddi_getmem(p, sizeof(vkbd), nullptr));
  if (!k) return nullptr;
  *k = vkbd{};
  k->status = 0x14;
  k->command = 0x41;
  k->input_port = 0xd0;
  k->id_bytes[0] = 0xab;
  k->id_bytes[1] = 0x41;
  k->session = p;
  // The LEDs as the BIOS left the lock keys.
  u8 bios;
  // Bits 4-6 move down to 0-2: a flags byte of 0x20, num lock on, gives leds 2.
  if (_V_vpi_vmgetbyte(VXL_IMAGE_VIEW + kBiosKeyboardFlags, &bios) == VPI_SUCCESS) k->leds = (bios >> 4) & 0x7;
  _V_init_byte_queue(&k->queue, k->buffer, VKBD_QUEUESIZE, 0);
  return k;
}

u32 _V_bytes_free(vkbd* k) {
  u32 n = VKBD_QUEUESIZE - 1 - _V_byte_queue_count(&k->queue);
  if (n < _V_vkbd_dbg_qfree_low) _V_vkbd_dbg_qfree_low = n;
  return n;
}

void _V_vkbdintr_print(const char* label, vkbd* k) {
  printk("_V_vkbdintr %d, %s %lx (dc=%d) queuefree=%d\n", int(_V_vkbd_dbg_okcount), label,
         static_cast<unsigned long>(_V_vkbd_dbg_lastchars), int(_V_vkbd_dbg_dropcount), int(_V_bytes_free(k)));
}

void _V_handlecmd(vkbd* k) { k->status = u8((k->status & ~KST_SYSTEM) | (k->command & KCMD_SYSTEM)); }

void _V_set_kb_sys_flag(vpistruct* v) {
  auto* k = static_cast<vkbd*>(v ? v->v_vdev : nullptr);
  if (!k) return;
  LockHold hold(k->session->vxl_v_vkbdlock, LockHold::kPlain);
  k->status |= KST_SYSTEM;
}

void _V_vkbd_reply(vkbd* k, u8 byte, int interrupt) {
  if ((k->command & KCMD_IRQ) && interrupt) raise_irq(k);
  // There is room for one reply, so a second one overwrites a first not yet read.
  k->reply = byte;
  k->flags |= VKF_REPLY;
  k->status |= KST_OUTPUT_FULL;
}

int _V_vkbdintr(vkbd* k, u8 byte) {
  if (k->flags & VKF_GOING) return 1;
  // The prefix is held back and reported as taken, so that it enters the queue together with its
  // key or not at all. With one free entry, 0xe0 0x48 is refused at the second byte and the prefix
  // is forgotten; a retry must send both.
  if (byte == 0xe0 && !k->prefix_e0) {
    k->prefix_e0 = 1;
    return 1;
  }
  u32 need = k->prefix_e0 ? 2 : 1;
  if (_V_bytes_free(k) < need) {
    k->prefix_e0 = 0;
    k->flags |= VKF_WRITER_WAITS;
    ++_V_vkbd_dbg_dropcount;
    if (_V_vkbd_dbg_mask) _V_vkbdintr_print("dropped", k);
    return 0;
  }
  if (k->prefix_e0 && !_V_put_onto_byte_queue(&k->queue, 0xe0)) ++_V_vkbd_dbg_putelmfail;
  k->prefix_e0 = 0;
  if (!_V_put_onto_byte_queue(&k->queue, byte)) ++_V_vkbd_dbg_putelmfail;
  if (++_V_vkbd_dbg_okcount >= kOkWrap) _V_vkbd_dbg_okcount = 0;
  _V_vkbd_dbg_lastchars = (_V_vkbd_dbg_lastchars << 8) | byte;
  if (_V_vkbd_dbg_mask) _V_vkbdintr_print("queued", k);
  show_queued(k);
  return 1;
}

u32 _V_eoi_kbd(v8259*, void* record, u32 code, u32) {
  auto* k = static_cast<vkbd*>(record);
  if (code != PIC_CB_EOI || !k) return 0;
  k->flags &= ~VKF_IN_SERVICE;
  // While the keyboard is disabled the byte stays unacknowledged; command 0xae releases it.
  if (enabled(k)) k->flags &= ~VKF_UNACKED;
  return 0;
}

int _V_virkbd(devrequest* r, void*) {
  vpistruct* v = r->dv_vpistr;
  auto* k = static_cast<vkbd*>(v ? v->v_vdev : nullptr);
  if (!k) return VPI_FAIL;
  if (r->dv_cmd == DV_EXIT) {
    // Set before the wake-up below, so that a writer trying again finds its bytes accepted and
    // discarded instead of a full queue.
    k->flags |= VKF_GOING;
    _V_call_ppi(v, 1, reinterpret_cast<uintptr_t>(v));
    _V_vkbd_vpiexit(r->dv_vm86p);
    _V_vxlcv_wakeup(k->session->v_kbd_cv);
    return VPI_SUCCESS;
  }
  u8* data = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  int tell = 0;
  u8 speaker = 0;
  {
    LockHold hold(k->session->vxl_v_vkbdlock, LockHold::kPlain);
    if (r->dv_cmd == DV_OUT) {
      u8 b = *data;
      switch (r->dv_port) {
        case 0x60: tell = write_data(k, b); break;
        case 0x61:
          if (b & 0x80) k->flags &= ~VKF_UNACKED;
          // The host side hears only of changes in the two speaker bits: 0x30 to 0x33 is told,
          // 0x33 to 0x13 is not.
          if ((b ^ k->port61) & 0x3) tell = PPI_SPEAKER;
          k->port61 = b;
          speaker = b;
          break;
        case 0x64:
          k->flags |= VKF_GUEST_USED;
          controller_command(k, b);
          break;
      }
    } else {
      switch (r->dv_port) {
        case 0x60: *data = read_data(k); break;
        case 0x61:
          // Bit 4 flips on every read, because programs can time short delays by waiting for it to
          // change.
          k->port61 ^= 0x10;
          *data = k->port61;
          break;
        case 0x62: *data = read_port62(k); break;
        case 0x64:
          k->flags |= VKF_GUEST_USED;
          *data = k->status;
          break;
        default: *data = 0xff;
      }
    }
  }
  if (tell) _V_call_ppi(v, tell, reinterpret_cast<uintptr_t>(k), speaker);
  return VPI_SUCCESS;
}

void _V_vkbd_speaker_count(vm86* p, u16 count) {
  vpistruct* v = p->vkbd_vptr;
  auto* k = static_cast<vkbd*>(v ? v->v_vdev : nullptr);
  if (!k) return;
  {
    LockHold hold(p->vxl_v_vkbdlock, LockHold::kPlain);
    k->speaker_count = count;
  }
  _V_call_ppi(v, PPI_SPEAKER_COUNT, reinterpret_cast<uintptr_t>(k), count);
}
