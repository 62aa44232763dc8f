; A real-mode .COM that runs a 32-bit workload image (-DIMAGE=file) in flat
; 32-bit protected mode: it opens the A20 gate, switches to protected mode,
; calls the image as workload(0x200000, N) with N from its command line,
; returns to real mode and ends with INT 20h. Interrupts stay disabled.
%define FORM16
%include "form.inc"

        ENTER_WORKLOAD
        mov [outer], ebx
        xor esi, esi
        mov si, cs
        shl esi, 4                 ; ESI = where this program lies
        mov [ptr_rm + 2], cs
        mov eax, esi
        mov [code16 + 2], ax
        mov [data16 + 2], ax
        shr eax, 16
        mov [code16 + 4], al
        mov [data16 + 4], al
        lea eax, [esi + gdt]
        mov [gdtr + 2], eax
        lea eax, [esi + pm32]
        mov [ptr32], eax
        mov [saved_sp], sp
        cli
        in al, 0x92
        or al, 2
        and al, 0xFE
        out 0x92, al
        o32 lgdt [gdtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword far [ptr32]

        bits 32
pm32:   mov ax, 0x10
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        movzx esp, word [esi + saved_sp]
        add esp, esi
        push dword [esi + outer]
        push dword 0x200000
        lea eax, [esi + image]
        call eax
        add esp, 8
        jmp far [esi + ptr16]

        bits 16
pm16:   mov ax, 0x20
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov eax, cr0
        and al, 0xFE
        mov cr0, eax
        jmp far [ptr_rm]
real:   mov ax, cs
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        movzx esp, word [saved_sp]
        sti
        LEAVE_WORKLOAD

        align 8
gdt:    dq 0
        dw 0xFFFF, 0
        db 0, 0x9A, 0xCF, 0        ; 08: flat 32-bit code
        dw 0xFFFF, 0
        db 0, 0x92, 0xCF, 0        ; 10: flat 32-bit data
code16: dw 0xFFFF, 0
        db 0, 0x9A, 0x00, 0        ; 18: 16-bit code here
data16: dw 0xFFFF, 0
        db 0, 0x92, 0x00, 0        ; 20: 16-bit data here
gdtr:   dw 0x27
        dd 0
ptr32:  dd 0
        dw 0x08
ptr16:  dd pm16
        dw 0x18
ptr_rm: dw real, 0
outer:  dd 0
saved_sp:
        dw 0
        align 16
%defstr image_file IMAGE
image:  incbin image_file
