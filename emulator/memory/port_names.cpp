/*
 * Picks fixed device and register names for a port number and, for serial ports, for what was last
 * written to line control. emPortName tests the port ranges in turn and passes the interrupt
 * controllers, serial ports and VxlTP ports to helpers. The only state is one divisor bit per
 * serial port, which emPortNamesReset clears.
 */
#include "port_names.h"

namespace {

constexpr uint8_t kDivisorLatch = 0x80;
constexpr uint16_t kLineControl = 3;
bool divisor_bit[2];  // COM at 0x3f8 and at 0x2f8

PortName pic(uint16_t port) {
  switch (port) {
    case 0x20: return {"PIC", "MstrISRR"};
    case 0x21: return {"PIC", "MstrIMR "};
    case 0xa0: return {"PIC", "SlveISRR"};
    default: return {"PIC", "SlveIMR "};
  }
}

PortName com(uint16_t port, bool out, uint32_t value) {
  // Index 1 serves 0x2f8 to 0x2ff, index 0 the range at 0x3f8.
  bool& latch = divisor_bit[(port & 0xff00) == 0x200 ? 1 : 0];
  const uint16_t reg = port & 7;
  // Writing 0x83 to 0x3fb sets the bit, after which 0x3f8 reads as DivLow; writing 0x03 clears it
  // and 0x3f8 is Data again. Reads of line control leave the bit alone.
  if (out && reg == kLineControl) latch = (value & kDivisorLatch) != 0;
  static const char* const names[8] = {"Data    ", "IntEnabl", "IntIdent", "LineCtl ",
                                       "ModmCtl ", "LineStat", "ModmStat", "Scratch "};
  if (reg == 0 && latch) return {"COM", "DivLow  "};
  if (reg == 1 && latch) return {"COM", "DivHigh "};
  if (reg == 2 && out) return {"COM", "FifoCtl "};
  return {"COM", names[reg]};
}

PortName vxltp(uint16_t port, bool out) {
  switch (port) {
    case 0x600: return {"VxlTP", "Data    "};
    case 0x602: return {"VxlTP", out ? "Reserve " : "Msgsize "};
    case 0x604: return {"VxlTP", out ? "Invalid " : "Status  "};
    default: return {"VxlTP", out ? "Invalid " : "PeekData"};
  }
}

}  // namespace

PortName emPortName(uint16_t port, bool out, uint32_t value) {
  if (port == 0x20 || port == 0x21 || port == 0xa0 || port == 0xa1) return pic(port);
  if (port == 0x60) return {"KBD", "Data    "};
  if (port == 0x64) return {"KBD", out ? "Command " : "Status  "};
  if ((port >= 0x2f8 && port <= 0x2ff) || (port >= 0x3f8 && port <= 0x3ff)) return com(port, out, value);
  if (port >= 0x3bf && port <= 0x3df) return {"VGA", ""};
  static const char* const display[4] = {"Data      ", "Status    ", "Address   ", "Resolution"};
  if (port >= 0x500 && port <= 0x503) return {"VwDisp", display[port - 0x500]};
  if (port == 0x600 || port == 0x602 || port == 0x604 || port == 0x606) return vxltp(port, out);
  // Empty strings rather than null, since the trace prints both fields with %s.
  return {"", ""};
}

void emPortNamesReset() { divisor_bit[0] = divisor_bit[1] = false; }
