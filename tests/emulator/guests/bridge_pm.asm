; The host system-call bridge from 32-bit protected-mode code at level 0 on
; flat segments (pm_setup.inc, bridge_calls.inc) in /var/daxholm/bridge,
; the directory the test made for the session's user; then back to real mode.
        bits 16
        org 0

STEP_AT    equ 0x0500
%define BRIDGE_DIR "/var/daxholm/bridge"

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
%include "bridge_calls.inc"
bridge_done:
        mov word [STEP_AT], 3
        jmp back_to_real

%macro guest_gdt 0
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
