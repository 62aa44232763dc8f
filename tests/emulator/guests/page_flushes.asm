; The memory-manager hooks' page flushes and switches with guest paging on:
; a page directory at 0x10000 maps the first 4 MB one to one (the page table
; at 0x11000) and the second 4 MB through a table at 0x12000. Each case reads
; a page, points its page-table entry at another physical page (0x40000
; holds 0xAAAAAAAA, 0x41000 0xBBBBBBBB) and makes the hook's call that tells
; of the change; the read after the call must see the new page:
;   0x510 linear 0x300000 after service 0x43 (one page at ESI << 12)
;   0x514 linear 0x301000 after service 0x42 (one page at the address at ESP + 4)
;   0x518 linear 0x50000 after service 0x48 (a switch of the virtual machine in EBX)
;   0x51C linear 0x400000 after service 0x38 (a switch of the memory context at ESP + 12)
;   0x520 linear 0x302000 after service 0x39 (the whole translation cache,
;         which the emulator serves with LOAD_PTES)
; The module serves 0x38, 0x42, 0x43 and 0x48 in its trap path.
        bits 16
        org 0

STEP_AT   equ 0x0500
R_DONATE  equ 0x0510
R_TMPALI  equ 0x0514
R_VMSW    equ 0x0518
R_CTXSW   equ 0x051C
R_TLB     equ 0x0520
PDIR      equ 0x10000
PT0       equ 0x11000
PT1       equ 0x12000
PAGE_A    equ 0x40000
PAGE_B    equ 0x41000
PRESENT_RW equ 7

%macro service 1
        db 0xf0, 0x5f, %1
%endmacro
; repoint LINEAR, TABLE: the entry of LINEAR in TABLE names PAGE_B.
%macro repoint 2
        mov dword [%2 + ((%1 >> 12) & 0x3ff) * 4], PAGE_B | PRESENT_RW
%endmacro

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        mov dword [PAGE_A], 0xAAAAAAAA
        mov dword [PAGE_B], 0xBBBBBBBB
        mov edi, PT0
        mov eax, PRESENT_RW
        mov ecx, 1024
.one:   stosd
        add eax, 0x1000
        loop .one
        mov edi, PT1
        mov eax, PAGE_A | PRESENT_RW
        mov ecx, 1024
        rep stosd
        mov dword [PT0 + (0x300000 >> 12) * 4], PAGE_A | PRESENT_RW
        mov dword [PT0 + (0x301000 >> 12) * 4], PAGE_A | PRESENT_RW
        mov dword [PT0 + (0x50000 >> 12) * 4], PAGE_A | PRESENT_RW
        mov dword [PT0 + (0x302000 >> 12) * 4], PAGE_A | PRESENT_RW
        mov edi, PDIR
        xor eax, eax
        mov ecx, 1024
        rep stosd
        mov dword [PDIR], PT0 | PRESENT_RW
        mov dword [PDIR + 4], PT1 | PRESENT_RW
        mov eax, PDIR
        mov cr3, eax
        mov eax, cr0
        or eax, 0x80000000
        mov cr0, eax
        mov word [STEP_AT], 3

        mov eax, [0x300000]
        repoint 0x300000, PT0
        mov esi, 0x300000 >> 12
        service 0x43
        mov eax, [0x300000]
        mov [R_DONATE], eax

        mov eax, [0x301000]
        repoint 0x301000, PT0
        push dword 0x301000
        push dword 0                    ; the return address the hook sees at ESP
        service 0x42
        add esp, 8
        mov eax, [0x301000]
        mov [R_TMPALI], eax

        mov eax, [0x50000]
        repoint 0x50000, PT0
        mov ebx, 0x1000
        service 0x48
        mov eax, [0x50000]
        mov [R_VMSW], eax

        mov eax, [0x400000]
        repoint 0x400000, PT1
        push dword 5                    ; ESP + 12: the new context
        push dword 0
        push dword 0
        push dword 0
        service 0x38
        add esp, 16
        mov eax, [0x400000]
        mov [R_CTXSW], eax

        mov eax, [0x302000]
        repoint 0x302000, PT0
        push dword 0                    ; the return address the hook shows at ESP
        service 0x39
        add esp, 4
        mov eax, [0x302000]
        mov [R_TLB], eax

        mov eax, cr0
        and eax, 0x7fffffff
        mov cr0, eax
        mov word [STEP_AT], 4
        jmp back_to_real

%macro guest_gdt 0
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
