#include "routine_table.h"

// No routine is built yet: every slot is empty.
EmRoutine emRoutineTable[EM_ROUTINE_SLOTS];
EmRoutine emFpuRoutines[EM_FPU_ROUTINES];
