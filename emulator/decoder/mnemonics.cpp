/*
 * Expands both name lists into one string table, in enum order.
 */
#include "mnemonics.h"

const char* const emMnemonics[EM_MNEMONIC_COUNT] = {
#define EM_MNEMONIC_TEXT(id, text) text,
    EM_INTEGER_MNEMONICS(EM_MNEMONIC_TEXT) EM_FPU_MNEMONICS(EM_MNEMONIC_TEXT)
#undef EM_MNEMONIC_TEXT
};
