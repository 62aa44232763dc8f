; The expanded-memory test's guest, loaded at 0100:0000, with a 1 MB board
; at port 0x208: board page 5 in window 0 (segment 0xd000) gets a pattern,
; page 6 takes the window, then page 5 again; the guest records what the
; window showed each time and the board's page count.
%include "guest_setup.inc"
bits 16
org 0
start:
        cli
        mov ax, cs
        mov ds, ax
        pic_setup 0xff                      ; no interrupts
        mov ax, 0xd000
        mov es, ax
        mov dx, 0x208                       ; page register 0
        mov ax, 5
        out dx, ax
        mov word [es:0], 0x5a5a
        mov word [es:0x3ffe], 0xa5a5
        mov ax, 6
        out dx, ax
        mov ax, [es:0]
        mov [other], ax
        mov ax, 5
        out dx, ax
        mov ax, [es:0]
        mov [back], ax
        mov ax, [es:0x3ffe]
        mov [back + 2], ax
        in ax, dx
        mov [register], ax
        mov dx, 0x209                       ; the control port
        in ax, dx
        mov [pages], ax
        mov byte [marker], 'E'
        sti
.idle:  hlt
        jmp .idle

        times 0x100 - ($ - $$) db 0
marker: db 0                                ; 0x100: 'E' when done
        db 0
other:  dw 0                                ; 0x102: window 0 with page 6
back:   dw 0, 0                             ; 0x104: window 0 with page 5 again, first and last word
register: dw 0                              ; 0x108: page register 0 read back
pages:  dw 0                                ; 0x10a: the board's pages
