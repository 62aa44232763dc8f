; The dispatch benchmark's guest: ROUNDS times INT3 from ring 3 through a
; DPL-3 trap gate into a level-0 handler that returns with an IRETD announced
; by HLT HLT. The module takes neither itself (the guest's INT3 and HLT are
; always the emulator's; an INT n and a plain IRET it would deliver and
; return in the kernel), so every round is two events. The emulator's
; statistics are cleared before the loop and written after it (trace build).
; Assembled with -DROUNDS=n (0 for the session without the loop).
        bits 16
        org 0

STEP_AT   equ 0x0500
RING3_ESP equ 0x6000

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        mov eax, 3
        mov ebx, int3_handler
        mov cl, 0xef                    ; 32-bit trap gate, DPL 3
        call set_gate
        mov eax, 0x42
        mov ebx, leave_ring3
        call set_gate
        db 0xf0, 0x5f, 0x12             ; the statistics cleared
        push dword DATA3
        push dword RING3_ESP
        push dword 0x2
        push dword CODE3
        push dword ring3
        iretd

ring3:
        mov ecx, ROUNDS
        jecxz .done
.round: int3
        loop .round
.done:  int 0x42

int3_handler:
        hlt
        hlt
        iretd

leave_ring3:
        mov ax, DATA32
        mov ds, ax
        mov es, ax
        db 0xf0, 0x5f, 0x10             ; the statistics written
        jmp back_to_real

%macro guest_gdt 0
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
