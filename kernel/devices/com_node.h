// The COM nodes (minors 0 and 1 of the "Vexal" device): the attach of a
// serial port to a session, the host side lent out and taken back, and the
// port's description.
#pragma once

#include <hk/types.h>

enum : unsigned {
  VIOC_DISCONNECT = 0x4d02,
  VIOC_RECONNECT = 0x4d03,
};

// DEVINFO's result value: the port's state as the caller's session has it.
enum : s32 {
  COM_CONNECTED = 10,
  COM_NOT_CONNECTED = 11,
  COM_NO_HOST_SIDE = 12,
  COM_NO_DESCRIPTOR = 13,
  COM_NO_DEVICE = 14,
  COM_NO_SESSION = 15,
};

// DINIT's flags word: connect the host side at once.
constexpr u32 DINIT_CONNECT_NOW = 0x1;

int _V_v8250open(unsigned minor);
int _V_v8250ioctl(unsigned minor, unsigned command, unsigned long argument, s32* result);
