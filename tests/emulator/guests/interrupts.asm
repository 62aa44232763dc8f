; Interrupts: the guest programs the PIC (vectors from 0x20, only IRQ 0
; open) and the PIT (channel 0, 100 Hz), HLTs at level 0 with IF set until
; 5 timer interrupts came through its IDT, then writes a code descriptor
; into a GDT entry that was empty when it loaded the GDT (the host has no
; copy of it, so the emulator maps it to a proxy selector) and spins with IF
; set in a loop of far JMPs through it until the count reaches 10. Results
; from 0x510: the count after the HLTs, the count after the loop.
        bits 16
        org 0

STEP_AT    equ 0x0500
R_TICKS    equ 0x0508
R_HLTED    equ 0x0510
R_LOOPED   equ 0x0514
LOOP_CODE  equ GUEST_SEL                ; empty when the GDT is loaded

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        mov ebx, timer
        call start_timer
        sti
.wait:  hlt
        cmp dword [R_TICKS], 5
        jb .wait
        cli
        mov eax, [R_TICKS]
        mov [R_HLTED], eax
        mov word [STEP_AT], 3
        mov dword [gdt + LOOP_CODE], 0x0000ffff      ; base 0, 4 GB, level 0
        mov dword [gdt + LOOP_CODE + 4], 0x00cf9a00
        sti
        jmp LOOP_CODE:spin
spin:   cmp dword [R_TICKS], 10
        jae .out
        jmp LOOP_CODE:spin
.out:   cli
        jmp CODE32:.flat
.flat:  mov eax, [R_TICKS]
        mov [R_LOOPED], eax
        jmp back_to_real

; The timer's handler; its IRET is announced by HLT HLT, so that the
; emulator returns to the loop's proxy selector (the module's fast IRET
; would take the guest's own descriptor, which the host does not hold).
timer:  inc dword [R_TICKS]
        push eax
        mov al, 0x20
        out 0x20, al
        pop eax
        hlt
        hlt
        iretd

%include "timer.inc"

%macro guest_gdt 0
        dq 0                            ; LOOP_CODE
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
