#include "routine_table.h"

#include "exceptions/int_routines.h"
#include "exceptions/iret.h"
#include "transfers/far_transfers.h"

// The slots of the routines built so far; the others stay empty.
EmRoutine emRoutineTable[EM_ROUTINE_SLOTS] = {
    nullptr, nullptr, nullptr, nullptr, emCALLF, nullptr, nullptr, nullptr,  // 0-7
    nullptr, emINT,   emINTO,  emIret,  emJMPF,  nullptr, nullptr, nullptr,  // 8-15
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 16-23
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 24-31
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 32-39
    nullptr, emRETF,                                                          // 40-41
};
static_assert(R_CALLF == 4 && R_INT == 9 && R_INTO == 10 && R_IRET == 11 && R_JMPF == 12 && R_RETF == 41,
              "the slots' places in the table");
EmRoutine emFpuRoutines[EM_FPU_ROUTINES];
