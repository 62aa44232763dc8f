; The paging test's guest system (ring 2, at SYS_BASE) and its application
; (ring 3, at APP_BASE), in one file: the system's page first, the
; application's after it. Both run with the guest's paging on; results go to
; the results page (paging_layout.inc).
;
; The system: a read and a write of a page with its own entry read back
; after each (accessed, then dirty); a changed entry made visible with
; INVLPG; then the application. Back through int 0x30 it idles in a patched
; HLT, taking timer interrupts, until the test says go; then it reads its
; pages again and ends with UD2 for the emulator.
bits 32
%include "paging_layout.inc"

section sys start=0 vstart=SYS_BASE
sys_start:
        mov ax, DS2
        mov ds, ax
        mov es, ax
        mov eax, [SYS_DATA]
        mov eax, [SYS_PT_WINDOW + ((SYS_DATA >> 12) & 0x3ff) * 4]
        mov [SYS_RESULTS + R_PTE_READ], eax
        mov dword [SYS_DATA], 'WRIT'
        mov eax, [SYS_PT_WINDOW + ((SYS_DATA >> 12) & 0x3ff) * 4]
        mov [SYS_RESULTS + R_PTE_WRITE], eax
        mov eax, [SYS_SWAPPED]
        mov [SYS_RESULTS + R_OLD], eax
        mov dword [SYS_PT_WINDOW + ((SYS_SWAPPED >> 12) & 0x3ff) * 4], NEW_PHYS | 3
        mov eax, SYS_SWAPPED
        invlpg [eax]
        mov eax, [SYS_SWAPPED]
        mov [SYS_RESULTS + R_NEW], eax
        push DS3                        ; to the application at ring 3
        push APP_STACK_TOP
        push 0x202
        push CS3
        push APP_BASE
        iretd

idle:
        cmp dword [SYS_RESULTS + R_GO], 0
        jne go
        times (SYS_IDLE_HLT - SYS_BASE) - ($ - $$) nop
        hlt                             ; the patch point: the machine sleeps
        jmp idle
go:
        mov eax, [SYS_DATA]
        mov [SYS_RESULTS + R_AFTER_DATA], eax
        mov eax, [SYS_SWAPPED]
        mov [SYS_RESULTS + R_AFTER_NEW], eax
        ud2

        times (SYS_PF - SYS_BASE) - ($ - $$) nop
pf_handler:                             ; error code, EIP, CS, EFLAGS, ESP, SS
        push eax
        push ds
        mov ax, DS2
        mov ds, ax
        mov eax, cr2
        mov [SYS_RESULTS + R_CR2], eax
        mov eax, [esp + 8]
        mov [SYS_RESULTS + R_ERR], eax
        inc dword [SYS_RESULTS + R_PF]
        add dword [esp + 12], 7         ; past the faulting write (C6 05 imm32 imm8)
        pop ds
        pop eax
        add esp, 4
        iretd

        times (SYS_TIMER - SYS_BASE) - ($ - $$) nop
timer_handler:
        push eax
        push ds
        mov ax, DS2
        mov ds, ax
        inc dword [SYS_RESULTS + R_TICKS]
        mov al, 0x20                    ; end of interrupt
        out 0x20, al
        pop ds
        pop eax
        iretd

        times (SYS_APP_DONE - SYS_BASE) - ($ - $$) nop
app_done:
        mov ax, DS2
        mov ds, ax
        mov es, ax
        mov esp, SYS_STACK_TOP          ; the application's frame is dropped
        mov dword [SYS_RESULTS + R_READY], 1
        sti
        jmp idle

        times (SYS_SPIN - SYS_BASE) - ($ - $$) nop
spin:
        jmp spin

        times 0x1000 - ($ - $$) db 0

section app start=0x1000 vstart=APP_BASE
app_start:
        mov ax, ss
        mov ds, ax
        mov es, ax
        mov byte [APP_RO], 1            ; a user write to a read-only page: the guest's fault
        mov eax, [APP_RO]
        mov [APP_RESULTS + R_BEFORE], eax
        int 0x30                        ; back to the system
        jmp $
