// The simulated host's stand-in for its serial lines: the host side that a
// session's virtual 8250 port is attached to. Each line listens on a Unix
// socket; the program connected there is what is plugged into the line.
//
//   guest to socket: each byte the port transmits, as it is;
//   socket to guest: records of two bytes {event, byte}, event 24-30 (a
//     received byte, transmitter empty, a byte with framing or parity error,
//     a byte after an overrun, break, modem status with the byte as MSR).
//
// The node "ttySN" (driver "serial", minor N) answers GETPPIFUNC with the
// line's record {0xfefeefef, handle, N}; the handle names the line's
// function in the host's registry of host-side drivers.
#pragma once

#include <string>
#include <vector>

namespace hk {

constexpr unsigned kSerialLines = 4;

// Listens on one socket per line (line N at sockets[N]) and registers the
// driver "serial" (kernel lock held); false when either fails.
bool serial_lines_register(const std::vector<std::string>& sockets);

}  // namespace hk
