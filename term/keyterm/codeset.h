// The code sets: host characters typed on the terminal become characters of
// the guest's DOS code page.
#pragma once

#include <cstdint>

// Loads the host and DOS tables and selects host-to-DOS translation; a
// failure is a fatal message.
void kt_codeset_init();
// The DOS code of one host character.
uint8_t translate_key(uint8_t host);
// SIGTRAP: asks the keyboard node for the guest's code page and switches the
// tables when it changed. Runs between bytes, never inside a translation.
void kt_codepage_changed();
