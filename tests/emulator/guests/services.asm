; The service trap F0 5F nn from real-mode and from protected-mode code: the
; virtual machine process's pid (service 0x1B) in both modes, a number above
; the table (0x60) and an empty slot (0x53) that change nothing and resume
; behind the three bytes, the register dump (0x0A), the table's no-ops 0x11
; and 0x2F; the guest ends with the normal end of the machine (0x5E) instead
; of the monitor's exit notice. Results from 0x510:
;   0x510 the pid in real mode     0x514 the pid in protected mode
;   0x518 EAX after 0x60           0x51C EAX after 0x53
;   0x520 ECX after 0x11 and 0x2F  0x524 1 when every trap resumed behind its bytes
        bits 16
        org 0

STEP_AT   equ 0x0500
R_PID_RM  equ 0x0510
R_PID_PM  equ 0x0514
R_ABOVE   equ 0x0518
R_EMPTY   equ 0x051C
R_NOOPS   equ 0x0520
R_RESUMED equ 0x0524
MARK      equ 0x5A5A1234

%macro service 1
        db 0xf0, 0x5f, %1
%endmacro

%include "start_record.inc"
start:
        xor ax, ax
        mov ds, ax
        mov eax, -1
        service 0x1b
        mov [R_PID_RM], eax
%include "pm_setup.inc"
pm32:
        mov eax, -1
        service 0x1b
        mov [R_PID_PM], eax
        xor ebx, ebx                    ; counts the traps resumed behind their bytes
        mov eax, MARK
        service 0x60
        inc ebx
        mov [R_ABOVE], eax
        service 0x53
        inc ebx
        mov [R_EMPTY], eax
        mov ecx, MARK
        service 0x11
        inc ebx
        service 0x2f
        inc ebx
        mov [R_NOOPS], ecx
        mov eax, 0x11112222
        mov edx, 0x33334444
        service 0x0a
        inc ebx
        cmp ebx, 5
        jne .out
        mov dword [R_RESUMED], 1
.out:   mov word [STEP_AT], 0x50C0
        service 0x5e
        mov word [STEP_AT], 0xBAD       ; the machine does not come back
        jmp $

%macro guest_gdt 0
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
