#include "descriptor_tables.h"

void InitGDTLDT(uint32_t) {}
