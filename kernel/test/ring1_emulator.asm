; A minimal emulator image at 0xBF000000. The test writes the descriptors of
; the session node and of a log file into the first two words. Every entry
; appends a record to the log: the stack pointer it was entered with, then
; the frame it found there (13 words from virtual-8086 mode, 9 from
; protected mode).
;
; Course: the first entry (virtual-8086 mode, at ring 3 on the selectors of
; the first SETUP_EM) moves the emulator to ring 1 with a second SETUP_EM,
; records its frame, raises INT3 inside the emulator (a nested event at
; ring 1, recorded and returned from), and resumes the guest with int 0x22
; function 2 in protected mode at pm_guest. The guest's exit through int 0x80
; there is no host system call: it enters again from protected mode as a
; protection fault; that record ends the process (exit 0).
bits 32
section .text
global _start
_start:
node_fd:        dd 0
log_fd:         dd 0
em_setup:       dd 0x35, v86_entry, pm_entry, 0x3d, stack_top
setup_call:     dd 0x15, em_setup, 0, 0, 0      ; SETUP_EM
entry_esp:      dd 0
int3_esp:       dd 0

; write(log, ecx, edx)
log_write:
        mov eax, 4
        mov ebx, [log_fd]
        int 0x80
        ret

; A record: the entry stack pointer, then edx bytes of frame from it.
record:
        push edx
        mov ecx, entry_esp
        mov edx, 4
        call log_write
        pop edx
        mov ecx, [entry_esp]
        call log_write
        ret

v86_entry:
        mov ax, ss                      ; data through the stack's selector
        mov ds, ax
        mov es, ax
        mov [entry_esp], esp
        mov ax, cs
        test ax, 2
        jz .ring1
        mov eax, 54                     ; ioctl(node, 0, SETUP_EM at ring 1)
        mov ebx, [node_fd]
        xor ecx, ecx
        mov edx, setup_call
        int 0x80
.ring1:
        mov edx, 52
        call record
        mov [int3_esp], esp
        mov ecx, int3_esp               ; the stack pointer of the nested event
        mov edx, 4
        call log_write
        int3
after_int3:
        mov esp, resume_pm
        mov eax, 2                      ; RESUME
        int 0x22
        jmp $

pm_entry:
        mov ax, ss
        mov ds, ax
        mov es, ax
        mov [entry_esp], esp
        mov edx, 36
        call record
        mov eax, [esp + 20]             ; the interrupted CS
        and eax, 3
        cmp eax, 1
        jne .guest
        mov ebx, [esp + 16]             ; back into the emulator where it was
        mov esp, [esp + 28]
        jmp ebx
.guest:
        mov eax, 1                      ; exit(0)
        xor ebx, ebx
        int 0x80
        jmp $

pm_guest:
        mov eax, 1                      ; exit(7), which only the emulator could make
        mov ebx, 7
guest_syscall:
        int 0x80
        jmp $

align 4
resume_pm:
        times 11 dd 0
        dd 0x5a5a5a5a                   ; EAX
        dd 0                            ; CR2
        dd 0x11                         ; CR0: PE, ET
        dd 0, 0                         ; trap, error
        dd pm_guest                     ; EIP
        dd 0x1013                       ; CS
        dd 0x202                        ; EFLAGS
        dd pm_stack_top                 ; ESP
        dd 0x101b                       ; SS
        dd 0, 0, 0, 0                   ; ES, DS, FS, GS

align 16
        times 0x400 db 0
pm_stack_top:
        times 0x800 db 0
stack_top:
        dd 0, 0, 0, 0
