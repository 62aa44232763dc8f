; The test emulator of the write-tracking test, linked at 0xBF000000. The
; test writes the session node's descriptor into the first word. Its first
; entry (the guest's UD2 in virtual-8086 mode) moves it to ring 1, has the
; module track writes to the 128 KB at 0xA0000 (SET_WIN_DSPVIRTBASE) and
; resumes the guest after the UD2; any later entry is counted and ends the
; process. Results in guest memory at 0x500: the command's result, entries.
bits 32
TRACKED         equ 0xA0000
RESULTS_VIEW    equ 0xB1000000 + 0x500
%include "emulator_calls.inc"
emulator_start
track_call:     dd 0x0d, TRACKED, 0, 0, 0               ; SET_WIN_DSPVIRTBASE

vm86_call_routine

v86_entry:
        to_ring1
        cmp dword [RESULTS_VIEW + 4], 0
        jne later
        inc dword [RESULTS_VIEW + 4]
        mov edx, track_call
        call vm86_call
        mov [RESULTS_VIEW], eax
        mov esp, resume_guest
        mov eax, 2                      ; RESUME
        int 0x22
        jmp $

pm_entry:
        data_from_stack
later:
        inc dword [RESULTS_VIEW + 4]
        mov eax, 1                      ; exit(3)
        mov ebx, 3
        int 0x80
        jmp $

; The guest after its UD2 at 0100:0000, in virtual-8086 mode (CR0 without PE).
align 4
resume_guest:
        times 11 dd 0
        dd 0, 0, 0x10, 0, 0, 2, 0x100, 0x202, 0xff0, 0x100, 0x100, 0x100, 0, 0

align 16
        times 0x400 db 0
stack_top:
        dd 0, 0, 0, 0
