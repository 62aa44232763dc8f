; A saved DOS memory image for the monochrome screen whose guest hands its
; events to the emulator with MOV EAX, CR0, which the module leaves to the
; emulator in virtual-8086 mode. The emulator's scripted dispatch reads the
; command word at 0x4F0 (argument at 0x4F2) and counts its events at 0x4F4.
; First the guest has itself resumed behind the instruction and checks that
; EAX holds the virtual CR0 (0x10); then, by variant,
;   QUIT       the emulator's SWT_EXIT notice;
;   EMEXIT=n   emExit(n) in the emulator;
;   RESTART    with the file BOOTED on C: the SWT_EXIT notice, else BOOTED
;              made and the emulator's SWT_TRYBOOT notice.
; The step reached is kept at 0x500 (4: the last command was given), 0x5AA5
; in the word after it once the resumed guest saw the virtual CR0; 0xBAD
; marks a failed check, after which the guest halts with interrupts off.
        bits 16
        org 0

STEP_AT     equ 0x0500
RECORD_AT   equ 0x0600
CODE_SEG    equ 0x0070
COMMAND_AT  equ 0x04F0
ARGUMENT_AT equ 0x04F2
EM_QUIT     equ 1
EM_TRYBOOT  equ 2
EM_RESUME   equ 3
EM_EXIT     equ 4
MOV_CR0_LEN equ 3

        times 0x4A2 - ($ - $$) db 0
        dw RECORD_AT, 0                 ; far pointer to the start record

        times RECORD_AT - ($ - $$) db 0
        dw 0xFFFE                       ; SP
        dw 0x0000                       ; SS
        dw start - CODE_SEG * 16        ; IP
        dw CODE_SEG                     ; CS
        dw 0x806D                       ; image type: monochrome
        times 84 db 0                   ; message text

        times CODE_SEG * 16 - ($ - $$) db 0
start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        mov word [STEP_AT], 1
        mov word [COMMAND_AT], EM_RESUME
        mov word [ARGUMENT_AT], MOV_CR0_LEN
        mov eax, cr0
        cmp eax, 0x10
        jne failed
        mov word [STEP_AT + 2], 0x5AA5
%ifdef RESTART
        mov word [STEP_AT], 2
        mov si, booted_name
        mov ax, REQ_NEW_OPEN
        call file_request
        cmp byte [REPLY + 27], 0
        jne .first
        mov ax, EM_QUIT
        jmp command
.first: mov word [STEP_AT], 3
        mov si, booted_name
        mov ax, REQ_QPX_CREATE
        call file_request
        cmp byte [REPLY + 27], 0
        jne failed
        call close_file
        mov ax, EM_TRYBOOT
%elifdef EMEXIT
        mov word [ARGUMENT_AT], EMEXIT
        mov ax, EM_EXIT
%else
        mov ax, EM_QUIT
%endif
command:
        mov word [STEP_AT], 4
        mov [COMMAND_AT], ax
        mov eax, cr0                    ; the emulator does not come back
failed: mov word [STEP_AT], 0xBAD
.halt:  hlt
        jmp .halt

%include "packet_calls.inc"

booted_name: db "\BOOTED", 0
%if $ - $$ > RMP
%error "code and data reach the packet areas"
%endif

        times RXBUF + 0x400 - ($ - $$) db 0
