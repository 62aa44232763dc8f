; The keyboard test's guest, loaded at 0100:0000: its IRQ 1 handler (vector
; 9) records every byte it reads at port 0x60; between interrupts it halts.
%include "guest_setup.inc"
bits 16
org 0
start:
        guest_entry 9, keyboard             ; IRQ 1 at vector 9
        pic_setup 0xfd                      ; only the keyboard
        mov byte [marker], 'K'
        sti
.idle:  hlt
        jmp .idle

keyboard:
        push ax
        push bx
        in al, 0x60
        mov bx, [cs:count]
        mov [cs:codes + bx], al
        inc word [cs:count]
        mov al, 0x20                        ; end of interrupt
        out 0x20, al
        pop bx
        pop ax
        iret

        times 0x100 - ($ - $$) db 0
marker: db 0                                ; 0x100: 'K' once the handler is in place
        db 0
count:  dw 0                                ; 0x102: bytes recorded
codes:  times 32 db 0                       ; 0x104: the bytes, in order
