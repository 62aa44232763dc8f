/*
 * Turns the routine numbers found by the decoder into the functions that emulate the instructions.
 * emRoutineTable is indexed by the slot in bits 0-6 of an opcode record's routine byte, and
 * emFpuRoutines by a separate numbering for the coprocessor. Forms of one instruction may hold two
 * slots with the same function, as AND does in 1 and 2. Slot 0 is null, so a record whose routine
 * byte is zero leads to no function.
 */
#include "routine_table.h"

#include "coprocessor/fpu.h"
#include "exceptions/int_routines.h"
#include "exceptions/iret.h"
#include "moves/data_moves.h"
#include "moves/flag_instructions.h"
#include "moves/segment_moves.h"
#include "services/service_table.h"
#include "system/control_registers.h"
#include "system/cpuid.h"
#include "system/hlt.h"
#include "system/ldt_load.h"
#include "system/port_io.h"
#include "system/selector_queries.h"
#include "system/table_registers.h"
#include "transfers/far_transfers.h"

// The slots of the routines built so far; the others stay empty.
EmRoutine emRoutineTable[EM_ROUTINE_SLOTS] = {
    nullptr,       emAND,       emAND,   emARPL,  emCALLF,   emCLI,   emCLTS,     emHLT,      // 0-7
    emIN,          emINT,       emINTO,  emIret,  emJMPF,    emLAR,   emLDS,      emLES,      // 8-15
    emLFS,         emLGDT,      emLGS,   emLIDT,  emLLDT,    emLMSW,  emINVLPG,   emLOADALL,  // 16-23
    emLSL,         emLSS,       emLTR,   emVexalFunc, emMOVCR,   emMOVDR, emMOV,      emMOV,      // 24-31
    emMovFromSreg, emMovToSreg, emOR,    emOR,    emOUT,     emPOPF,  emPopSreg,  emPUSHF,    // 32-39
    emPushSreg,    emRETF,      emSGDT,  emSIDT,  emSLDT,    emSMSW,  emSTI,      emSTR,      // 40-47
    emVERR,        emVERW,      emINS,   emOUTS,  emCPUID,                                    // 48-52
};
// These checks tie the constants to their numbers, not to the functions listed above. A new slot
// therefore needs its constant, its place in the initializer and its line here to agree; inserting
// a function in the middle shifts the ones behind it.
static_assert(R_AND_RM_REG == 1 && R_AND_RM_IMM == 2 && R_ARPL == 3 && R_CALLF == 4 && R_CLI == 5 && R_CLTS == 6 &&
                  R_HLT == 7 && R_IN == 8 && R_INT == 9 && R_INTO == 10 && R_IRET == 11 && R_JMPF == 12 &&
                  R_LAR == 13 && R_LDS == 14 && R_LES == 15 && R_LFS == 16 && R_LGDT == 17 && R_LGS == 18 &&
                  R_LIDT == 19 && R_LLDT == 20 && R_LMSW == 21 && R_INVLPG == 22 && R_LOADALL == 23 && R_LSL == 24 &&
                  R_LSS == 25 && R_LTR == 26 && R_SERVICE == 27 && R_MOV_CR == 28 && R_MOV_DR == 29 &&
                  R_MOV_RM_REG == 30 && R_MOV_RM_IMM == 31 && R_MOV_RM_SREG == 32 && R_MOV_SREG_RM == 33 &&
                  R_OR_RM_REG == 34 && R_OR_RM_IMM == 35 && R_OUT == 36 && R_POPF == 37 && R_POP_SREG == 38 &&
                  R_PUSHF == 39 && R_PUSH_SREG == 40 && R_RETF == 41 && R_SGDT == 42 && R_SIDT == 43 &&
                  R_SLDT == 44 && R_SMSW == 45 && R_STI == 46 && R_STR == 47 && R_VERR == 48 && R_VERW == 49 &&
                  R_INS == 50 && R_OUTS == 51 && R_CPUID == 52,
              "the slots' places in the table");
// The position is the number: FNSTENV and FSTENV both reach index 1, as the waiting and
// non-waiting forms share a routine.
EmRoutine emFpuRoutines[EM_FPU_ROUTINES] = {emFSTSW, emFSTENV, emFSAVE, emFCLEX, emFINIT};
// Pins the two ends of the list; the three between them depend on the order of the initializer.
static_assert(FR_FSTSW == 0 && FR_FINIT == 4, "the coprocessor routines' order");
