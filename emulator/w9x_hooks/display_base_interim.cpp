// Until the Windows 95/98 hooks are built: no display memory tracked, nothing sent.
#include "display_base.h"

void SetDspVirtBase(uint32_t) {}
