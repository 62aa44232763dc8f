; A virtual-8086 guest of the packet device's byte-stream test, loaded at
; 0100:0000 with ds = es = cs: it sends five packets of 2, 3, 1, 4 and 6 bytes
; (the bytes 0 to 15 in order) through the ports at 0x600, reads three
; replies, records their lengths and bytes, sends a last packet of 3 bytes
; and waits.
bits 16
org 0
PORTS equ 0x600
REPLIES equ 3
start:
        mov si, bytes
        mov bx, lengths
.next:  mov cl, [bx]
        xor ch, ch
        jcxz .sent
        call send
        inc bx
        jmp .next
.sent:  mov byte [progress], 1
        mov di, replies
        mov bx, reply_lengths
        mov bp, REPLIES
.reply: mov dx, PORTS + 3
        in ax, dx               ; waits for a reply: its length
        test ax, ax
        jz .reply
        mov [bx], al
        inc bx
        mov cx, ax
        mov dx, PORTS
        rep insb
        dec bp
        jnz .reply
        mov byte [progress], 2
        mov si, last
        mov cx, 3
        call send
        mov byte [progress], 3
        jmp $

; Sends CX bytes from SI (SI advances).
send:
        mov dx, PORTS + 2
        mov al, cl
        out dx, al
        mov dx, PORTS
        rep outsb
        mov dx, PORTS + 1
        out dx, al
        ret

lengths: db 2, 3, 1, 4, 6, 0
bytes:   db 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
last:    db 'e', 'n', 'd'
        times 0x800 - ($ - $$) db 0
progress:      db 0
reply_lengths: times REPLIES db 0
        times 0x810 - ($ - $$) db 0
replies:       times 64 db 0
