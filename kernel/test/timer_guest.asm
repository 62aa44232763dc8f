; A virtual-8086 guest, loaded at 0100:0000: it programs the interrupt
; controller and the timer, takes timer interrupts through its own vector
; table, reads the CMOS clock and halts between ticks.
%include "guest_setup.inc"
bits 16
org 0
TICKS   equ 5
start:
        guest_entry 8, timer                ; IRQ 0 at vector 8
        pic_setup 0xfe                      ; only the timer
        timer_100hz
        mov al, 0x0b                        ; CMOS status B: the clock's format
        out 0x70, al
        in al, 0x71
        mov [status_b], al
        mov al, 0x04                        ; hours, minutes, seconds
        out 0x70, al
        in al, 0x71
        mov [clock], al
        mov al, 0x02
        out 0x70, al
        in al, 0x71
        mov [clock + 1], al
        mov al, 0x00
        out 0x70, al
        in al, 0x71
        mov [clock + 2], al
        mov byte [marker], 'P'              ; programmed
        sti
idle:
        hlt                                 ; until the next tick
        inc word [halts]
        cmp word [ticks], TICKS
        jb idle
        cli
        mov al, 0xff                        ; every line masked
        out 0x21, al
        mov byte [marker + 1], 'D'          ; done
        sti
rest:
        hlt                                 ; nothing comes any more
        inc word [late]
        jmp rest

timer:  tick_handler ticks

        times 0x100 - ($ - $$) db 0
marker:                                     ; at offset 0x100
        db 0, 0
ticks:  dw 0                                ; 0x102
halts:  dw 0                                ; 0x104
late:   dw 0                                ; 0x106
status_b: db 0                              ; 0x108
clock:  db 0, 0, 0                          ; 0x109: hours, minutes, seconds
