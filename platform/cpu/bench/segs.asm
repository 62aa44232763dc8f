; Workload 4, segments: LODS and STOS with a segment override, loads and
; stores through another segment, and a far call through memory in every
; round. In the 16-bit form SI and DI run over the top of their segment
; and wrap to 0; the 32-bit form does the same over its buffer.
%include "form.inc"

        ENTER_WORKLOAD
%ifdef FORM16
        mov ax, cs
        mov [far_proc + 2], ax
        add ax, 0x1000
        mov es, ax
        cld
outer:  mov si, 0xFF00
        mov di, 0xFF80
        mov cx, 512
inner:  es lodsw
        add ax, cx
        stosw
        mov dx, [es:si+4]
        xor [es:di+8], dx
        call far [far_proc]
        dec cx
        jnz inner
        dec ebx
        jnz outer
        LEAVE_WORKLOAD

proc:   add ax, dx
        retf

far_proc:
        dw proc, 0
%else
        IMAGE_BASE edx
        lea eax, [edx + proc - $$]
        mov [ebp], eax
        mov [ebp + 4], cs
        cld
outer:  lea esi, [ebp + 0x8000]
        lea edi, [ebp + 0x8800]
        mov ecx, 512
inner:  es lodsd
        add eax, ecx
        stosd
        mov edx, [es:esi+4]
        xor [es:edi+8], edx
        call far [ebp]
        dec ecx
        jnz inner
        dec ebx
        jnz outer
        mov dword [ebp], 0          ; the far pointer differs between hosts
        mov word [ebp + 4], 0
        LEAVE_WORKLOAD

proc:   add eax, edx
        retf
%endif
