; The test emulator of the coprocessor test, linked at 0xBF000000. The test
; writes the session node's descriptor into the first word. Its one expected
; entry is the guest's coprocessor error from virtual-8086 mode: it moves to
; ring 1, records the trap and the status word the module saved (int 0x22
; function 9) in guest memory at 0x500, and ends the process. Any other
; entry marks the word at 0x508 and ends it too.
bits 32
RESULTS_VIEW    equ 0xB1000000 + 0x500
%include "emulator_calls.inc"
emulator_start

vm86_call_routine

v86_entry:
        to_ring1
        mov eax, [esp + 8]              ; the trap
        mov [RESULTS_VIEW], eax
        mov eax, 9                      ; the saved coprocessor status word
        int 0x22
        mov [RESULTS_VIEW + 4], eax
        jmp end

pm_entry:
        data_from_stack
        mov dword [RESULTS_VIEW + 8], 1
end:
        mov eax, 1                      ; exit(0)
        xor ebx, ebx
        int 0x80
        jmp $

align 16
        times 0x400 db 0
stack_top:
        dd 0, 0, 0, 0
