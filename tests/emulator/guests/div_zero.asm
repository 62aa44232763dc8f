; The divide errors of known Windows 95 code on the synthetic patch tables:
; service 26 (the VxD loader's real-mode initialisation, enhanced_mode.inc)
; makes the guest Windows 95 at access level 2 and is refused below. Then
; service 39 reports VxD segments (ES:0 the segment
; information record, AL 80h a VxD code segment) and the guest divides by zero
; in each: IOS segment 3 (the division skipped, EAX as it was), NDIS segment
; 1 (EAX 0), NDIS segment 6 (EAX 1), NDIS segment 7 (ECX 1, and segment 6's
; range gone: its division again reaches the guest), a division outside every
; range, and one in an IOS segment 3 reported with an RPL-3 selector. The
; guest's divide-error handler counts and steps over each it gets. Results
; from 0x510:
;   0x510 the flags service 26 left (word)   0x512 SI after it
;   0x514 EAX after IOS   0x518 EAX after NDIS 1   0x51C EAX after NDIS 6
;   0x520 ECX after NDIS 7   0x524 EAX after NDIS 6 again
;   0x528 divide errors the handler got   0x52C the initialisation's two bytes after service 26
        bits 16
        org 0

STEP_AT   equ 0x0500
R_FLAGS   equ 0x0510
R_SI      equ 0x0512
R_IOS     equ 0x0514
R_STALL   equ 0x0518
R_CD1     equ 0x051C
R_CD2     equ 0x0520
R_CD1_AGAIN equ 0x0524
R_DE      equ 0x0528
R_RMINIT  equ 0x052C
RECORD_SEL equ GUEST_SEL
MARK      equ 0x5555                    ; what a register holds unless a workaround sets it

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        call enhanced_mode
        pushf
        pop eax
        mov [R_FLAGS], ax
        mov [R_SI], si
        mov ax, [rm_init]
        mov [R_RMINIT], ax
        xor eax, eax
        mov ebx, de_handler
        mov cl, 0x8e
        call set_gate
        mov bx, 3
        mov ecx, ios_code
        mov edx, ios
        mov di, 0x28
        call report
        call ios_code
        mov [R_IOS], eax
        mov bx, 1
        mov ecx, stall_code
        mov edx, ndis
        call report
        call stall_code
        mov [R_STALL], eax
        mov bx, 6
        mov ecx, delay1_code
        mov edx, ndis
        call report
        call delay1_code
        mov [R_CD1], eax
        mov bx, 7
        mov ecx, delay2_code
        mov edx, ndis
        call report
        call delay2_code
        mov [R_CD2], ecx
        call delay1_code
        mov [R_CD1_AGAIN], eax
        call plain_code
        mov bx, 3
        mov ecx, ios3_code
        mov edx, ios
        mov di, 0x2b
        call report
        call ios3_code
        mov word [STEP_AT], 3
        db 0xf0, 0x5f, 0x18             ; service 24: the log written out
        jmp back_to_real

; report: service 39 for the VxD code segment BX of device EDX at ECX (16
; bytes), actual selector DI.
report:
        mov ebp, 0x10
        mov esi, vmm
        call fill_record
        mov al, 0x80
        db 0xf0, 0x5f, 0x27             ; service 39
        mov ax, DATA32
        mov es, ax
        ret
%include "vxd_record.inc"
%include "enhanced_mode.inc"

de_handler:
        inc dword [R_DE]
        add dword [esp], 2              ; DIV EBX
        iretd

; A division by zero, 16 bytes each: the segments' code.
%macro divide 1
        align 16
%1:     mov eax, MARK
        mov ecx, MARK
        xor edx, edx
        xor ebx, ebx
        div ebx
        ret
%endmacro
        divide ios_code
        divide stall_code
        divide delay1_code
        divide delay2_code
        divide plain_code
        divide ios3_code

ios:    db "IOS", 0
ndis:   db "NDIS", 0
vmm:    db "VMM", 0

%macro guest_gdt 0
        dw 25, record, 0x9200, 0x0000   ; RECORD_SEL: the record, data
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
