#include "pm_patching.h"

uint32_t emPatchState;
