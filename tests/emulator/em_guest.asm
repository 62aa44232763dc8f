; A saved DOS memory image for the monochrome screen whose guest reads a word
; at offset 0xFFFF in real mode: the general protection fault that the word
; across the segment's end raises is one the module cannot go on from, so it
; hands the emulator an exit request, which enters the image at its first
; event. The guest keeps its CS at 0x504 and the linear address of the
; faulting instruction at 0x506 (the image is loaded at 0). The step reached
; is kept at 0x500 (2: the read is next); 0xBAD marks a guest that went on
; after it, which then halts with interrupts off.
        bits 16
        org 0

STEP_AT     equ 0x0500
HANDOVER_AT equ 0x0504

%include "start_record.inc"
start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        mov word [STEP_AT], 1
        mov [HANDOVER_AT], cs
        mov word [HANDOVER_AT + 2], handover
        mov word [STEP_AT], 2
handover:
        mov ax, [0xffff]                ; the emulator does not come back
        mov word [STEP_AT], 0xBAD
.halt:  hlt
        jmp .halt

        times 0x3400 - ($ - $$) db 0          ; the size of the other test images
