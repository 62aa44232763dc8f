; The write-tracking test's guest, loaded at 0100:0000: after its UD2 (the
; emulator starts the tracking of 0xA0000-0xBFFFF) it writes every byte of
; the 128 KB twice, 0x11 then 0x22, and marks its end.
bits 16
org 0
start:
        ud2
        mov dx, 0x1111                  ; the first pass's words
passes:
        mov bx, 0xa000
segments:
        mov es, bx
        xor di, di
        mov cx, 0x8000
        mov ax, dx
        cld
        rep stosw
        add bx, 0x1000
        cmp bx, 0xc000
        jb segments
        add dx, 0x1111
        cmp dx, 0x2222
        je passes
        mov byte [cs:marker], 'D'
        jmp $

        times 0x100 - ($ - $$) db 0
marker: db 0
