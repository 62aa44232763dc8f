; A saved DOS memory image for the monochrome screen, as the session monitor
; loads it at DOS address 0: the start record's far pointer at 0x4A2, the
; record, and guest code that marks DOS memory and then waits for ever.
        bits 16
        org 0

MARK_AT   equ 0x0500          ; linear; DS is 0 at the start
MARK      equ 0x5AA5
RECORD_AT equ 0x0600
CODE_SEG  equ 0x0070          ; code at linear 0x700

        times 0x4A2 - ($ - $$) db 0
        dw RECORD_AT, 0                 ; far pointer to the start record

        times RECORD_AT - ($ - $$) db 0
        dw 0xFFFE                       ; SP
        dw 0x0000                       ; SS
        dw 0x0000                       ; IP
        dw CODE_SEG                     ; CS
        dw 0x806D                       ; image type: monochrome
        times 84 db 0                   ; message text

        times CODE_SEG * 16 - ($ - $$) db 0
start:
        mov word [MARK_AT], MARK
        mov word [MARK_AT + 2], cs
        cli
.wait:  hlt
        jmp .wait
