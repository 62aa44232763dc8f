; The host system-call bridge from virtual-8086 code (bridge_calls.inc) in
; /var/daxholm/bridge, the directory the test made for the session's user.
        bits 16
        org 0

STEP_AT    equ 0x0500
%define BRIDGE_DIR "/var/daxholm/bridge"

%include "start_record.inc"
start:
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        mov word [STEP_AT], 1
%include "bridge_calls.inc"
bridge_done:
        mov word [STEP_AT], 3
        mov sp, 0xfffe
        jmp passed

%include "guest_end.inc"
