// Diagnostic dumps of a session, its interrupt controllers and its timer
// through the module's debug printer, and the assertion routines.
#pragma once

#include "core/session.h"

void _V_dump_vm86(const vm86* vm86p);
void _V_dump_v8259(vm86* vm86p);
void _V_dump_v8253(const vm86* vm86p);
void _V_dump_all(vm86* vm86p);
// Logs the failed expression; 0.
int _V_assert(const char* expression, const char* file, int line);
void _V_assembly_assert();
// Copies source with its terminating zero; the address of the copied zero.
char* _V_string_copy(char* destination, const char* source);
