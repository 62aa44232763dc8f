; A Windows 3.x kernel on the synthetic patch tables (synthetic_image_tables.cpp):
; the real-mode kernel, copied to 3000:0, traps on its PUSHF PUSHF at 0x32FA,
; is identified as language 0 and gets the common and the language's
; real-mode lists: its three INC BX at 0x3300 become service 25 (F0 5F 19)
; and its OUT 70h, AL at 0x3303 XCHG CX, CX, which then run. In protected
; mode the first use of a code segment of language 3's PM segment 53 length
; (entered through a call gate, which the emulator carries out) corrects the
; language and patches the segment (its INC BX at offsets 2-4
; become NOPs); INT 41h 0x50 for SYSDETMG segment 1 leaves the POP [BP-4] at
; 0x1410 as it was (its list differs), for segment 2 turns it into service
; 55, which then pops the word and writes the guest's flags at [BP-4]. Results from
; 0x510:
;   0x510 BX after the real-mode kernel (word)   0x514 BX after segment 53 (word)
;   0x518 the POP site's bytes after segment 1's notice (3 bytes)
;   0x51C the word at [BP-4] after the POP site (the flags, not the word pushed)
;   0x524 1 when ESP came back to where it was
        bits 16
        org 0

STEP_AT   equ 0x0500
R_RM_BX   equ 0x0510
R_PM_BX   equ 0x0514
R_SEG1    equ 0x0518
R_POPW    equ 0x051C
R_SP      equ 0x0524
KSEG      equ 0x3000                    ; the real-mode kernel's segment
TRIGGER   equ 0x32FA                    ; its PUSHF PUSHF
POP_AT    equ 0x1410                    ; offset 0xD10 of CODE16
SIZE53_AT equ 0x1440
SIZE53_LENGTH equ 0x4350                ; language 3's PM segment 53
SIZE53_SEL equ GUEST_SEL
SIZE53_GATE equ GUEST_SEL + 8

%include "start_record.inc"
%include "real_mode_kernel.inc"
start:
        run_kernel TRIGGER
        mov [R_RM_BX], bx
%include "pm_setup.inc"
pm32:
        call SIZE53_GATE:0              ; the emulator's far call: the segment's first use
        mov [R_PM_BX], bx
        mov ax, 0x50                    ; a segment loaded: SYSDETMG segment 1
        mov bx, 1
        mov cx, CODE16
        xor esi, esi
        mov edi, sysdetmg
        int 0x41
        mov eax, [POP_AT]
        mov [R_SEG1], ax
        shr eax, 16
        mov [R_SEG1 + 2], al
        mov ax, 0x50                    ; SYSDETMG segment 2
        mov bx, 2
        mov cx, CODE16
        int 0x41
        jmp CODE16:pop_entry - CODE_SEG * 16
pop_back:
        db 0xf0, 0x5f, 0x18             ; service 24: the log written out
        jmp back_to_real

sysdetmg: db "SYSDETMG", 0

; The real-mode kernel, run at KSEG:TRIGGER.
        bits 16
kernel:
        pushf                           ; TRIGGER: the identification's word
        pushf
        popf
        popf
        xor bx, bx
        inc bx                          ; 0x3300: service 25
        inc bx
        inc bx
        out 0x70, al                    ; 0x3303: XCHG CX, CX
        retf
kernel_end:
        bits 32

%macro guest_gdt 0
        dw SIZE53_LENGTH - 1, SIZE53_AT, 0x9a00, 0x0000  ; SIZE53_SEL: 16-bit code
        dw 0, SIZE53_SEL, 0x8c00, 0     ; SIZE53_GATE: 32-bit call gate to it, DPL 0
%endmacro
%include "pm_tables.inc"

; The POP [BP-4] of SYSDETMG segment 2, in 16-bit code on CODE16.
        bits 16
        times POP_AT - 0x10 - ($ - $$) db 0
pop_entry:
        mov ebp, 0x6800
        mov esi, esp
        push word 0x1234
        times POP_AT - ($ - $$) nop
        pop word [bp - 4]               ; POP_AT
        mov ax, [bp - 4]
        mov [R_POPW], ax
        cmp esi, esp
        jne .moved
        mov byte [R_SP], 1
.moved: jmp dword CODE32:pop_back

; Language 3's PM segment 53 at SIZE53_AT.
        times SIZE53_AT - ($ - $$) db 0
        xor bx, bx
        inc bx                          ; offsets 2-4: NOPs
        inc bx
        inc bx
        o32 retf
        bits 32
%include "guest_end.inc"
