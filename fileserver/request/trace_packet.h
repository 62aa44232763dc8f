// Packet trace: every redirector packet received or sent, in the monitor's log.
#pragma once

#include "qpx_packet.h"

enum : int { TRACE_RECEIVED = 0, TRACE_TRANSMIT = 1, TRACE_RETRANSMIT = 2 };

// Writes the summary line, the header lines (log mask 0x20000) and the text
// dump (0x4) of the packet, when mask bit 0x2 is set and the log is open.
void trace_packet(const qpx_packet *packet, int direction);
// One dump line of up to 16 bytes.
void dump_text_line(const uint8_t *bytes, int count);
