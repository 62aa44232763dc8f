; The DOS call trace of service 42 around the guest's own INT 21h handler: an
; Open of C:\TEST.TXT (AX 3D00h, DS:DX the name) whose handler calls F0 5F 2A
; with the vector in EAX's third byte before its work and, with EAX's fourth
; byte 1, after it, and answers handle 5 with carry clear. Results from 0x510:
;   0x510 EAX after the call before   0x514 EAX after the call after
;   0x518 AX the caller got back
        bits 16
        org 0

STEP_AT   equ 0x0500
R_BEFORE  equ 0x0510
R_AFTER   equ 0x0514
R_AX      equ 0x0518

%include "start_record.inc"
start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0xfffe
        mov word [0x21 * 4], int21 - CODE_SEG * 16
        mov word [0x21 * 4 + 2], CODE_SEG
        mov ax, 0x3d00
        mov dx, file_name
        int 0x21
        mov [R_AX], ax
        db 0xf0, 0x5f, 0x18             ; service 24: the log written out
        jmp passed

; The handler: three words pushed, so that the caller's IP and CS follow at SP+6.
int21:
        push bp
        push ds
        push es
        mov bx, ax
        mov eax, 0x00210000
        mov ax, bx
        db 0xf0, 0x5f, 0x2a             ; service 42: the call before
        mov [R_BEFORE], eax
        mov eax, 0x01210005             ; handle 5
        clc
        db 0xf0, 0x5f, 0x2a             ; the call after
        mov [R_AFTER], eax
        pop es
        pop ds
        pop bp
        iret

file_name: db "C:\TEST.TXT", 0

%include "guest_end.inc"
