; A Windows 95 guest system on the synthetic patch tables whose VxD segment
; reaches the module's fast path: service 26 (the VxD loader's real-mode
; initialisation, enhanced_mode.inc) makes it Windows 95 at access level 2;
; INT 41h 0x50 and then service 39 report VXDTEST segment 1 (ES:0 the
; segment information record) at vxd_code (the trace build queues it at the
; first, the release build, which takes VxD segments from service 39 only,
; at the second); then the guest turns paging on (4 MB mapped one to
; one). The emulator patches the segment (its INC EBX at 0x20 becomes a NOP)
; and makes its PUSHF at 0x10 and POPF at 0x13 HLT points, which the module
; plays; the guest runs the segment. INT 41h 0x150 loads the dynamic VxD
; DYNTEST twice, at 0x1440 and 0x1450: each copy is patched as it loads (its
; INC EBX a NOP), at every level. The guest turns paging off and divides by
; zero in an IOS segment 3 it reports then: the version is gone, so the
; division reaches the guest. Below level 2 VXDTEST is not patched and runs
; as written. Results from 0x510:
;   0x510 the flags the PUSHF at 0x10 pushed   0x514 the flags after the POPF at 0x13
;   0x518 EBX after the segment   0x51C divide errors the guest got
;   0x520 EBX after both copies of DYNTEST
        bits 16
        org 0

STEP_AT   equ 0x0500
R_PUSHED  equ 0x0510
R_POPPED  equ 0x0514
R_EBX     equ 0x0518
R_DE      equ 0x051C
R_DYN     equ 0x0520
RECORD_SEL equ GUEST_SEL
PAGE_DIR  equ 0x20000
PAGE_TABLE equ 0x21000
VXD_AT    equ 0x1400
DYN1_AT   equ 0x1440
DYN2_AT   equ 0x1450
POPPED    equ 0x8d7                     ; OF SF ZF AF PF CF and bit 1

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        call enhanced_mode
        xor eax, eax
        mov ebx, de_handler
        mov cl, 0x8e
        call set_gate
        mov bx, 1                       ; VXDTEST segment 1
        mov ecx, vxd_code
        mov ebp, 0x40
        mov edx, vxdtest
        mov esi, dos386
        mov di, 0x28
        call fill_record
        mov ax, 0x50                    ; the trace build queues it here
        mov si, 0x80                    ; a VxD code segment
        xor edi, edi                    ; ES:EDI, the module name 0x50 looks up
        int 0x41
        mov al, 0x80                    ; the release build here (the trace build keeps the first)
        db 0xf0, 0x5f, 0x27             ; service 39
        mov ax, DATA32
        mov es, ax
        mov edi, PAGE_TABLE             ; 4 MB one to one
        mov eax, 7
        mov ecx, 1024
.pte:   stosd
        add eax, 0x1000
        loop .pte
        mov dword [PAGE_DIR], PAGE_TABLE | 7
        mov eax, PAGE_DIR
        mov cr3, eax
        mov eax, cr0
        or eax, 0x80000000
        mov cr0, eax
        jmp .paging
.paging:
        call vxd_code
        mov [R_PUSHED], esi
        mov [R_POPPED], edi
        mov [R_EBX], ebx
        mov ecx, DYN1_AT                ; DYNTEST loaded twice
        call load_dynamic
        mov ecx, DYN2_AT
        call load_dynamic
        xor ebx, ebx
        call DYN1_AT
        call DYN2_AT
        mov [R_DYN], ebx
        mov eax, cr0
        and eax, 0x7fffffff
        mov cr0, eax
        jmp .flat
.flat:
        mov bx, 3                       ; IOS segment 3, with no version any more
        mov ecx, ios_code
        mov ebp, 0x10
        mov edx, ios
        mov esi, dos386
        mov di, 0x28
        call fill_record
        mov al, 0x80
        db 0xf0, 0x5f, 0x27             ; service 39
        mov ax, DATA32
        mov es, ax
        call ios_code
        mov word [STEP_AT], 3
        db 0xf0, 0x5f, 0x18             ; service 24: the log written out
        jmp back_to_real

; load_dynamic: INT 41h 0x150, the dynamic VxD DYNTEST's segment 1 loaded at ECX.
load_dynamic:
        mov bx, 1
        mov ebp, 0x10
        mov edx, dyntest
        mov esi, dyntest_module
        mov di, 0x28
        call fill_record
        mov ax, 0x150
        int 0x41
        mov ax, DATA32
        mov es, ax
        ret

de_handler:
        inc dword [R_DE]
        add dword [esp], 2              ; DIV EBX
        iretd

%include "vxd_record.inc"
%include "enhanced_mode.inc"

vxdtest: db "VXDTEST", 0
dyntest: db "DYNTEST", 0
dyntest_module: db "DYNTEST.VXD", 0
dos386: db "DOS386", 0
ios:    db "IOS", 0

%macro guest_gdt 0
        dw 25, record, 0x9200, 0x0000   ; RECORD_SEL: the record, data
%endmacro
%include "pm_tables.inc"
        bits 32
; VXDTEST segment 1 at VXD_AT.
        times VXD_AT - ($ - $$) db 0
vxd_code:
        xor ebx, ebx
        mov eax, POPPED
        times vxd_code + 0x10 - $ nop
        pushf                           ; 0x10: a HLT point
        pop esi
        push eax
        popf                            ; 0x13: a HLT point
        pushf
        pop edi
        push esi
        popf
        times vxd_code + 0x20 - $ nop
        inc ebx                         ; 0x20: a NOP
        ret
        times vxd_code + 0x40 - $ nop

        times DYN1_AT - ($ - $$) db 0
        inc ebx                         ; DYN1_AT: a NOP
        ret
        times DYN2_AT - ($ - $$) db 0
        inc ebx                         ; DYN2_AT: a NOP
        ret

        align 16
ios_code:
        xor edx, edx
        xor ebx, ebx
        div ebx
        ret

%include "guest_end.inc"
