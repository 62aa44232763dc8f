; Port trapping by the services 28-31 at ring 3 with IOPL 0: the kernel
; checks a ring-3 port against the bitmap of the TSS that the emulator last
; gave it (SET_VIOBMAP), so moving the TSS's bitmap offset changes nothing
; until a service hands the bitmap over again. LTR hands it over with every
; port trapped, under which the non-video services do nothing; a video port
; trapped and released again (30, 31) hands it over plainly. The TSS's own
; bitmap (offset 0x68) allows every port; from offset 0x58 the bit of port
; 0x21 lies in the GS field's low byte, which the guest sets. Each IN AL,
; 0x21 that the kernel refuses reaches the guest's general protection
; handler, which counts it and steps over the IN; each probe runs a while
; after the last event, when the guest runs on its own again. Results from
; 0x510 (dwords), the refusals counted
;   0x510 after LTR                        0x514 after 30 and 31 with 0x3C0
;   0x518 the bitmap at 0x58, no service   0x51C at 0x58 after service 28
;   0x520 at 0x68 after service 29
;   0x524 at 0x58 after 28 with the video port 0x3B4 and 28 with 0x21
        bits 16
        org 0

STEP_AT   equ 0x0500
R_LTR     equ 0x0510
R_VIDEO   equ 0x0514
R_MOVED   equ 0x0518
R_AFTER28 equ 0x051C
R_AFTER29 equ 0x0520
R_ALLTRAP equ 0x0524
REFUSED   equ 0x5000                    ; the handler's count, on a page of its own
RING3_ESP equ 0x6000
PORT      equ 0x21
TSS_AT    equ 0x1100
MAP_FIELD equ TSS_AT + 0x66
GS_FIELD  equ TSS_AT + 0x5C             ; the bitmap's byte of ports 0x20-0x27 from offset 0x58

%macro service 2                        ; service NUMBER, PORT
        mov edx, %2
        db 0xf0, 0x5f, %1
%endmacro
; probe RESULT: one IN from the port once the guest runs on its own, the refusals at RESULT.
%macro probe 1
        mov ecx, 1000
%%wait: loop %%wait
        mov dword [REFUSED], 0
        in al, PORT
        mov eax, [REFUSED]
        mov [%1], eax
%endmacro

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        mov eax, 13
        mov ebx, gp_handler
        mov cl, 0x8e                    ; 32-bit interrupt gate, DPL 0
        call set_gate
        mov eax, 0x42
        mov ebx, leave_ring3
        mov cl, 0xee
        call set_gate
        mov byte [GS_FIELD], 1 << (PORT - 0x20)
        iret_to_ring3 ring3, RING3_ESP, 0x2 ; IF clear, IOPL 0

ring3:
        mov ax, DATA3
        mov ds, ax
        mov es, ax
        mov word [STEP_AT], 3
        probe R_LTR
        service 0x1e, 0x3c0
        service 0x1f, 0x3c0
        probe R_VIDEO
        mov word [MAP_FIELD], 0x58
        probe R_MOVED
        service 0x1c, PORT
        probe R_AFTER28
        mov word [MAP_FIELD], 0x68
        service 0x1d, PORT
        probe R_AFTER29
        service 0x1c, 0x3b4
        mov word [MAP_FIELD], 0x58
        service 0x1c, PORT
        probe R_ALLTRAP
        int 0x42

gp_handler:
        add esp, 4                      ; the error code
        inc dword [REFUSED]
        add dword [esp], 2              ; over IN AL, imm8
        iretd

leave_ring3:
        mov ax, DATA32
        mov ds, ax
        mov es, ax
        jmp back_to_real

%macro guest_gdt 0
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
