// DoSocketCall: one call of the block, performed with host sockets.
#pragma once

#include "netbrio_abi.h"

// Performs the call in the block at guest address block_at and writes its
// result and Winsock error code back. False for a bogus block (count 0).
bool do_socket_call(uint32_t block_at);
