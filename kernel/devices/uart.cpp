// The 8250 register model: divisor latch and speed, the transmitter through
// the host side, received bytes and line events from it, the interrupt
// identification and the interrupt line behind OUT2.
#include <hk/kernel.h>

#include "core/kmem.h"
#include "core/locks.h"
#include "memory/image_view.h"
#include "node_requests.h"
#include "pic.h"
#include "uart.h"

const u32 _V_v8250_baseport[4] = {0x3f8, 0x2f8, 0, 0};
const u32 _V_v8250_irq[4] = {4, 3, 0, 0};
const u32 _V_v8250_numdev = 2;
const u8 _V_baudtable[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Divisors of the speed codes, 12 being 9600 baud. They must stay in falling order, because
// _V_set_baud compares with the midpoints between neighbours.
const u16 _V_divtable[16] = {32767, 2304, 1536, 1047, 857, 768, 576, 384, 192, 96, 64, 48, 24, 12, 6, 3};
u32 _V_com_dbg_dropped_chars;
u32 _V_com_dbg_dropped_port;

namespace {

enum : u8 {
  LCR_DLAB = 0x80,
  MCR_OUT2 = 0x08,
  LSR_DATA = 0x01,
  // Overrun, parity, framing and break, bits 1 to 4.
  LSR_ERRORS = 0x1e,
  // Holding register empty and transmitter empty; the model sets and clears the two together.
  LSR_THRE = 0x60,
  IER_DATA = 0x01,
  IER_THRE = 0x02,
  IER_LINE = 0x04,
  IER_MODEM = 0x08,
};
// Values as the guest reads them from register 2; a set bit 0 means that nothing is pending.
enum : u8 { IID_MODEM = 0, IID_NONE = 1, IID_THRE = 2, IID_DATA = 4, IID_LINE = 6 };

constexpr u32 kBiosComWords = 0x400, kBiosEquipment = 0x410;

int call(const v8250* u, int code, unsigned long a1 = 0, unsigned long a2 = 0) {
  return _V_call_ppi(u->vpi, code, a1, a2);
}

bool has_function(const v8250* u) { return u->vpi->ppi_magic == PPI_MAGIC && u->vpi->ppi_func; }

// Called after a change to the registers or pending causes, so that the interrupt line follows
// them.
void update(v8250* u) { _V_irqMgmnt(u, _V_v8250_irq[u->com]); }

void thre_pending_if_enabled(v8250* u) {
  if (u->ier & IER_THRE) u->flags |= V8250_THRE_PENDING;
}

void transmit(v8250* u, u8 byte) {
  // Busy, or no host side at all, leaves the transmitter full; V8250_EV_TX_EMPTY makes it empty
  // again. Otherwise the byte is gone at once and the next one may follow.
  if (!has_function(u) || call(u, PPI8250_SEND, 0, byte) == PPI8250_BUSY) {
    u->lsr &= u8(~LSR_THRE);
    u->flags &= ~V8250_THRE_PENDING;
  } else {
    u->lsr |= LSR_THRE;
    thre_pending_if_enabled(u);
  }
  update(u);
}

// Before DLAB goes on the host side may still be sending what it queued.
void wait_for_queue(v8250* u, unsigned long* flags) {
  u32 count = _V_byte_queue_count(&u->bytes);
  // Each pass drops the session lock to let the queue be emptied and stops when the count no
  // longer moves: 5, 3, 3 ends with 3 bytes left. The lock is held again on return, but the
  // session may have changed meanwhile.
  while (count) {
    _vddi_unlock_unispl(u->owner, *flags);
    _vddi_lock_unispl(u->owner, flags);
    u32 now = _V_byte_queue_count(&u->bytes);
    if (now == count) break;
    count = now;
  }
}

void write_register(v8250* u, u32 reg, u8 value, unsigned long* flags) {
  switch (reg) {
    case 0:
      if (u->lcr & LCR_DLAB) {
        u->dll = value;
        // Each half of the divisor sets the speed anew, so the host side may see a passing speed
        // between the two writes.
        _V_set_baud(u);
      } else {
        transmit(u, value);
      }
      break;
    case 1:
      if (u->lcr & LCR_DLAB) {
        u->dlm = value;
        _V_set_baud(u);
        break;
      }
      u->ier = value;
      // Enabling this interrupt while the holding register is already empty counts as a cause, so
      // a guest that waits for it to start sending is not left waiting.
      if ((value & IER_THRE) && (u->lsr & 0x20)) u->flags |= V8250_THRE_PENDING;
      update(u);
      break;
    case 3:
      // Only the change from off to on waits. It comes before the host side hears of the new
      // value.
      if ((value & LCR_DLAB) && !(u->lcr & LCR_DLAB)) wait_for_queue(u, flags);
      call(u, PPI8250_LCR, 0, value);
      u->lcr = value;
      break;
    case 4:
      call(u, PPI8250_MCR, 0, value);
      u->mcr = value;
      update(u);
      break;
    case 7:
      if (value) call(u, PPI8250_SCRATCH, 0, value);
      break;
    default: break;  // 2, 5, 6
  }
}

// A data read asks the host side for its next event once the lock was dropped and taken again.
u8 read_register(v8250* u, u32 reg, unsigned long* flags) {
  u8 value = 0;
  switch (reg) {
    case 0:
      if (u->lcr & LCR_DLAB) return u->dll;
      // Saved before the lock is dropped, since an event in that gap or the fetch below may put a
      // new byte in rbr.
      value = u->rbr;
      u->lsr &= u8(~LSR_DATA);
      update(u);
      _vddi_unlock_unispl(u->owner, *flags);
      _vddi_lock_unispl(u->owner, flags);
      if (has_function(u)) {
        int next = call(u, PPI8250_FETCH);
        // Event code in bits 8 to 15, its byte in bits 0 to 7, and 0 for nothing. The locked
        // variant is needed because the lock is already held here.
        if (next) _V_vpi8250_locked(u, (next >> 8) & 0xff, u8(next));
      }
      return value;
    case 1: return (u->lcr & LCR_DLAB) ? u->dlm : u->ier;
    case 2:
      value = _V_getIntId(u);
      u->iir = value;
      // Reading the identification settles the transmitter cause only if that was the one
      // reported; behind a higher cause it stays pending.
      if (value == IID_THRE) u->flags &= ~V8250_THRE_PENDING;
      update(u);
      return value;
    case 3: return u->lcr;
    case 4: return u->mcr;
    case 5:
      value = u->lsr;
      // The errors are cleared by the read, while the data and transmitter bits stay.
      u->lsr &= u8(~LSR_ERRORS);
      update(u);
      return value;
    case 6:
      value = u->msr;
      // Bits 0 to 3 say what changed since the last read, so the read clears them and keeps the
      // line states.
      u->msr &= 0xf0;
      update(u);
      return value;
    default: return 0;
  }
}

}  // namespace

// Gives an idle port: 8 data bits, no parity, divisor 48 and an empty transmitter. It returns null
// if any of the three blocks is refused. The caller still has to set vpi and irq before a register
// is used.
v8250* _V_getv8250(vm86* p, u32 com) {
  auto* u = static_cast<v8250*>(_vddi_getmem(p, sizeof(v8250), nullptr));
  auto* words = static_cast<u16*>(_vddi_getmem(p, V8250_QWORDS * sizeof(u16), nullptr));
  auto* bytes = static_cast<u8*>(_vddi_getmem(p, V8250_QBYTES, nullptr));
  if (!u || !words || !bytes) return nullptr;
  *u = v8250{};
  u->rbr = 0xff;
  u->dll = 0x30;
  u->iir = IID_NONE;
  u->lcr = 3;
  u->lsr = 0x60;
  u->com = com;
  u->flags = 0x20;
  u->owner = p;
  u->word_buffer = words;
  u->byte_buffer = bytes;
  _V_init_word_queue(&u->words, words, V8250_QWORDS, 0);
  _V_init_byte_queue(&u->bytes, bytes, V8250_QBYTES, 0);
  return u;
}

// Picks the code whose divisor is nearest by searching from the fast end for the first midpoint
// above the divisor. For 12 the midpoint 9 is too low and 18 is above, so the code is 13. Divisors
// from 17535 up find none and give code 0.
u8 _V_set_baud(v8250* u) {
  u32 divisor = u32(u->dlm) * 256 + u->dll;
  u8 code = 0;
  for (int c = 14; c >= 1; --c)
    if ((u32(_V_divtable[c]) + _V_divtable[c - 1]) / 2 > divisor) {
      code = _V_baudtable[c];
      break;
    }
  call(u, PPI8250_SPEED, 0, code);
  return code;
}

// The order of the tests is the priority: line errors, data, transmitter, modem. A cause counts
// only if its enable bit is set.
u8 _V_getIntId(const v8250* u) {
  if ((u->lsr & LSR_ERRORS) && (u->ier & IER_LINE)) return IID_LINE;
  if ((u->lsr & LSR_DATA) && (u->ier & IER_DATA)) return IID_DATA;
  if ((u->flags & V8250_THRE_PENDING) && (u->ier & IER_THRE)) return IID_THRE;
  if (!(u->msr & 0x0f)) return IID_NONE;
  return (u->ier & IER_MODEM) ? IID_MODEM : IID_NONE;
}

// Compares the current cause with the one in iir and moves the line to match. If data (4) gives
// way to a pending transmitter cause (2), the line is lowered and raised again at once. Without
// OUT2 the line stays down whatever is pending.
void _V_irqMgmnt(v8250* u, u32 irq) {
  u8 id = _V_getIntId(u);
  bool wanted = (u->mcr & MCR_OUT2) && id != IID_NONE;
  // A new cause while the line is up gives a new edge.
  if ((u->flags & V8250_IRQ_RAISED) && id != u->iir) {
    _V_vmirq(u->irq, int(irq), 1);
    u->flags &= ~V8250_IRQ_RAISED;
  }
  if (wanted && !(u->flags & V8250_IRQ_RAISED)) {
    _V_vmirq(u->irq, int(irq), 0);
    u->flags |= V8250_IRQ_RAISED;
  } else if (!wanted && (u->flags & V8250_IRQ_RAISED)) {
    _V_vmirq(u->irq, int(irq), 1);
    u->flags &= ~V8250_IRQ_RAISED;
  }
  // Kept for the next comparison; without it a change of cause would go unnoticed.
  u->iir = id;
}

// The caller holds the session lock. An unknown event returns 0 and changes nothing.
int _V_vpi8250_locked(v8250* u, int event, u8 byte) {
  switch (event) {
    case V8250_EV_BYTE: u->lsr |= 0x01; break;
    case V8250_EV_TX_EMPTY:
      u->lsr |= LSR_THRE;
      thre_pending_if_enabled(u);
      break;
    // An error arrives together with a byte, so 0x09 is the framing bit plus the data bit.
    case V8250_EV_FRAMING: u->lsr |= 0x09; break;
    case V8250_EV_PARITY: u->lsr |= 0x05; break;
    case V8250_EV_OVERRUN:
      u->lsr |= 0x03;
      ++_V_com_dbg_dropped_chars;
      _V_com_dbg_dropped_port = _V_v8250_baseport[u->com];
      break;
    case V8250_EV_BREAK: u->lsr |= 0x11; break;
    // Change bits the guest has not read yet are kept: 0xb1 on top of 0x02 gives 0xb3.
    case V8250_EV_MODEM: u->msr = u8(byte | (u->msr & 0x0f)); break;
    default: return 0;
  }
  // The two excluded events bring no received byte and must not overwrite one that is waiting.
  if (event != V8250_EV_TX_EMPTY && event != V8250_EV_MODEM) u->rbr = byte;
  update(u);
  return 1;
}

int _V_vpi8250(v8250* u, int event, u8 byte) {
  if (!u) return 0;
  // For callers outside the lock; code that already holds it uses _V_vpi8250_locked.
  SessionLock hold(u->owner);
  return _V_vpi8250_locked(u, event, byte);
}

int _V_v8250_connect(v8250* u) {
  if (!has_function(u) || !call(u, PPI8250_CONNECT, reinterpret_cast<uintptr_t>(u->vpi))) return 0;
  u->vpi->vpi_flags |= VPIF_CONNECTED;
  return 1;
}

int _V_v8250_disconnect(v8250* u) {
  vpistruct* v = u->vpi;
  if (!has_function(u)) return ENOENT;
  // A refusal leaves the function and the connected flag as they were, so the port goes on
  // working.
  if (!call(u, PPI8250_DISCONNECT, reinterpret_cast<uintptr_t>(v))) return EBUSY;
  v->ppi_func = nullptr;
  v->vpi_flags &= ~VPIF_CONNECTED;
  return 0;
}

int _V_vir8250(devrequest* r, void*) {
  vpistruct* v = r->dv_vpistr;
  auto* u = static_cast<v8250*>(v ? v->v_vdev : nullptr);
  if (!u) return VPI_FAIL;
  if (r->dv_cmd == DV_EXIT) {
    SessionLock hold(u->owner);
    _V_v8250_disconnect(u);
    return VPI_SUCCESS;
  }
  unsigned long flags;
  _vddi_lock_unispl(u->owner, &flags);
  // The connection is made at the first port access. A port without a host side skips this and
  // still has its registers.
  if (!(v->vpi_flags & VPIF_CONNECTED) && has_function(u) && !_V_v8250_connect(u)) {
    _vddi_unlock_unispl(u->owner, flags);
    return VPI_FAIL;
  }
  auto* data = reinterpret_cast<u8*>(uintptr_t(r->dv_ioaddr));
  // The mask gives the register number 0 to 7 and relies on V8250_PORTS being a power of two.
  u32 reg = (r->dv_port - _V_v8250_baseport[u->com]) & (V8250_PORTS - 1);
  if (r->dv_cmd == DV_OUT)
    write_register(u, reg, *data, &flags);
  else
    *data = read_register(u, reg, &flags);
  _vddi_unlock_unispl(u->owner, flags);
  return VPI_SUCCESS;
}

int _V_patch8250(u32 base) {
  u32 word;
  if (base == 0x3f8)
    word = kBiosComWords;
  else if (base == 0x2f8)
    word = kBiosComWords + 2;
  else
    return 0;
  u16 equipment;
  if (_V_vpi_vmgetword(VXL_IMAGE_VIEW + kBiosEquipment, &equipment) != VPI_SUCCESS) return ESRCH;
  // Bits 9 to 11 of the equipment word count the serial ports. 0x0200 says one port and becomes
  // 0x0400, two. The mask keeps the count in its three bits, so 7 wraps to 0.
  u16 ports = u16(((equipment >> 9) + 1) & 0x7);
  equipment = u16((equipment & ~0x0e00) | (ports << 9));
  if (_V_vpi_vmputword(VXL_IMAGE_VIEW + word, u16(base)) != VPI_SUCCESS ||
      _V_vpi_vmputword(VXL_IMAGE_VIEW + kBiosEquipment, equipment) != VPI_SUCCESS)
    return ESRCH;
  return 0;
}
