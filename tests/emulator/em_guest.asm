; A saved DOS memory image for the monochrome screen whose guest hands its
; events to the emulator with MOV EAX, CR0, which the module leaves to the
; emulator in virtual-8086 mode. The emulator's scripted dispatch decodes
; each event's instruction, reads the command word at 0x4F0 (argument at
; 0x4F2) and counts its events at 0x4F4. The guest keeps its CS at 0x504 and
; the linear address of its first handed-over instruction at 0x506 (the image
; is loaded at 0). First the guest has itself resumed
; behind the instruction and checks that EAX holds the virtual CR0 (0x10);
; then, by variant,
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
COMMAND_AT  equ 0x04F0
ARGUMENT_AT equ 0x04F2
HANDOVER_AT equ 0x0504
EM_QUIT     equ 1
EM_TRYBOOT  equ 2
EM_RESUME   equ 3
EM_EXIT     equ 4

%include "start_record.inc"
start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        mov word [STEP_AT], 1
        mov [HANDOVER_AT], cs
        mov word [HANDOVER_AT + 2], handover
        mov word [COMMAND_AT], EM_RESUME
handover:
        mov eax, cr0
        cmp eax, 0x10
        jne failed
        mov word [STEP_AT + 2], 0x5AA5
%ifdef RESTART
        mov word [STEP_AT], 2
        call first_boot
        mov ax, EM_QUIT
        jz command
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

%if $ - $$ > RMP
%error "code and data reach the packet areas"
%endif

        times RXBUF + 0x400 - ($ - $$) db 0
