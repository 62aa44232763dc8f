; The guest's own EM and TS: with CR0.TS set, then with CR0.EM set, a
; coprocessor instruction raises device-not-available in the guest's level-0
; handler, which clears both and returns to the instruction, which then
; runs. Results from 0x510: the handler's entries (2), and 1 each when its
; EIP was the instruction's.
        bits 16
        org 0

STEP_AT  equ 0x0500
R_NM     equ 0x0510
R_TS_EIP equ 0x0514
R_EM_EIP equ 0x0518
CR0_EM   equ 0x4
CR0_TS   equ 0x8

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        mov eax, 7
        mov ebx, nm_handler
        mov cl, 0x8e
        call set_gate
        mov eax, cr0
        or eax, CR0_TS
        mov cr0, eax
ts_at:  fld1
        mov eax, cr0
        or eax, CR0_EM
        mov cr0, eax
em_at:  fldz
        fcompp
        jmp back_to_real

nm_handler:
        inc dword [R_NM]
        cmp dword [esp], ts_at
        jne .em
        mov dword [R_TS_EIP], 1
.em:    cmp dword [esp], em_at
        jne .clear
        mov dword [R_EM_EIP], 1
.clear: mov eax, cr0
        and eax, ~(CR0_EM | CR0_TS)
        mov cr0, eax
        iretd

%macro guest_gdt 0
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
