; The test emulator of the write-tracking test, linked at 0xBF000000. The
; test writes the session node's descriptor into the first word. Its first
; entry (the guest's UD2 in virtual-8086 mode) moves it to ring 1, has the
; module track writes to the 128 KB at 0xA0000 (SET_WIN_DSPVIRTBASE) and
; resumes the guest after the UD2; any later entry is counted and ends the
; process. Results in guest memory at 0x500: the command's result, entries.
bits 32
TRACKED         equ 0xA0000
RESULTS_VIEW    equ 0xB1000000 + 0x500
section .text
global _start
_start:
node_fd:        dd 0
em_setup:       dd 0x35, v86_entry, pm_entry, 0x3d, stack_top
setup_call:     dd 0x15, em_setup, 0, 0, 0              ; SETUP_EM at ring 1
track_call:     dd 0x0d, TRACKED, 0, 0, 0               ; SET_WIN_DSPVIRTBASE

vm86:
        mov eax, 54                     ; ioctl(node, 0, edx)
        mov ebx, [node_fd]
        xor ecx, ecx
        int 0x80
        ret

v86_entry:
        mov ax, ss
        mov ds, ax
        mov es, ax
        mov ax, cs
        test ax, 2
        jz .ring1
        mov edx, setup_call
        call vm86
.ring1:
        cmp dword [RESULTS_VIEW + 4], 0
        jne later
        inc dword [RESULTS_VIEW + 4]
        mov edx, track_call
        call vm86
        mov [RESULTS_VIEW], eax
        mov esp, resume_guest
        mov eax, 2                      ; RESUME
        int 0x22
        jmp $

pm_entry:
        mov ax, ss
        mov ds, ax
        mov es, ax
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
