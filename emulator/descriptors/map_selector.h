// The host form of a segment register: the guest's descriptor with its
// privilege compressed to host level 2 or 3, its reach capped below the
// memory image, descriptor tables write-protected, and the selector moved to
// its proxy where the guest's own index cannot be used on the host.
#pragma once

#include <stdint.h>

// Builds and installs segment register segreg's host form from its cache;
// mode 1 when the register is written back to the guest frame (the
// emulator's reserved LDT selectors are not proxied then). 0 when the host
// holds it (emShadowSel takes the host selector), -1 when it cannot be mapped.
int MapSelector(int segreg, int mode);
