; Real mode to protected mode and back (pm_setup.inc): LGDT and LIDT, MOV
; CR0 with PE, a far JMP into 32-bit level-0 code, loads of DS, ES and SS,
; LTR of a 32-bit TSS with an I/O bitmap; then SGDT, SIDT and SMSW announced
; by HLT HLT, CPUID through its trap encoding, an SIDT through its trap
; encoding followed by an SGDT that no announcement covers (the emulator
; goes on with it only at access levels 0 and 1: at level 2 it resumes the
; guest after the SIDT and the processor stores its own table register), an
; SGDT without announcement that the emulator steps into at every level (the
; instruction after the one an emulated SS load holds interrupts off for),
; and the way back through a 16-bit segment, CR0 without PE and real-mode
; code. What the guest read back is kept from 0x510:
;   0x510 SGDT (6 bytes)   0x518 SIDT    0x520 SMSW (word)
;   0x524 CPUID 0 EAX      0x528 CPUID 1 EAX    0x52C CPUID 1 EDX
;   0x530 the trap-encoded SIDT   0x538 the SGDT after it
;   0x540 the SGDT stepped into
; The GDT is at 0x1000 (limit 0x3F), the IDT at 0x1C00 (limit 0x7FF).
        bits 16
        org 0

STEP_AT   equ 0x0500
R_GDT     equ 0x0510
R_IDT     equ 0x0518
R_MSW     equ 0x0520
R_CPUID0  equ 0x0524
R_CPUID1A equ 0x0528
R_CPUID1D equ 0x052C
R_IDT2    equ 0x0530
R_GDT2    equ 0x0538
R_GDT3    equ 0x0540

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        hlt
        hlt
        sgdt [R_GDT]
        hlt
        hlt
        sidt [R_IDT]
        hlt
        hlt
        smsw [R_MSW]
        xor eax, eax
        db 0xf0, 0x54                   ; CPUID, trap-encoded
        mov [R_CPUID0], eax
        mov eax, 1
        db 0xf0, 0x54
        mov [R_CPUID1A], eax
        mov [R_CPUID1D], edx
        db 0xf0, 0x51, 0x0d             ; SIDT [R_IDT2], trap-encoded
        dd R_IDT2
        sgdt [R_GDT2]
        mov al, 0xff                    ; every interrupt masked: IF may be set
        out 0x21, al
        out 0xa1, al
        sti
        mov ax, DATA32
        mov ss, ax                      ; RPL 0 at the host's ring 2: emulated
        nop                             ; run with interrupts held off, stepped
        sgdt [R_GDT3]
        cli
        mov word [STEP_AT], 3
        jmp back_to_real

%macro guest_gdt 0
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
