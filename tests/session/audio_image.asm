; A saved DOS memory image for the monochrome screen whose guest acts as the
; audio driver on ports 0x50C-0x513 (IRQ 14): once soundhub is bound it
; answers client-up, names the audio block at BLOCK when asked, writes a
; format into it, then plays two buffers of wave data (two and three regions)
; and waits for the answer 2 after each; then it waits for ever. The step
; reached is kept at 0x500, playpos after each buffer at 0x504 and 0x508; a
; failed step leaves 0xBAD0 + step at 0x500.
        bits 16
        org 0
%include "start_record.inc"

STEP_AT   equ 0x0500
PLAYPOS1  equ 0x0504
PLAYPOS2  equ 0x0508
AU        equ 0x50C               ; soundhub's ports

; Guest memory used (DS = ES = 0, so labels are linear addresses).
RXBYTE    equ 0x2000              ; the last byte from soundhub
TXBUF     equ 0x2010              ; the packet to soundhub
BLOCK     equ 0x3000              ; the audio block
PLAYPOS   equ BLOCK
FORMAT    equ BLOCK + 24
EDDS      equ BLOCK + 44
REGIONS   equ EDDS + 16
DATA1     equ 0x4000              ; the regions of the two buffers
DATA2     equ 0x4200
DATA3     equ 0x4400
DATA4     equ 0x4800
DATA5     equ 0x4900

; Waits for soundhub's next byte and fails with step %2 unless it is %1.
%macro EXPECT_BYTE 2
        call receive
        cmp byte [RXBYTE], %1
        je %%ok
        mov ax, %2
        jmp failed
%%ok:
%endmacro
; Region %1 of the edds: address %2, size %3.
%macro REGION 3
        mov dword [REGIONS + 8 * %1], %2
        mov dword [REGIONS + 8 * %1 + 4], %3
%endmacro

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        call fill_data
        mov word [STEP_AT], 1
        call wait_bound

        mov word [STEP_AT], 2           ; client up, answered in kind
        EXPECT_BYTE 1, 2
        mov byte [TXBUF], 1
        mov cx, 1
        call send

        mov word [STEP_AT], 3           ; the block's address: 3, then two words
        EXPECT_BYTE 3, 3
        mov byte [TXBUF], 3
        mov word [TXBUF + 1], BLOCK
        mov word [TXBUF + 3], 0
        mov cx, 5
        call send

        mov word [STEP_AT], 4           ; 22,050 Hz, 16 bits, stereo
        mov word [FORMAT], 1
        mov word [FORMAT + 2], 2
        mov dword [FORMAT + 4], 22050
        mov dword [FORMAT + 8], 88200
        mov word [FORMAT + 12], 4
        mov word [FORMAT + 14], 16
        mov word [FORMAT + 16], 0
        mov al, 4
        call send_byte

        mov word [STEP_AT], 5           ; the first buffer: 300 + 212 bytes
        mov dword [EDDS], 512
        mov word [EDDS + 12], 2
        mov word [EDDS + 14], 2
        REGION 0, DATA1, 300
        REGION 1, DATA2, 212
        mov al, 2
        call send_byte
        EXPECT_BYTE 2, 5
        mov eax, [PLAYPOS]
        mov [PLAYPOS1], eax

        mov word [STEP_AT], 6           ; the second: 1000 + 24 + 476 bytes
        mov dword [EDDS], 1500
        mov word [EDDS + 12], 3
        mov word [EDDS + 14], 3
        REGION 0, DATA3, 1000
        REGION 1, DATA4, 24
        REGION 2, DATA5, 476
        mov al, 2
        call send_byte
        EXPECT_BYTE 2, 6
        mov eax, [PLAYPOS]
        mov [PLAYPOS2], eax
        mov word [STEP_AT], 0x50C0
        jmp wait_end

failed: add ax, 0xBAD0
        mov [STEP_AT], ax
%include "wait_end.inc"

; Each region's bytes: a pattern of its own.
fill_data:
        mov di, DATA1
        mov cx, DATA5 + 476 - DATA1
        mov al, 0x11
.next:  stosb
        add al, 7
        loop .next
        ret

; Until soundhub's ports answer (an unclaimed port reads all ones).
wait_bound:
        mov dx, AU + 4
.poll:  in al, dx
        cmp al, 0xFF
        je .poll
        ret

; The next reply (soundhub's replies are one byte) into RXBYTE.
receive:
        mov dx, AU + 3
.wait:  in ax, dx
        test ax, ax
        jz .wait
        mov dx, AU
        in al, dx
        mov [RXBYTE], al
        ret

; A packet of CX bytes from TXBUF.
send:
        mov dx, AU + 2
        mov ax, cx
        out dx, al
        mov si, TXBUF
        mov dx, AU
        rep outsb
        mov dx, AU + 1
        out dx, al
        ret

; A packet of the one byte AL.
send_byte:
        mov [TXBUF], al
        mov cx, 1
        jmp send

%if $ - $$ > RXBYTE
%error "code and data reach the packet areas"
%endif

        times DATA5 + 0x200 - ($ - $$) db 0
