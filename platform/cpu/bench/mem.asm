; Workload 2, memory: loads and stores through base + index addressing with
; a stride of a page and a little more, over 1 MiB (the 16-bit form: over
; its 448 KiB, one 64 KiB segment after another), so that nearly every
; access is to another page than the one before.
%include "form.inc"

        ENTER_WORKLOAD
%ifdef FORM16
outer:  push ebx                    ; BX is the base below
        mov ax, cs
        add ax, 0x1000
        mov bp, DATA16
next_seg:
        mov ds, ax
        xor bx, bx
        mov si, 2
        mov di, 4
        mov cx, 2048
inner:  mov dx, [bx+si]
        add dx, [bx+si+64]
        mov [bx+di+128], dx
        add [bx+di+256], cx
        add bx, 4128
        dec cx
        jnz inner
        add ax, 0x1000
        dec bp
        jnz next_seg
        pop ebx
        dec ebx
        jnz outer
%else
outer:  xor esi, esi
        mov ecx, 16384
inner:  mov eax, [ebp + esi*4]
        add eax, [ebp + esi*4 + 64]
        mov [ebp + esi*4 + 128], eax
        add [ebp + esi*4 + 256], ecx
        add esi, 1032
        and esi, 0x3FFFF
        dec ecx
        jnz inner
        dec ebx
        jnz outer
%endif
        LEAVE_WORKLOAD
