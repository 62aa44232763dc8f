// The emulator's notices to the session monitor over the packet ports: a
// restart (SWT_TRYBOOT, 24 bytes) or the end of the session (SWT_EXIT, 32
// bytes, exit code 0). Neither returns: the monitor acts on the notice and
// the machine waits until it does. A notice the packet device refuses
// (nobody reads, or the length was not taken) ends the machine instead.
#pragma once

#include <stdint.h>

constexpr uint16_t EM_PACKET_DATA = 0x600, EM_PACKET_SEND = 0x601, EM_PACKET_SIZE = 0x602;
constexpr uint16_t EM_PACKET_STATUS = 0x604;
constexpr uint8_t EM_PACKET_REFUSED = 0x80;
constexpr uint16_t SWT_EXIT = 1, SWT_TRYBOOT = 2;
constexpr uint16_t EM_NOTICE_EXIT_BYTES = 32, EM_NOTICE_TRYBOOT_BYTES = 24;

[[noreturn]] void emSendServerTryBoot();
[[noreturn]] void emSendServerQuit();
