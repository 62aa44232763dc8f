; A virtual-8086 guest of the packet device test, loaded at 0100:0000 with
; ds = es = cs: it sends a packet through the ports at 0x600 and reads the reply.
bits 16
org 0
PORTS equ 0x600
start:
        call send
poll:
        mov dx, PORTS + 3
        in ax, dx               ; waits for the reply: its length
        test ax, ax
        jz poll
        mov [reply_length], ax
        mov dx, PORTS + 4
        in al, dx
        mov [status_before], al
        mov dx, PORTS + 6
        in al, dx
        mov [peeked], al
        mov cx, [reply_length]
        mov di, reply
        mov dx, PORTS
        rep insb                ; the reply's bytes
        mov dx, PORTS + 4
        in al, dx
        mov [status_after], al
        mov byte [done], 1
        hlt                     ; until the reader has closed its file
        call send
        mov dx, PORTS + 4
        in al, dx
        mov [status_unread], al
        mov byte [done], 2
        hlt                     ; until another reader has bound the ports
        call send
        mov dx, PORTS + 4
        in al, dx
        mov [status_rebound], al
        mov byte [done], 3
        jmp $

send:
        mov dx, PORTS + 2
        mov al, packet_length
        out dx, al              ; a packet of this length starts
        mov si, packet
        mov cx, packet_length
        mov dx, PORTS
        rep outsb               ; its bytes
        mov dx, PORTS + 1
        xor al, al
        out dx, al              ; sent
        ret
        times 0x800 - ($ - $$) db 0
packet: db 0, 0, 24, 0, 2, 0, 0, 0
        times 12 db 0
        dw 1                    ; a switch type
        dw 0x1234
packet_length equ $ - packet
        times 0x900 - ($ - $$) db 0
reply:  times 0x100 db 0
results:
reply_length:  dw 0
status_before: db 0
peeked:        db 0
status_after:  db 0
done:          db 0
status_unread: db 0
status_rebound: db 0
