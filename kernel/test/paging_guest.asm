; The paging test's guest system (ring 2, at SYS_BASE) and its application
; (ring 3, at APP_BASE), in one file: the system's page first, the
; application's after it. Both run with the guest's paging on; results go to
; the results page (paging_layout.inc).
;
; The system: a read and a write of a page with its own entry read back
; after each (accessed, then dirty); a changed entry made visible with
; INVLPG, and again with the TLB flush the kernel serves (F0 5F 2C); an LDT
; the emulator makes the process's (F0 5F 2A); then the application, which
; reads through it. Back through int 0x30 it rewrites entries of the loaded
; LDT and loads them, then idles in a patched HLT, taking timer interrupts,
; until the test says go; then it reads its pages again and ends with UD2
; for the emulator.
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
        jmp ldt_stage

ldt_back:                               ; the emulator resumes behind the call
        mov ax, DS2
        mov ds, ax
        mov es, ax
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
        jmp plant

        times (SYS_SPIN - SYS_BASE) - ($ - $$) nop
spin:
        jmp spin

        times (SYS_LDT_STAGE - SYS_BASE) - ($ - $$) nop
ldt_stage:
        ; The entry changed back and the guest TLB flushed in the kernel: the old page.
        mov dword [SYS_PT_WINDOW + ((SYS_SWAPPED >> 12) & 0x3ff) * 4], OLD_PHYS | 3
        db 0xf0, 0x5f, 0x2c
        mov eax, [SYS_SWAPPED]
        mov [SYS_RESULTS + R_SERVED], eax
        mov dword [SYS_PT_WINDOW + ((SYS_SWAPPED >> 12) & 0x3ff) * 4], NEW_PHYS | 3
        mov eax, SYS_SWAPPED
        invlpg [eax]
        ; Entry 8 of the LDT: ring-3 data, base APP_RO, limit 0xfff, 32-bit.
        mov dword [SYS_LDT + 8 * 8], ((APP_RO & 0xffff) << 16) | 0xfff
        mov dword [SYS_LDT + 8 * 8 + 4], (APP_RO & 0xff000000) | 0x40f200 | ((APP_RO >> 16) & 0xff)
        times (SYS_LDT_CALL - SYS_BASE) - ($ - $$) nop
        db 0xf0, 0x5f, 0x2a             ; the emulator: SET_UNIX_LDT_DSCR, and on from here
        jmp ldt_back

        times (SYS_NP - SYS_BASE) - ($ - $$) nop
np_handler:
        push dword 11
        jmp seg_fault
        times (SYS_GP - SYS_BASE) - ($ - $$) nop
gp_handler:
        push dword 13
seg_fault:                              ; vector, error code, EIP, CS, EFLAGS
        push eax
        push ebx
        push ds
        mov ax, DS2
        mov ds, ax
        log_segfault SYS_RESULTS, 12
        add dword [esp + 20], 2         ; past the faulting load (8E C0)
        pop ds
        pop ebx
        pop eax
        add esp, 8
        iretd

        times (SYS_PLANT - SYS_BASE) - ($ - $$) nop
plant:
        ; Entries written while the LDT is loaded: DPL 0 flat data, data
        ; based at the host's kernel window, and ring-2 data over SYS_DATA.
        mov dword [SYS_LDT + 9 * 8], 0xffff
        mov dword [SYS_LDT + 9 * 8 + 4], 0xcf9200
        mov dword [SYS_LDT + 10 * 8], 0xffff
        mov dword [SYS_LDT + 10 * 8 + 4], 0xc0cfd200
        mov dword [SYS_LDT + 11 * 8], ((SYS_DATA & 0xffff) << 16) | 0xfff
        mov dword [SYS_LDT + 11 * 8 + 4], (SYS_DATA & 0xff000000) | 0x40d200 | ((SYS_DATA >> 16) & 0xff)
        mov eax, LDT_DPL0
        mov es, eax                     ; refused: the system's own fault
        mov eax, LDT_KERNEL
        mov es, eax                     ; refused
        xor eax, eax
        mov ax, es
        mov [SYS_RESULTS + R_ES_AFTER], eax
        mov eax, LDT_NEW
        mov es, eax                     ; checked at its fault, then loaded
        mov eax, [es:0]
        mov [SYS_RESULTS + R_LDT_NEW], eax
        mov eax, DS2
        mov es, eax
        mov dword [SYS_RESULTS + R_READY], 1
        sti
        jmp idle

        times 0x1000 - ($ - $$) db 0

section app start=0x1000 vstart=APP_BASE
app_start:
        mov ax, ss
        mov ds, ax
        mov es, ax
        mov byte [APP_RO], 1            ; a user write to a read-only page: the guest's fault
        mov eax, [APP_RO]
        mov [APP_RESULTS + R_BEFORE], eax
        mov eax, LDT_APP                ; the guest's LDT, loaded without a trap
        mov ds, eax
        mov eax, [0]
        mov bx, ss
        mov ds, bx
        mov [APP_RESULTS + R_LDT_READ], eax
        int 0x30                        ; back to the system
        jmp $
