; The virtual-8086 guest of the start tests, loaded at 0100:0000.
bits 16
org 0
start:
        mov ax, cs
        mov ds, ax
        mov byte [marker], 'G'        ; the guest runs
        mov bx, 0xc0de                ; kernel call: the word at DX:AX names function 0, sleep
        mov dx, cs
        mov ax, sleep_call
        db 0x0f, 0x00, 0x00
        mov byte [marker + 1], 'W'    ; the sleep has ended
        hlt
        jmp $
sleep_call:
        dw 0x0100
        times 0x40 - ($ - $$) db 0
marker:                               ; at offset 0x40
        db 0, 0
