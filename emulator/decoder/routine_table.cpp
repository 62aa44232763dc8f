#include "routine_table.h"

#include "exceptions/int_routines.h"
#include "exceptions/iret.h"
#include "moves/data_moves.h"
#include "moves/flag_instructions.h"
#include "moves/segment_moves.h"
#include "services/service_table.h"
#include "transfers/far_transfers.h"

// The slots of the routines built so far; the others stay empty.
EmRoutine emRoutineTable[EM_ROUTINE_SLOTS] = {
    nullptr,       emAND,       emAND,       nullptr,    emCALLF,   emCLI,         nullptr,     nullptr,  // 0-7
    nullptr,       emINT,       emINTO,      emIret,     emJMPF,    nullptr,       emLDS,       emLES,    // 8-15
    emLFS,         nullptr,     emLGS,       nullptr,    nullptr,   nullptr,       nullptr,     nullptr,  // 16-23
    nullptr,       emLSS,       nullptr,     emVexalFunc, nullptr,   nullptr,       emMOV,       emMOV,    // 24-31
    emMovFromSreg, emMovToSreg, emOR,        emOR,       nullptr,   emPOPF,        emPopSreg,   emPUSHF,  // 32-39
    emPushSreg,    emRETF,      nullptr,     nullptr,    nullptr,   nullptr,       emSTI,                 // 40-46
};
static_assert(R_AND_RM_REG == 1 && R_AND_RM_IMM == 2 && R_CALLF == 4 && R_CLI == 5 && R_INT == 9 && R_INTO == 10 &&
                  R_IRET == 11 && R_JMPF == 12 && R_LDS == 14 && R_LES == 15 && R_LFS == 16 && R_LGS == 18 &&
                  R_LSS == 25 && R_SERVICE == 27 && R_MOV_RM_REG == 30 && R_MOV_RM_IMM == 31 && R_MOV_RM_SREG == 32 &&
                  R_MOV_SREG_RM == 33 && R_OR_RM_REG == 34 && R_OR_RM_IMM == 35 && R_POPF == 37 &&
                  R_POP_SREG == 38 && R_PUSHF == 39 && R_PUSH_SREG == 40 && R_RETF == 41 && R_STI == 46,
              "the slots' places in the table");
EmRoutine emFpuRoutines[EM_FPU_ROUTINES];
