// The entry code. Frames are built so that, from the lowest address, they
// read as EmEntryFrame: GS, FS, ES, DS, the eight registers of PUSHAL, then
// the kernel's words. Guest registers and flags are saved before anything
// changes them.
#include "entries.h"

#include <em_interface.h>

#include "dispatch/fault_dispatch.h"
#include "host/call_gate.h"
#include "host/trap_gates.h"
#include "wn_init.h"

// Each .org below counts from emFirstEntryV86, the start of the section. The protected-mode fault
// entry, for example, lies at 0xBF002084 - 0xBF002044 = 0x40. A changed address has to be changed
// in both places, or the kernel module would enter in the middle of other code.
static_assert(EM_FAULT_ENTRY_V86 - EM_FIRST_ENTRY_V86 == 0x28 && EM_FAULT_ENTRY_PM - EM_FIRST_ENTRY_V86 == 0x40 &&
                  EM_GATE_ENTRY - EM_FIRST_ENTRY_V86 == 0x15C && EM_FIRST_ENTRY_PM - EM_FIRST_ENTRY_V86 == 0x10,
              "the .org offsets below");

// The virtual-8086 path skips 16 bytes in place of the segment words, so both fault handlers see
// one frame layout. wnPMFault runs again for as long as it returns nonzero. A call gate pushes EIP
// and CS but no flags, so emGateEntry moves both down a word and stores the flags above them,
// which gives iretl its three words. NT is set in that saved copy and cleared in the live flags,
// since iretl with NT set would attempt a task return. In emResumeStub the 48 bytes taken back are
// the four segment words and eight registers just popped.
asm(R"(
        .section .text.em_entries, "ax", @progbits

        # The guest's registers and segment words, as the frame's lower words.
        .macro save_registers
        pushal
        pushl %ds
        pushl %es
        pushl %fs
        pushl %gs
        .endm
        # DS and ES of the emulator (its stack segment), the direction C code needs.
        .macro own_data
        pushl %ss
        popl %ds
        pushl %ss
        popl %es
        cld
        .endm

        .globl emFirstEntryV86, emFirstEntryPM, emFaultEntryV86, emFaultEntryPM, emGateEntry
        .globl emTrapStub1, emTrapStub6, emResumeStub

emFirstEntryV86:
        jmp em_first_entry

        .org 0x10
emFirstEntryPM:
        jmp em_first_entry

        .org 0x28
emFaultEntryV86:
        own_data
        pushal
        subl $16, %esp
        pushl %esp
        call wnRMFault
        addl $4, %esp
        pushl %esp
        call emResume

        .org 0x40
emFaultEntryPM:
        save_registers
        own_data
em_pm_dispatch:
        pushl %esp
        call wnPMFault
        addl $4, %esp
        testl %eax, %eax
        jnz em_pm_dispatch
        pushl %esp
        call emResume

em_first_entry:
        pushal
        own_data
        call wnInit
        popal
        jmp emFaultEntryV86

emTrapStub1:
        pushl $0
        pushl $1
        jmp em_trap_stub
emTrapStub6:
        pushl $0
        pushl $6
em_trap_stub:
        subl $8, %esp
        save_registers
        own_data
        pushl %esp
        call emTrapGateFlags
        addl $4, %esp
        jmp em_pm_dispatch

emResumeStub:
        movl 4(%esp), %esp
        testl $1, 52(%esp)
        jz 1f
        popl %gs
        popl %fs
        popl %es
        popl %ds
        jmp 2f
1:      addl $16, %esp
2:      popal
        subl $48, %esp
        movl $2, %eax
        int $0x22
3:      jmp 3b

        .org 0x15C
emGateEntry:
        leal -20(%esp), %esp
        save_registers
        pushfl
        popl %eax
        orl $0x4000, %eax
        movl 68(%esp), %ecx
        movl %ecx, 64(%esp)
        movl 72(%esp), %ecx
        movl %ecx, 68(%esp)
        movl %eax, 72(%esp)
        pushfl
        andl $0xffffbfff, (%esp)
        popfl
        own_data
        pushl %esp
        call emGateService
        addl $4, %esp
        testl %eax, %eax
        jnz em_pm_dispatch
        popl %gs
        popl %fs
        popl %es
        popl %ds
        popal
        addl $16, %esp
        iretl
        .text
)");
