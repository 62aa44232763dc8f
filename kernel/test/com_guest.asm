; The serial port test's guest, loaded at 0100:0000: programs COM1 for 9600
; baud, 8 bits, no parity, one stop bit, with the received-data, line-status
; and modem-status interrupts behind OUT2, and sends "VEXAL". Its IRQ 4
; handler (vector 12) logs each interrupt identification with the register
; it read for it. Once the go byte is 1 it sends "OK" at the next interrupt.
%include "guest_setup.inc"
bits 16
org 0

COM1    equ 0x3f8
LOG_BYTES equ 64

start:
        guest_entry 12, serial              ; IRQ 4 at vector 12
        pic_setup 0xef                      ; only IRQ 4
        mov dx, COM1 + 3
        mov al, 0x80                        ; divisor latch
        out dx, al
        mov dx, COM1
        mov al, 12                          ; divisor 12: 9600 baud
        out dx, al
        inc dx
        xor al, al
        out dx, al
        mov dx, COM1 + 3
        mov al, 0x03                        ; 8 bits, no parity, 1 stop, latch off
        out dx, al
        mov dx, COM1 + 1
        mov al, 0x0d                        ; received data, line status, modem status
        out dx, al
        mov dx, COM1 + 4
        mov al, 0x0b                        ; DTR, RTS, OUT2
        out dx, al
        mov si, greeting
        call send
        mov byte [marker], 'S'
        sti
.idle:  hlt
        cmp byte [go], 1
        jne .idle
        mov byte [go], 0
        mov si, answer
        call send
        mov byte [marker + 1], 'T'
        jmp .idle

; Sends the string at DS:SI, each byte once the transmitter holds none.
send:   lodsb
        or al, al
        jz .done
        mov ah, al
        mov dx, COM1 + 5
.wait:  in al, dx
        test al, 0x20
        jz .wait
        mov dx, COM1
        mov al, ah
        out dx, al
        jmp send
.done:  ret

serial:
        push ax
        push bx
        push dx
.next:  mov dx, COM1 + 2
        in al, dx
        test al, 1                          ; nothing more pending
        jnz .done
        mov bx, [cs:count]
        cmp bx, LOG_BYTES
        jae .skip
        mov [cs:log + bx], al
.skip:  mov dx, COM1 + 5                    ; 6: line status
        cmp al, 6
        je .read
        mov dx, COM1                        ; 4: received data
        cmp al, 4
        je .read
        mov dx, COM1 + 6                    ; 0: modem status
.read:  in al, dx
        cmp bx, LOG_BYTES
        jae .next
        mov [cs:log + bx + 1], al
        add word [cs:count], 2
        jmp .next
.done:  mov al, 0x20                        ; end of interrupt
        out 0x20, al
        pop dx
        pop bx
        pop ax
        iret

greeting: db "VEXAL", 0
answer:   db "OK", 0

        times 0x100 - ($ - $$) db 0
marker: db 0, 0                             ; 0x100: 'S' once sent and ready, 0x101: 'T' after "OK"
count:  dw 0                                ; 0x102: bytes logged
go:     db 0                                ; 0x104: written by the test
        db 0
log:    times LOG_BYTES db 0                ; 0x106: identification, register read
