; A session without a coprocessor (the module loaded with _V_use_fp_hw=0):
; with the guest's EM and TS clear, each coprocessor instruction is skipped
; by the emulator, so FIST leaves its target as it was and the code after it
; runs; the guest's device-not-available handler is never entered.
; Results from 0x510: the handler's entries (0), the FIST target (still
; 0x5A5A5A5A), and 1 once the code behind the instructions ran.
        bits 16
        org 0

STEP_AT  equ 0x0500
R_NM     equ 0x0510
R_FIST   equ 0x0514
R_AFTER  equ 0x0518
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
        and eax, ~(CR0_EM | CR0_TS)
        mov cr0, eax
        mov dword [R_FIST], 0x5A5A5A5A
        fninit
        fld1
        fistp dword [R_FIST]
        mov dword [R_AFTER], 1
        jmp back_to_real

nm_handler:
        inc dword [R_NM]
        iretd

%macro guest_gdt 0
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
