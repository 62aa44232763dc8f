; A saved DOS memory image for the monochrome screen, as the session monitor
; loads it at DOS address 0: the start record's far pointer at 0x4A2, the
; record, and guest code that marks DOS memory and then waits for ever.
        bits 16
        org 0

MARK_AT   equ 0x0500          ; linear; DS is 0 at the start
MARK      equ 0x5AA5

%include "start_record.inc"
start:
        mov word [MARK_AT], MARK
        mov word [MARK_AT + 2], cs
        cli
.wait:  hlt
        jmp .wait
