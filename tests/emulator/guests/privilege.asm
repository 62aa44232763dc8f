; Privilege: IRET from level 0 to ring-3 code; 1000 rounds of INT 0x40 from
; ring 3 through a DPL-3 trap gate into a level-0 handler and its IRET back;
; a far CALL through a DPL-3 call gate with 2 parameters into level 0 and
; RETF 8 back to the outer stack; CLI at ring 3 with IOPL 0 and a divide by
; zero, each reflected into its level-0 handler (general protection with
; error 0) with EIP at the faulting instruction. Results from 0x510:
;   0x510 INT 0x40 rounds      0x514, 0x518 the gate's parameters as level 0 saw them
;   0x51C ESP after the RETF   0x520 the general protection's error code
;   0x524 1 when its EIP was the CLI's   0x528 1 when the divide error's EIP was the DIV's
; The step at 0x500: 3 at ring 3, 0x50C0 at the end.
        bits 16
        org 0

STEP_AT   equ 0x0500
R_ROUNDS  equ 0x0510
R_P1      equ 0x0514
R_P2      equ 0x0518
R_ESP     equ 0x051C
R_GP_ERR  equ 0x0520
R_GP_EIP  equ 0x0524
R_DE_EIP  equ 0x0528
RING3_ESP equ 0x6000
ROUNDS    equ 1000
CALL_GATE equ GUEST_SEL | 3

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        mov eax, 0x40
        mov ebx, int40
        mov cl, 0xef                    ; 32-bit trap gate, DPL 3
        call set_gate
        mov eax, 0x42
        mov ebx, leave_ring3
        call set_gate
        mov eax, 13
        mov ebx, gp_handler
        mov cl, 0x8e                    ; 32-bit interrupt gate, DPL 0
        call set_gate
        xor eax, eax
        mov ebx, de_handler
        call set_gate
        push dword DATA3
        push dword RING3_ESP
        push dword 0x2                  ; IF clear, IOPL 0
        push dword CODE3
        push dword ring3
        iretd

ring3:
        mov ax, DATA3
        mov ds, ax
        mov es, ax
        mov word [STEP_AT], 3
        mov ecx, ROUNDS
.round: int 0x40
        loop .round
        push dword 0x11111111
        push dword 0x22222222
        call CALL_GATE:0
        mov [R_ESP], esp
cli_at: cli
        xor eax, eax
        xor edx, edx
        xor ebx, ebx
div_at: div ebx
        int 0x42

int40:  inc dword [R_ROUNDS]
        iretd

; The call gate's target at level 0: the return address and CS, then the
; parameters (the last pushed first), then the outer ESP and SS.
gate_target:
        mov eax, [esp + 12]
        mov [R_P1], eax
        mov eax, [esp + 8]
        mov [R_P2], eax
        retf 8

gp_handler:
        pop eax
        mov [R_GP_ERR], eax
        cmp dword [esp], cli_at
        jne .skip
        mov dword [R_GP_EIP], 1
.skip:  inc dword [esp]
        iretd

de_handler:
        cmp dword [esp], div_at
        jne .skip
        mov dword [R_DE_EIP], 1
.skip:  add dword [esp], 2
        iretd

leave_ring3:
        mov ax, DATA32
        mov ds, ax
        mov es, ax
        jmp back_to_real

%macro guest_gdt 0
        dw gate_target, CODE32, 0xec02, 0  ; GUEST_SEL: 32-bit call gate, DPL 3, 2 parameters
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
