; Paging: the guest builds a page directory that maps its first 4 MB onto
; themselves and a second table for linear 0x400000 up, loads CR3 and sets
; PG. A write to a page whose entry is not present reaches its level-0 page
; fault handler with CR2 and the error code; the handler maps the page and
; the write is done again. A page whose entry the guest changes keeps the
; old frame until INVLPG, shows the next change after a reload of CR3 and
; the frame of another directory after a load of that directory's CR3. Then
; the guest leaves protected mode with PE and PG cleared in one write.
; Results from 0x510:
;   0x510 page faults   0x514 CR2   0x518 the error code
;   0x51C what the write stored, read back through the frame it went to
;   0x520 the changed page before the change   0x524 after the change
;   0x528 after INVLPG   0x52C after the CR3 reload   0x530 after the new directory
        bits 16
        org 0

STEP_AT      equ 0x0500
R_PF_COUNT   equ 0x0510
R_PF_CR2     equ 0x0514
R_PF_ERR     equ 0x0518
R_PF_WRITTEN equ 0x051C
R_TLB_FIRST  equ 0x0520
R_TLB_STALE  equ 0x0524
R_TLB_INVLPG equ 0x0528
R_TLB_CR3    equ 0x052C
R_TLB_DIR    equ 0x0530

PD       equ 0x10000                    ; the directory: tables 0 and 1
PT0      equ 0x11000                    ; linear 0-4 MB onto themselves
PT1      equ 0x12000                    ; linear 0x400000 up
PD2      equ 0x13000                    ; another directory: tables 0 and 2
PT2      equ 0x14000
FRAME_A  equ 0x20000                    ; frames with a mark each
FRAME_B  equ 0x21000
FRAME_C  equ 0x22000
FRAME_D  equ 0x23000                    ; the faulting page's frame
FRAME_E  equ 0x24000
PTE_BITS equ 7                          ; present, writable, user
L_FAULT  equ 0x400000                   ; not present until the handler maps it
L_CHANGE equ 0x401000                   ; the page whose entry changes
PF_VALUE equ 0x5a5a5a5a
CR0_PG   equ 0x80000000

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        mov eax, 14
        mov ebx, pf_handler
        mov cl, 0x8e
        call set_gate
        mov edi, PD                     ; the five tables cleared
        mov ecx, 5 * 1024
        xor eax, eax
        rep stosd
        mov edi, PT0
        mov eax, PTE_BITS
        mov ecx, 1024
.same:  stosd
        add eax, 0x1000
        loop .same
        mov dword [PD], PT0 | PTE_BITS
        mov dword [PD + 4], PT1 | PTE_BITS
        mov dword [PT1 + 4], FRAME_A | PTE_BITS
        mov dword [PD2], PT0 | PTE_BITS
        mov dword [PD2 + 4], PT2 | PTE_BITS
        mov dword [PT2 + 4], FRAME_E | PTE_BITS
        mov dword [FRAME_A], 0xaaaa0001
        mov dword [FRAME_B], 0xbbbb0002
        mov dword [FRAME_C], 0xcccc0003
        mov dword [FRAME_E], 0xeeee0005
        mov eax, PD
        mov cr3, eax
        mov eax, cr0
        or eax, CR0_PG
        mov cr0, eax
        mov word [STEP_AT], 3

        mov dword [L_FAULT], PF_VALUE
        mov eax, [FRAME_D]
        mov [R_PF_WRITTEN], eax

        mov eax, [L_CHANGE]
        mov [R_TLB_FIRST], eax
        mov dword [PT1 + 4], FRAME_B | PTE_BITS
        mov eax, [L_CHANGE]             ; the host still maps the old frame
        mov [R_TLB_STALE], eax
        invlpg [L_CHANGE]
        mov eax, [L_CHANGE]
        mov [R_TLB_INVLPG], eax
        mov dword [PT1 + 4], FRAME_C | PTE_BITS
        mov eax, cr3
        mov cr3, eax
        mov eax, [L_CHANGE]
        mov [R_TLB_CR3], eax
        mov eax, PD2
        mov cr3, eax
        mov eax, [L_CHANGE]
        mov [R_TLB_DIR], eax
        jmp back_to_real                ; its CR0 write clears PG with PE

; Page faults: the count, CR2 and the error code kept; the faulting page mapped.
pf_handler:
        pop dword [R_PF_ERR]
        push eax
        mov eax, cr2
        mov [R_PF_CR2], eax
        inc dword [R_PF_COUNT]
        mov dword [PT1], FRAME_D | PTE_BITS
        pop eax
        iretd

%macro guest_gdt 0
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
