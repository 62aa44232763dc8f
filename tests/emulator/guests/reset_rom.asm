; A 64 KB system ROM for the emulator's test guests: at F000:FFF0 it notes
; that the machine was reset (0x5E5E at 0x50E, DS = 0) and ends the session
; with the SWT_EXIT notice (exit code 0).
        bits 16
        org 0

STEP_AT  equ 0x0500
RESET_AT equ 0x050E

        times 0xE000 - ($ - $$) db 0
after_reset:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0xfffe
        cld
        mov word [RESET_AT], 0x5E5E
        xor ax, ax
failed:
        mov word [RMP + 24], ax         ; exit code
        mov ax, SWT_EXIT
        call switch_only
.wait:  hlt
        jmp .wait
%include "packet_calls.inc"

        times 0xFFF0 - ($ - $$) db 0
reset:  jmp 0xF000:after_reset
        times 0x10000 - ($ - $$) db 0
