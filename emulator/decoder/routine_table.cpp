#include "routine_table.h"

#include "exceptions/int_routines.h"

// The slots of the routines built so far; the others stay empty.
EmRoutine emRoutineTable[EM_ROUTINE_SLOTS] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, emINT, emINTO,
};
static_assert(R_INT == 9 && R_INTO == 10, "the slots' places in the table");
EmRoutine emFpuRoutines[EM_FPU_ROUTINES];
