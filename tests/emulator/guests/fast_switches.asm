; A small protected-mode guest system of its own, entered and left through
; the fast switches instead of MOV CR0: a GDT at 0x9200 laid out as the
; switches expect it (the LDT at 0x38, level-3 data over the tables at 0x40,
; level-3 data below them at 0x48 for DS, ES and SS after the switch (a
; segment the host must write-protect cannot be the stack), the level-0
; stack segment 0x50, level-3 code at 0x58 and level-0 code at
; 0x78, both 16-bit with the real-mode code's base, the TSS at 0x88), its
; register images at DS:0x110 and DS:0x11C (DS = 0x900), an LDT at 0x9400
; whose entries from 32 on are the guest's (Windows keeps the first 18).
; Real mode notes its restart point (service 2) and switches to protected
; mode at level 3 (service 9) on a stack inside the window that turns the
; kernel's fast switch on; there service 6 lays out the LDT's free chain and
; reserved entries, the descriptor services write its LDT and each written
; selector is loaded and read; service 25 goes back to real
; mode on the TSS's level-0 stack; a second service 9, after the GDT's LDT
; entry was pointed at another table and on a stack inside the window that
; turns the fast switch off, keeps the LDT of the first; service 4 restarts
; real mode at the restart point, which ends the machine (service 0x5E).
; Each data segment's first word marks it:
; 0x9800 A001, 0x9810 A002, 0x9820 A003, 0x9830 A004, 0x9840 A005.
; Results from 0x510 (words unless said):
;   0x510 LDT selector 0x10F after the first switch   0x512 0x117 after service 7
;   0x514 0x11F after service 12   0x516 0x117 after service 14
;   0x518 0x127 after service 8    0x51A AX after service 13 (chain)
;   0x51C CF after 13 (chain)      0x51E CF after 13 at BX 0x29F
;   0x520 DI after service 5       0x522 CX after service 5
;   0x524 AX after service 53      0x526 the bytes service 53 took off the stack
;   0x528 the bytes service 55 took off the stack    0x52A its flags word at BP - 4
;   0x52C SP after service 25      0x52E DX after service 25
;   0x530 EAX after service 25 (dword)
;   0x534 LDT selector 0x10F after the second switch   0x536 1 after the restart
;   0x538 1 when the IP service 25 pushed was the one behind its trap
;   0x53A AX after service 6        0x53C DI after service 6
        bits 16
        org 0

STEP_AT    equ 0x0500
R_LDT1     equ 0x0510
R_DSCR1    equ 0x0512
R_DSCR3    equ 0x0514
R_BASE1    equ 0x0516
R_DSCR2    equ 0x0518
R_KILL_AX  equ 0x051A
R_KILL_CF  equ 0x051C
R_KILL_LOW equ 0x051E
R_STOS_DI  equ 0x0520
R_STOS_CX  equ 0x0522
R_RING2_AX equ 0x0524
R_RING2_SP equ 0x0526
R_POPW_SP  equ 0x0528
R_POPW_FL  equ 0x052A
R_RM_SP    equ 0x052C
R_RM_DX    equ 0x052E
R_RM_EAX   equ 0x0530
R_LDT2     equ 0x0534
R_RESTART  equ 0x0536
R_RM_IP    equ 0x0538
R_LOOP_AX  equ 0x053A
R_LOOP_DI  equ 0x053C

WDATA      equ 0x9000               ; DS of the switch into protected mode
WGDT       equ 0x9200
WLDT       equ 0x9400
WLDT2      equ 0x9C00
WTSS       equ 0x9600
MARKS      equ 0x9800
STOS_AT    equ 0x8A00
POPW_BP    equ 0x8B04
FREE_HEAD  equ WDATA + 0x10A        ; the free chain's head at the tables segment's base + 0x10A
FAST_ON_SP  equ 0x3000              ; inside 0x2801-0x34FF
FAST_OFF_SP equ 0x4200              ; inside 0x4101-0x42FF
RING0_SP   equ 0x6000
RING0_SS   equ 0x50
SCRATCH    equ 0x4B
LDT_ALIAS  equ 0x63                 ; level-3 data over the LDT
TABLES     equ 0x43                 ; level-3 data over the tables from WDATA
IDT_AT     equ 0x1C00

%macro service 1
        db 0xf0, 0x5f, %1
%endmacro
; load_mark SELECTOR, RESULT: the first word of the segment SELECTOR at RESULT.
%macro load_mark 2
        mov ax, %1
        mov es, ax
        mov ax, [es:0]
        mov [%2], ax
%endmacro

%include "start_record.inc"
start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        mov word [STEP_AT], 1
        mov si, gdt_template
        mov di, WGDT
        mov cx, gdt_template_end - gdt_template
        rep movsb
        mov si, ldt_template
        mov di, WLDT + 32 * 8
        mov cx, 16
        rep movsb
        mov si, ldt2_template
        mov di, WLDT2 + 32 * 8
        mov cx, 16
        rep movsb
        mov dword [WTSS + 4], RING0_SP
        mov word [WTSS + 8], RING0_SS
        mov word [WTSS + 0x66], 0x68
        mov di, MARKS
        mov ax, 0xA001
.mark:  mov [di], ax
        add di, 0x10
        inc ax
        cmp ax, 0xA006
        jne .mark
        mov word [WDATA + 0x110], gdt_template_end - gdt_template - 1
        mov dword [WDATA + 0x112], WGDT
        mov word [WDATA + 0x11C], 0x7ff
        mov dword [WDATA + 0x11E], IDT_AT
        mov word [FREE_HEAD], 0x1234
        ; the restart point: DS's selector and DX
        mov ax, CODE_SEG
        mov ds, ax
        mov dx, restarted - CODE_SEG * 16
        service 0x02
        mov ax, WDATA / 16
        mov ds, ax
        o32 lgdt [0x110]                ; the host learns the GDT as Windows' first switch teaches it
        xor ax, ax
        mov ss, ax
        mov esp, FAST_ON_SP
        service 0x09
        ; level 3, CS 0x5B; DS, ES and SS the scratch segment
        mov word [STEP_AT], 3
        ; service 6: the LDT's free chain from entry 18 up to the guest's
        ; entries, the reserved entries 0-17, the LDT handed to the kernel
        mov ax, LDT_ALIAS
        mov es, ax
        mov ax, 18 * 8
        mov di, ax
        mov dx, 32 * 8
        service 0x06
        mov [R_LOOP_AX], ax
        mov [R_LOOP_DI], di
        load_mark 0x10F, R_LDT1
        ; service 7: the record at SS:SP + 4 (access, limit, base, selector)
        sub sp, 16
        mov bp, sp
        mov word [bp + 4], 0x00f2
        mov dword [bp + 6], 0xfff
        mov dword [bp + 10], MARKS + 0x10
        mov word [bp + 14], 0x117
        service 0x07
        add sp, 16
        load_mark 0x117, R_DSCR1
        ; service 12: base DH:DL:AX at ES:SI
        mov ax, TABLES
        mov es, ax
        mov si, WLDT - WDATA + 35 * 8
        mov ax, MARKS + 0x20
        xor dx, dx
        service 0x0c
        load_mark 0x11F, R_DSCR3
        ; services 14 and 8 with DS and ES over the tables
        mov ax, TABLES
        mov ds, ax
        mov es, ax
        ; service 14: base CH:CL:DX at DS:BX
        mov bx, WLDT - WDATA + 34 * 8
        mov dx, MARKS + 0x30
        xor cx, cx
        service 0x0e
        ; service 8: ES:DI to DS:BX
        mov di, WLDT - WDATA + 35 * 8
        mov bx, WLDT - WDATA + 36 * 8
        service 0x08
        mov ax, SCRATCH
        mov ds, ax
        load_mark 0x117, R_BASE1
        load_mark 0x127, R_DSCR2
        ; service 13: into the free chain above 0x29F, refused at 0x29F
        mov ax, TABLES
        mov ds, ax
        mov es, ax
        mov bx, WLDT - WDATA + 36 * 8
        stc
        service 0x0d
        setc cl
        mov si, ax
        mov bx, 0x29f
        clc
        service 0x0d
        setc ch
        mov ax, SCRATCH
        mov ds, ax
        mov [R_KILL_AX], si
        mov [R_KILL_CF], cl
        mov [R_KILL_LOW], ch
        ; service 5: AX at ES:DI CX times
        mov ax, SCRATCH
        mov es, ax
        mov di, STOS_AT
        mov cx, 4
        mov ax, 0xBEEF
        service 0x05
        mov [R_STOS_DI], di
        mov [R_STOS_CX], cx
        ; service 53: level 2 in AX, 12 bytes off the stack
        sub sp, 12
        mov si, sp
        mov ax, 0x0088
        service 0x35
        mov [R_RING2_AX], ax
        mov ax, sp
        sub ax, si
        mov [R_RING2_SP], ax
        ; service 55: a word off the stack, the live flags at SS:BP - 4
        push word 0
        mov si, sp
        mov bp, POPW_BP
        service 0x37
        mov ax, sp
        sub ax, si
        mov [R_POPW_SP], ax
        mov ax, [POPW_BP - 4]
        mov [R_POPW_FL], ax
        ; service 25: to real mode on the TSS's level-0 stack, at EIP - 4
        mov dx, 0x5555
        mov eax, 0x66667777
        jmp trap25
rm_cont:
        jmp word after25                ; 3 bytes
        times 11 nop
        db 0xeb                         ; JMP short whose displacement is the trap's F0: to rm_cont
trap25: service 0x19
        mov word [STEP_AT], 0xBAD
        jmp $
after25:
        jmp CODE_SEG:.real - CODE_SEG * 16
.real:  mov bx, sp
        xor cx, cx
        mov ds, cx
        mov [R_RM_SP], bx
        mov [R_RM_DX], dx
        mov [R_RM_EAX], eax
        cmp word [RING0_SP - 8], trap25 + 3 - CODE_SEG * 16
        jne .ip
        mov word [R_RM_IP], 1
.ip:
        mov word [STEP_AT], 4
        mov ss, cx
        mov esp, FAST_OFF_SP
        ; the GDT's LDT entry now names another LDT; the switch keeps the first
        mov word [WGDT + 0x38 + 2], WLDT2
        mov ax, WDATA / 16
        mov ds, ax
        service 0x09
        mov word [STEP_AT], 5
        load_mark 0x10F, R_LDT2
        service 0x04
        mov word [STEP_AT], 0xBAD
        jmp $
restarted:
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0xfffe
        mov word [R_RESTART], 1
        mov word [STEP_AT], 0x50C0
        service 0x5e                    ; the normal end, with the trace build's statistics
        jmp failed

gdt_template:
        dq 0, 0, 0, 0, 0, 0, 0
        dw 0x01ff, WLDT, 0x8200, 0x0000 ; 0x38: the LDT, 64 entries
        dw 0x0fff, WDATA, 0xf200, 0x0000   ; 0x40: level-3 data over the tables
        dw 0x8fff, 0, 0xf200, 0x0000    ; 0x48: level-3 data below the tables
        dw 0xffff, 0, 0x9200, 0x0000    ; 0x50: the level-0 stack, 64 KB
        dw 0xffff, CODE_SEG * 16, 0xfa00, 0x0000  ; 0x58: level-3 code, 16-bit
        dw 0x01ff, WLDT, 0xf200, 0x0000 ; 0x60: level-3 data over the LDT
        dq 0, 0
        dw 0xffff, CODE_SEG * 16, 0x9a00, 0x0000  ; 0x78: level-0 code, 16-bit
        dq 0
        dw 0x0067, WTSS, 0x8900, 0x0000 ; 0x88: 32-bit TSS
gdt_template_end:
ldt_template:
        dq 0
        dw 0x0fff, MARKS, 0xf200, 0x0000   ; 0x10F: level-3 data at the first mark
ldt2_template:
        dq 0
        dw 0x0fff, MARKS + 0x40, 0xf200, 0x0000

%include "guest_end.inc"
