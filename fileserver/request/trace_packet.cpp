/*
 * Writes a packet to the log as text, in as much detail as the bits of dbgEnable ask for.
 * trace_packet copies the part of the header that exists, prints the summary from that copy, and
 * then adds header lines and either a dump or just the text count. Request code and direction
 * decide between the last two. The text itself is read from the packet in place, so its length is
 * first limited to the room behind the header.
 */
#include "trace_packet.h"

#include <cctype>
#include <cstring>

#include "monitor_services.h"
#include "qpx_log.h"
#include "qpx_names.h"
#include "vxllog.h"

namespace {

constexpr int DUMP_BYTES_PER_LINE = 16;
// Sixteen bytes at three columns each make 48, and two more separate them from the characters.
constexpr int DUMP_HEX_COLUMNS = 50;

// The buffer is used only for a direction without a word, so it must live as long as the returned
// pointer is in use.
const char *direction_word(int direction, char *buf, size_t size) {
  switch (direction) {
    case TRACE_RECEIVED: return "RECEIVED";
    case TRACE_TRANSMIT: return "TRANSMIT";
    case TRACE_RETRANSMIT: return "RE-TRANSMIT";
  }
  snprintf(buf, size, "%d?", direction);
  return buf;
}

// Whether the text part of the packet goes into the dump.
bool dump_wanted(uint8_t req, int direction) {
  bool received = direction == TRACE_RECEIVED;
  switch (req) {
    case REQ_READ_SEQ:
    case REQ_READ_RAN:
      return received || (dbgEnable & QPX_LOG_DUMP_RW);
    case REQ_WRITE_SEQ:
    case REQ_WRITE_RAN:
      return !received || (dbgEnable & QPX_LOG_DUMP_RW);
    case 23: case 30: case 62: case 64: case 65:
      return received || (dbgEnable & QPX_LOG_DUMP_SEARCH);
    case 28: case 100:
      return (dbgEnable & QPX_LOG_DUMP_SEARCH) != 0;
    case 27:
      return false;
  }
  return true;
}

void write_header_lines(const qpx_packet &p) {
  debug_printf("--> pre: select %s (%d), reset %s\n", select_name(p.select), p.select,
               p.reset ? "YES" : "NO");
  debug_printf("--> hdr: versNum %d, seq %d, req %d, res %d, xmitCode %s (%d), drvNum %d\n",
               p.versNum, p.seq, p.req, p.res, xmit_name(p.xmitCode), p.xmitCode, p.drvNum);
  debug_printf("--> hdr: mode %#x (%d), t_cnt %d, b_cnt %d, inode %d, date %d, time %d\n",
               p.mode, p.mode, p.t_cnt, p.b_cnt, p.inode, p.date, p.time);
  debug_printf("--> hdr: pid %d, fdsc %d, f_size %ld, offset %ld, pattern %#lx, attr %#x\n",
               p.pid, p.fdsc, static_cast<long>(static_cast<int32_t>(p.f_size)),
               static_cast<long>(static_cast<int32_t>(p.offset)),
               static_cast<unsigned long>(p.pattern), p.attr);
}

}  // namespace

void dump_text_line(const uint8_t *bytes, int count) {
  char line[DUMP_HEX_COLUMNS + DUMP_BYTES_PER_LINE + 1];
  if (count > DUMP_BYTES_PER_LINE) count = DUMP_BYTES_PER_LINE;
  if (count < 0) count = 0;
  int col = 0;
  // Four bytes hold two digits, a space and the terminator. The next pair or the padding
  // overwrites that terminator.
  for (int i = 0; i < count; i++) col += snprintf(line + col, 4, "%02x ", bytes[i]);
  memset(line + col, ' ', DUMP_HEX_COLUMNS - col);
  col = DUMP_HEX_COLUMNS;
  for (int i = 0; i < count; i++) {
    uint8_t c = bytes[i];
    // The test against 0x80 comes first, so high bytes become dots whatever the locale calls
    // printable.
    line[col++] = (c < 0x80 && isprint(c)) ? static_cast<char>(c) : '.';
  }
  line[col] = '\0';
  debug_printf("--> text: %s\n", line);
}

void trace_packet(const qpx_packet *packet, int direction) {
  if (!(dbgEnable & QPX_LOG_TRACE) || logFile == nullptr) return;
  // The packet may lie unaligned in guest memory, or run past its end: read a
  // copy of what is there. A packet outside guest memory is a host buffer.
  uint32_t room = guest_room(packet);
  if (room == 0) room = QPX_PACKET_MAX;
  // Fields that a cut header does not reach stay 0.
  qpx_packet p{};
  memcpy(&p, packet, room < sizeof p ? room : sizeof p);

  char other[16];
  debug_printf("SEQ %d %s: %s/%s (%d/%d)\n", p.seq, direction_word(direction, other, sizeof other),
               req_name(p.req), resp_name(p.res), p.req, p.res);
  if (direction == TRACE_RETRANSMIT) return;

  if (dbgEnable & QPX_LOG_HEADER) write_header_lines(p);

  if (dbgEnable & QPX_LOG_DUMP) {
    // Never dump past guest memory, nor past the largest packet of a host buffer.
    uint32_t count = p.t_cnt;
    // This test must come first, because the unsigned subtraction below would wrap for a room
    // smaller than the header. With four bytes behind the header, a t_cnt of 100 becomes 4.
    if (room < QPX_HDR_SIZE) count = 0;
    else if (count > room - QPX_HDR_SIZE) count = room - QPX_HDR_SIZE;

    if (dump_wanted(p.req, direction) && count > 0) {
      const uint8_t *text = qpx_text(packet);
      for (uint32_t at = 0; at < count; at += DUMP_BYTES_PER_LINE) {
        uint32_t n = count - at;
        dump_text_line(text + at, static_cast<int>(n < DUMP_BYTES_PER_LINE ? n : DUMP_BYTES_PER_LINE));
      }
    } else {
      // Prints the count the packet claims, not the limited one.
      debug_printf("--> text count: %d\n", p.t_cnt);
    }
  }
  fflush(logFile);
}
