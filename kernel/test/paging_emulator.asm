; The test emulator of the paging test, linked at 0xBF000000. The test
; writes the session node's descriptor into the first word.
;
; First entry (virtual-8086 mode, at ring 3 on the selectors of the first
; SETUP_EM): it moves to ring 1, gives the module the guest's descriptor
; tables and the idle loop's HLT patch, places the system's selectors,
; turns guest paging on and maps a page of another memory context, then
; resumes the guest system at ring 2. The system's F0 5F 2A enters to have
; its LDT set (SET_UNIX_LDT_DSCR) and goes on. The system's UD2 after its last stage
; enters again: paging off, a read of guest memory through the flat view,
; paging on again, and the system resumed where it waits for its end. Any
; other entry is recorded and ends the process. Every vm86 command's result
; goes to the results page.
bits 32
%include "paging_layout.inc"
%include "emulator_calls.inc"
emulator_start
params_call:    dd 0x2e, em_params, em_info, 0, 0       ; LOAD_EM_PARAMS
hlt_call:       dd 0x2d, 1, hlt_buckets, 0, 0           ; LOAD_HLT_PATCHES, two buckets
cs2_call:       dd 0x19, cs2_dscr, 0, 0, 0              ; SET_GDT_DSCR
ds2_call:       dd 0x19, ds2_dscr, 0, 0, 0
paging_on:      dd 0x2b, 1, 1, DIR_PHYS, 0              ; WIN_PAGE on, memory context 1
paging_off:     dd 0x2b, 0, 0, 0, 0
other_call:     dd 0x2a, other_pair, 1, 7, 0            ; LOAD_PTES, one pair in memory context 7
other_pair:     dd OTHER_LINEAR, OTHER_PHYS | 7
ldt_call:       dd 0x28, SYS_LDT, LDT_LIMIT, 0, 0               ; SET_UNIX_LDT_DSCR
cs2_dscr:       dd CS2, 0, 0xbffff, 0xda, 0xc           ; flat code and data, DPL 2
ds2_dscr:       dd DS2, 0, 0xbffff, 0xd2, 0xc
em_params:      dd 0, 0, idtr_image, tr_image, gdtr_image, 0
em_info:        dd 0, 0, 0
calls_at:       dd RESULTS_VIEW + R_CALLS

vm86_call_routine

; vm86 command at edx, its result into the results page.
vm86:
        call vm86_call
        mov ebx, [calls_at]
        mov [ebx], eax
        add dword [calls_at], 4
        ret

v86_entry:
        to_ring1
        mov edx, params_call
        call vm86
        mov edx, hlt_call
        call vm86
        mov edx, cs2_call
        call vm86
        mov edx, ds2_call
        call vm86
        mov edx, paging_on
        call vm86
        mov edx, other_call
        call vm86
        mov esp, resume_system
        mov eax, 2                      ; RESUME
        int 0x22
        jmp $

pm_entry:
        data_from_stack
        cmp dword [esp + 16], SYS_LDT_CALL
        je ldt_entry
        cmp dword [esp + 20], CS2
        jne .count
        test dword [esp + 12], 4        ; a fault of an LDT selector: the system's loads
        jz .count
        cmp dword [esp + 8], 13
        je seg_entry
        cmp dword [esp + 8], 11
        je seg_entry
.count:
        inc dword [RESULTS_VIEW + R_EM_ENTRIES]
        cmp dword [esp + 8], 6          ; the trap: the system's UD2
        jne .unexpected
        cmp dword [esp + 20], CS2       ; the interrupted CS
        jne .unexpected
        cmp dword [RESULTS_VIEW + R_DONE], 0
        jne .unexpected
        mov edx, paging_off
        call vm86
        mov eax, [NEW_PHYS]             ; guest physical, now linear again
        mov [RESULTS_VIEW + R_FLAT], eax
        mov edx, paging_on
        call vm86
        mov dword [RESULTS_VIEW + R_DONE], 1
        mov esp, resume_spin
        mov eax, 2
        int 0x22
        jmp $
.unexpected:
        mov eax, [esp + 8]
        mov [RESULTS_VIEW + R_BAD], eax
        mov eax, [esp + 12]
        mov [RESULTS_VIEW + R_BAD + 4], eax
        mov eax, [esp + 16]
        mov [RESULTS_VIEW + R_BAD + 8], eax
        mov eax, [esp + 20]
        mov [RESULTS_VIEW + R_BAD + 12], eax
        mov eax, 1                      ; exit(3)
        mov ebx, 3
        int 0x80
        jmp $

; The system's F0 5F 2A: its LDT becomes the process's, and the system goes on behind the call.
ldt_entry:
        mov edx, ldt_call
        call vm86_call
        mov [RESULTS_VIEW + R_LDT_SET], eax
        mov esp, resume_ldt
        mov eax, 2
        int 0x22
        jmp $

; A refused load of the system's: logged as its own handlers log it, and
; the system resumed behind the load (8E C0).
seg_entry:
        log_segfault RESULTS_VIEW, 8
        mov esi, esp
        mov edi, resume_seg + 48
        mov ecx, 9                      ; CR2 to SS
        cld
        rep movsd
        add dword [resume_seg + 48 + 16], 2
        mov esp, resume_seg
        mov ax, DS2                     ; the system's data selectors go back with it
        mov ds, ax
        mov es, ax
        mov eax, 2
        int 0x22
        jmp $

; Frames int 0x22 function 2 resumes from: 11 words, then EAX, CR2, CR0,
; trap, error, EIP, CS, EFLAGS, ESP, SS, ES, DS, FS, GS.
align 4
resume_system:
        times 11 dd 0
        dd 0, 0, 0x80000011, 0, 0, SYS_BASE, CS2, 0x202, SYS_STACK_TOP, DS2, 0, 0, 0, 0
resume_spin:
        times 11 dd 0
        dd 0, 0, 0x80000011, 0, 0, SYS_SPIN, CS2, 0x202, SYS_STACK_TOP, DS2, 0, 0, 0, 0
resume_seg:
        times 11 dd 0
        times 14 dd 0
resume_ldt:
        times 11 dd 0
        dd 0, 0, 0x80000011, 0, 0, SYS_LDT_CALL + 3, CS2, 0x202, SYS_STACK_TOP, DS2, 0, 0, 0, 0

; The guest's descriptor tables and task register as the emulator keeps them.
%macro gate 2                           ; vector's handler, gate DPL
        dw %1 & 0xffff, CS2, 0x8e00 | (%2 << 13), %1 >> 16
%endmacro
%macro descriptor 2                     ; access byte, granularity and size flags
        dw 0xffff, 0
        db 0, %1, 0x0b | (%2 << 4), 0
%endmacro
align 8
idtr_image:     dw idt_end - idt - 1
                dd idt
tr_image:       db 0x9, 0, 0, 0
                dd tss, 0x67
gdtr_image:     dw gdt_end - gdt - 1
                dd gdt
align 8
idt:
        times 8 dq 0
        gate SYS_TIMER, 0               ; 8
        times 2 dq 0
        gate SYS_NP, 0                  ; 11
        dq 0
        gate SYS_GP, 0                  ; 13
        gate SYS_PF, 0                  ; 14
        times 0x30 - 15 dq 0
        gate SYS_APP_DONE, 3            ; 0x30, for ring 3
idt_end:
tss:
        dd 0, SYS_STACK_TOP, DS2
        times 23 dd 0
gdt:
        times 0x202 dq 0
        descriptor 0xfa, 0xc            ; 0x1013: ring 3 code
        descriptor 0xf2, 0xc            ; 0x101b: ring 3 data
        descriptor 0xda, 0xc            ; 0x1022: ring 2 code
        descriptor 0xd2, 0xc            ; 0x102a: ring 2 data
gdt_end:

; The idle loop's HLT: a patch point that plays a real HLT (the machine sleeps).
align 4
hlt_buckets:
        dd hlt_record, 0, 0, 1, 0       ; bucket 0: SYS_IDLE_HLT is even
        dd 0, 0, 0, 0, 0
hlt_record:
        dd 0, SYS_IDLE_HLT, 0, 0
        db 0xf4, 0, 0, 0

align 16
        times 0x800 db 0
stack_top:
        dd 0, 0, 0, 0
