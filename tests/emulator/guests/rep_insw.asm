; REP INSW with DF set, which the module leaves to the emulator, reading the
; packet device's data port: in real mode the guest sends the monitor a COM
; request for COM3 and reads the reply's first 20 bytes; at level 0 it reads
; the next words downwards: 3 with 32-bit addressing (the reply's words at
; +20, +22 and +24: 8, 1 and 3), then 2 with 16-bit addressing (+26, +28:
; the monitor's answer -11 and 0), which leaves the high halves of EDI and
; ECX alone; then it drops the rest of the reply. Results from 0x510:
;   0x510 EDI after the first   0x514 ECX after the first
;   0x518 EDI after the second  0x51C ECX after the second
;   0x520-0x529 the first's words between two guard words (0x5A5A)
;   0x530-0x537 the second's words between two guard words
;   0x538 the reply's length
        bits 16
        org 0

STEP_AT   equ 0x0500
R_EDI32   equ 0x0510
R_ECX32   equ 0x0514
R_EDI16   equ 0x0518
R_ECX16   equ 0x051C
BUF32     equ 0x0520
BUF16     equ 0x0530
R_LENGTH  equ 0x0538
SKIPPED   equ 20
GUARD     equ 0x5A5A

%include "start_record.inc"
start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        call com_packet
        call send_wait
        mov [R_LENGTH], ax
        mov cx, SKIPPED
        mov di, RXBUF
        mov dx, PORT_DATA
        rep insb
%include "pm_setup.inc"
pm32:
        mov word [BUF32], GUARD
        mov word [BUF32 + 8], GUARD
        mov word [BUF16], GUARD
        mov word [BUF16 + 6], GUARD
        mov dx, PORT_DATA
        std
        mov edi, BUF32 + 6
        mov ecx, 3
        rep insw
        mov [R_EDI32], edi
        mov [R_ECX32], ecx
        mov edi, 0x12340000 + BUF16 + 4
        mov ecx, 0xABCD0002
        a16 rep insw
        mov [R_EDI16], edi
        mov [R_ECX16], ecx
        cld
        mov dx, PORT_RECV               ; the rest of the reply dropped
        out dx, al
        jmp back_to_real

%macro guest_gdt 0
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
