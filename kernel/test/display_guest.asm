; The display test's guest, loaded at 0100:0000 on a colour screen: it
; writes text into page 2 of the screen memory and moves the cursor through
; the CRTC and through the cursor port, in phases the test opens by the go
; byte; between them it halts until the next timer tick. Its last text is
; written while it spins with interrupts off.
%include "guest_setup.inc"
bits 16
org 0
start:
        guest_entry 8, timer                ; IRQ 0 at vector 8
        pic_setup 0xfe                      ; only the timer
        timer_100hz
        mov ax, 0xb800
        mov es, ax
        ; Phase 1: text in page 2, the cursor through the CRTC.
        mov di, 0x2000
        mov si, text
        mov cx, text_end - text
        mov ah, 0x07
.text:  lodsb
        stosw
        loop .text
        mov dx, 0x3d4
        mov al, 0x0e
        out dx, al
        inc dx
        mov al, 0x12
        out dx, al
        dec dx
        mov al, 0x0f
        out dx, al
        inc dx
        mov al, 0x34
        out dx, al
        mov dx, 0x3da                       ; the display status, four times
        mov di, status
        mov cx, 4
.status:
        in al, dx
        mov [di], al
        inc di
        loop .status
        mov byte [marker], 'A'
        sti
        mov bl, 1
        call wait_go
        ; Phase 2: text again, the cursor through the cursor port.
        mov word [es:0x2010], 0x0742
        mov dx, 0xa00
        mov ax, 0x0567
        out dx, al
        mov byte [marker + 1], 'B'
        mov bl, 2
        call wait_go
        ; Phase 3: interrupts off; text once the go byte says so, then spin.
        cli
        mov byte [marker + 2], 'C'
.spin:  cmp byte [go], 3
        jb .spin
        mov word [es:0x2020], 0x0743
        mov byte [marker + 3], 'D'
        jmp $

; Halts until the go byte reaches BL.
wait_go:
        hlt
        cmp [go], bl
        jb wait_go
        ret

timer:  tick_handler ticks

text:   db "HELLO"
text_end:

        times 0x100 - ($ - $$) db 0
marker:                                     ; at offset 0x100: 'A', 'B', 'C', 'D'
        db 0, 0, 0, 0
ticks:  dw 0                                ; 0x104
go:     db 0                                ; 0x106: written by the test
        db 0
status: db 0, 0, 0, 0                       ; 0x108: the display status reads
