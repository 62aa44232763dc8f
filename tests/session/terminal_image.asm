; A saved DOS memory image for the monochrome screen that echoes the keys it
; reads from the keyboard controller: on IRQ 1 it reads port 0x60, keeps each
; byte in a log (count at 0x500, bytes from 0x1000) and shows the make codes
; of letters, digits and space as those characters, F1 to F9 as "<F1>" to
; "<F9>", at the cursor, which it moves through the CRTC. F10 reports code
; page 850 to the kernel module and shows "#". Every other interrupt line is
; masked; the machine waits in HLT with interrupts on.
        bits 16
        org 0

LOG_COUNT equ 0x0500          ; linear; DS is 0
POS_AT    equ 0x0502          ; the cursor's byte offset in the screen
LOG_AT    equ 0x1000
SCREEN    equ 0xB000
CRTC      equ 0x3B4
CODEPAGE_PORT equ 0xA04       ; the guest's code page, as the module takes it
KEY_F1    equ 0x3B
KEY_F9    equ 0x43
KEY_F10   equ 0x44

%include "start_record.inc"
start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        xor di, di
        mov cx, 256
.vector:
        mov word [di], iret_stub - CODE_SEG * 16
        mov word [di + 2], CODE_SEG
        add di, 4
        loop .vector
        mov word [9 * 4], keyboard - CODE_SEG * 16
        mov word [LOG_COUNT], 0
        mov word [POS_AT], 0
        mov al, 0xFD                    ; IRQ 1 only
        out 0x21, al
        mov al, 0xFF
        out 0xA1, al
        mov ax, SCREEN
        mov es, ax
        xor di, di
        mov ax, 0x0720
        mov cx, 2000
        rep stosw
        call cursor
        sti
.idle:  hlt
        jmp .idle

iret_stub:
        iret

keyboard:
        push ax
        push bx
        push dx
        push di
        push ds
        push es
        xor ax, ax
        mov ds, ax
        in al, 0x60
        mov bx, [LOG_COUNT]
        mov [LOG_AT + bx], al
        inc word [LOG_COUNT]
        test al, 0x80
        jnz .done
        cmp al, KEY_F10
        je .codepage
        cmp al, KEY_F1
        jb .character
        cmp al, KEY_F9
        ja .done
        mov ah, al
        mov al, '<'
        call put
        mov al, 'F'
        call put
        mov al, ah
        sub al, KEY_F1 - '1'
        call put
        mov al, '>'
        call put
        jmp .done
.codepage:
        mov ax, 850
        mov dx, CODEPAGE_PORT
        out dx, ax
        mov al, '#'
        call put
        jmp .done
.character:
        mov bx, ascii
        xlat
        test al, al
        jz .done
        call put
.done:
        mov al, 0x20                    ; end of interrupt
        out 0x20, al
        pop es
        pop ds
        pop di
        pop dx
        pop bx
        pop ax
        iret

; AL at the cursor, which moves on.
put:
        push ax
        mov ah, 0x07
        mov di, SCREEN
        mov es, di
        mov di, [POS_AT]
        stosw
        mov [POS_AT], di
        pop ax
        ; fall through
%include "crtc_cursor.inc"

; The characters of the set-1 make codes of letters, digits and space.
ascii:
        db 0, 0, '1234567890', 0, 0, 0, 0
        db 'qwertyuiop', 0, 0, 0, 0
        db 'asdfghjkl', 0, 0, 0, 0, 0
        db 'zxcvbnm', 0, 0, 0, 0, 0, 0
        db ' '
        times 128 - ($ - ascii) db 0
