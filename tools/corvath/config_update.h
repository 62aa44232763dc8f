// Bringing every configuration of the user up to date.
#pragma once

#include "vexalconfig.h"

// Last version whose printer ports may name the old printer tokens.
constexpr int32_t CORVATH_OLD_PRINTER_VERSION = 490000;

// The printer rules of an old configuration: old tokens become custom devices,
// a Windows 9x session keeps no port, and a repeated "doslp" is dropped.
void move_old_printers(VexalConfig *config);

// Reads and writes back every configuration in list order, making each one's
// personal drive. 0, CORVATH_WRITE_FAILED, or the listing's code.
int update_configurations(const char *dos_root);
