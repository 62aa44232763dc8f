// Device-memory regions of a session. The expanded-memory board registers
// them; until it does, a session has none.
#include "devmem.h"

const vxl_devmem* _V_devmem_find(vm86*, u32) { return nullptr; }
