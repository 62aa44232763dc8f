; A double fault: in protected mode at level 0 the guest loads an IDT whose
; limit holds only vectors 0-7 and issues INT 0x30; neither that gate, nor
; general protection's, nor the double fault's lies inside it. The machine
; is reset: the release build restarts it at F000:FFF0 (where the test ROM
; notes it and ends the session), the trace build ends it with its report.
; The step at 0x500: 2 once in protected mode.
        bits 16
        org 0

STEP_AT   equ 0x0500

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        lidt [short_idtr]
        int 0x30
        jmp back_to_real                ; not reached

short_idtr:
        dw 8 * 8 - 1
        dd IDT_AT

%macro guest_gdt 0
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
