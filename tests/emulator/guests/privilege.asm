; Privilege: IRET from level 0 to ring-3 code; 1000 rounds of INT 0x40 from
; ring 3 through a DPL-3 trap gate into a level-0 handler and its IRET back;
; a far CALL through a DPL-3 call gate with 2 parameters into level 0 and
; RETF 8 back to the outer stack; CLI at ring 3 with IOPL 0 and a divide by
; zero, each reflected into its level-0 handler (general protection with
; error 0) with EIP at the faulting instruction. POPF, PUSHF and CLI as the
; emulator plays them: a data selector whose GDT entry was empty when the GDT
; was loaded is a proxy on the host, and while FS holds one the emulator
; steps the guest and runs every PUSHF, POPF and CLI itself (at access
; levels 0 and 1: level 2 has no proxies, and the entry is the host's own). At level 0 with
; IOPL 0 a POPF changes IF and IOPL; at level 3 with IOPL 0 it changes
; neither; at level 3 with IOPL 3 it changes IF but not IOPL, and a PUSHF
; that ran natively (the first instruction after the load of FS, so TF is
; set in its image) followed by CLI has the host's IF cleared in its image.
; The flags are kept as the IF, TF and IOPL bits (0x3300) of a PUSHF's image.
; Then, still at ring 3 but on segments of its own LDT, the three services of
; the emulator's call gate (LDT selector 0x84, the service's index in the
; offset's third byte of a 32-bit far call): 0 copies a descriptor and pops
; BX, DS, DI and ES; 1, with BX naming the caller's own stack descriptor,
; stores the access word and pops ES, BX and AX, and the caller comes back on
; the scratch stack alias 0x57; 2 notes the stack selector 1 replaced at
; DS:0x24C0 and makes SS the DS. ES and DS there are a data segment over no
; descriptor table (L_DATA, base 0x2000), which the host holds writable.
; Results from 0x510:
;   0x510 INT 0x40 rounds      0x514, 0x518 the gate's parameters as level 0 saw them
;   0x51C ESP after the RETF   0x520 the general protection's error code
;   0x524 1 when its EIP was the CLI's   0x528 1 when the divide error's EIP was the DIV's
;   0x52C level 0, IOPL 0: after CLI   0x530 after POPF of IF   0x534 after POPF of IOPL 3
;   0x538 level 3, IOPL 0: after POPF of IF and IOPL 3
;   0x53C level 3, IOPL 3: the native PUSHF's image after CLI   0x540 after POPF of IF and IOPL 0
; The call gate's results, from L_DATA:0x100 (linear 0x2100):
;   +0 EBX, +4 EDI, +8 ES, +0xA DS and +0xC the bytes popped after service 0
;   +0x10 SS after service 1, +0x12 SS after service 2, +0x14 the bytes popped
;   by service 1, +0x18 EAX and +0x1C EBX after it, +0x20 ES
;   +0x40 the 8 bytes service 0 copied
; with the access word of service 1 at L_DATA:0x9D (0x209D) and the stack
; selector of service 2 at L_DATA:0x24C0 (0x44C0).
; The step at 0x500: 3 at ring 3 with IOPL 0, 4 with IOPL 3, 5 on the LDT,
; 0x50C0 at the end.
        bits 16
        org 0

STEP_AT   equ 0x0500
R_ROUNDS  equ 0x0510
R_P1      equ 0x0514
R_P2      equ 0x0518
R_ESP     equ 0x051C
R_GP_ERR  equ 0x0520
R_GP_EIP  equ 0x0524
R_DE_EIP  equ 0x0528
R_FLAGS0  equ 0x052C
R_FLAGS3  equ 0x0538
R_FLAGS3I equ 0x053C
RING3_ESP equ 0x6000
ROUNDS    equ 1000
CALL_GATE equ GUEST_SEL | 3
STEP0     equ GUEST_SEL + 8             ; empty at LGDT: proxies once written
STEP3     equ GUEST_SEL + 0x10
SEEN      equ 0x3300                    ; IOPL, IF and TF of a flags image
LDT_SEL   equ GUEST_SEL + 0x18
EM_GATE   equ 0x84 | 3                  ; the emulator's call gate
L_CODE    equ 18 * 8 | 7                ; the guest's LDT entries, RPL 3
L_STACK   equ 19 * 8 | 7
L_DATA    equ 20 * 8 | 7
L_SRC     equ 21 * 8 | 7
LDT_LIMIT equ 22 * 8 - 1
G_AT      equ 0x100                     ; the gate's results in L_DATA
G_COPY    equ G_AT + 0x40
ACCESS    equ 0x4ff2                    ; service 1's new access word

; pushed_flags AT: the IF, TF and IOPL of a PUSHF's image at AT.
%macro pushed_flags 1
        pushf
        pop eax
        and eax, SEEN
        mov [%1], eax
%endmacro

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        mov eax, 0x40
        mov ebx, int40
        mov cl, 0xef                    ; 32-bit trap gate, DPL 3
        call set_gate
        mov eax, 13
        mov ebx, gp_handler
        mov cl, 0x8e                    ; 32-bit interrupt gate, DPL 0
        call set_gate
        xor eax, eax
        mov ebx, de_handler
        call set_gate
        mov eax, 0x42
        mov ebx, leave_ring3
        mov cl, 0xef
        call set_gate
        mov eax, 0x43
        mov ebx, leave_ring3
        call set_gate
        mov al, 0xff                    ; no interrupt line while the guest's IF is set
        out 0x21, al
        out 0xa1, al
        mov dword [gdt + STEP0], 0x0000ffff      ; flat data, level 0
        mov dword [gdt + STEP0 + 4], 0x00cf9200
        mov dword [gdt + STEP3], 0x0000ffff      ; flat data, level 3
        mov dword [gdt + STEP3 + 4], 0x00cff200
        mov ax, STEP0
        mov fs, ax
        nop
        cli
        pushed_flags R_FLAGS0
        push dword 0x202
        popf
        pushed_flags R_FLAGS0 + 4
        push dword 0x3002
        popf
        pushed_flags R_FLAGS0 + 8
        push dword 0x2
        popf
        xor eax, eax
        mov fs, ax
        iret_to_ring3 ring3, RING3_ESP, 0x2 ; IF clear, IOPL 0

ring3:
        mov ax, DATA3
        mov ds, ax
        mov es, ax
        mov word [STEP_AT], 3
        mov ecx, ROUNDS
.round: int 0x40
        loop .round
        push dword 0x11111111
        push dword 0x22222222
        call CALL_GATE:0
        mov [R_ESP], esp
cli_at: cli
        xor eax, eax
        xor edx, edx
        xor ebx, ebx
div_at: div ebx
        mov ax, STEP3 | 3
        mov fs, ax
        nop
        push dword 0x3202
        popf
        pushed_flags R_FLAGS3
        xor eax, eax
        mov fs, ax
        int 0x42

; Again at ring 3, now with IOPL 3.
ring3_iopl3:
        mov ax, DATA3
        mov ds, ax
        mov es, ax
        mov word [STEP_AT], 4
        mov ax, STEP3 | 3
        mov fs, ax
        pushf
        cli
        pop eax
        and eax, SEEN
        mov [R_FLAGS3I], eax
        push dword 0x202
        popf
        pushed_flags R_FLAGS3I + 4
        push dword 0x3002
        popf
        xor eax, eax
        mov fs, ax

        mov word [STEP_AT], 5
        mov ax, L_DATA
        mov ds, ax
        mov es, ax
        mov ax, L_STACK
        mov ss, ax
        jmp L_CODE:on_ldt
on_ldt:
        push word L_DATA                ; service 0 pops BX, DS, DI, ES
        push word 0x2222
        push word L_DATA
        push word 0x1111
        mov ax, L_SRC
        mov es, ax
        mov edi, marker
        mov ebx, G_COPY
        mov ebp, esp
        call EM_GATE:0 << 16
        times 27 db 0xcc                ; the service returns behind these
        mov [G_AT], ebx
        mov [G_AT + 4], edi
        mov [G_AT + 8], es
        mov [G_AT + 0xA], ds
        mov eax, esp
        sub eax, ebp
        mov [G_AT + 0xC], eax

        push word 0x3333                ; service 1 pops ES, BX, AX
        push word 0x4444
        push word L_DATA
        mov ebx, L_STACK & ~7
        mov eax, ACCESS
        mov ebp, esp
        call EM_GATE:1 << 16
        times 4 db 0xcc
        mov cx, ss                      ; nothing touches memory on the alias
        mov edx, esp
        sub edx, ebp
        mov esi, eax
        mov edi, ebx
        call EM_GATE:2 << 16
        db 0xcc
        mov [G_AT + 0x10], cx
        mov [G_AT + 0x12], ss
        mov [G_AT + 0x14], edx
        mov [G_AT + 0x18], esi
        mov [G_AT + 0x1C], edi
        mov [G_AT + 0x20], es
        int 0x43

int40:  inc dword [R_ROUNDS]
        iretd

; The call gate's target at level 0: the return address and CS, then the
; parameters (the last pushed first), then the outer ESP and SS.
gate_target:
        mov eax, [esp + 12]
        mov [R_P1], eax
        mov eax, [esp + 8]
        mov [R_P2], eax
        retf 8

gp_handler:
        pop eax
        mov [R_GP_ERR], eax
        cmp dword [esp], cli_at
        jne .skip
        mov dword [R_GP_EIP], 1
.skip:  inc dword [esp]
        iretd

de_handler:
        cmp dword [esp], div_at
        jne .skip
        mov dword [R_DE_EIP], 1
.skip:  add dword [esp], 2
        iretd

; INT 0x42 goes back to ring 3 with IOPL 3, INT 0x43 leaves protected mode.
leave_ring3:
        mov ax, DATA32
        mov ds, ax
        mov es, ax
        cmp dword [esp], ring3_iopl3
        ja back_to_real                 ; INT 0x43 returns behind ring3_iopl3
        mov ax, LDT_SEL
        lldt ax
        add esp, 20
        iret_to_ring3 ring3_iopl3, RING3_ESP, 0x3002 ; IF clear, IOPL 3

        align 8
; The LDT's segments end below the memory image: at access level 2 the
; processor reads the guest's own LDT, where the module makes any segment
; that reaches the image not present.
ldt:    times 18 dq 0                   ; the emulator's own entries
        dq 0x004ffa000000ffff           ; L_CODE: base 0, 1 MB, level 3
        dq 0x004ff2000000ffff           ; L_STACK
        dw 0xffff, 0x2000, 0xf200, 0x0040  ; L_DATA: base 0x2000, 64 KB
        dq 0x004ff2000000ffff           ; L_SRC
marker: db 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88

%macro guest_gdt 0
        dw gate_target, CODE32, 0xec02, 0  ; GUEST_SEL: 32-bit call gate, DPL 3, 2 parameters
        dq 0                               ; STEP0
        dq 0                               ; STEP3
        dw LDT_LIMIT, ldt, 0x8200, 0       ; LDT_SEL
%endmacro
%include "pm_tables.inc"
%include "guest_end.inc"
