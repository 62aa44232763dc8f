; A Windows 3.x kernel of language 1 on the synthetic patch tables: its
; PUSHF PUSHF at language 1's kernel offset + 0x32FA (3000:33EA) identifies
; it, which the emulator refuses below access level 2 (it ends the session
; with exit code 1); at level 2 the guest goes on to its end. The step at
; 0x500: 3 before the trigger, 0x50C0 at the end.
        bits 16
        org 0

STEP_AT   equ 0x0500
KSEG      equ 0x3000
TRIGGER   equ 0x0F0 + 0x32FA

%include "start_record.inc"
%include "real_mode_kernel.inc"
start:
        run_kernel TRIGGER
        jmp passed

kernel:
        pushf                           ; TRIGGER
        pushf
        popf
        popf
        retf
kernel_end:

%include "guest_end.inc"
