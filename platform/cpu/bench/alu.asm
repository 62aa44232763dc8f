; Workload 1, ALU: an inner loop of ten arithmetic, memory and branch
; instructions, then a REP MOVS copy of 8 KiB.
%include "form.inc"

        ENTER_WORKLOAD
%ifdef FORM16
        FIRST_DATA_SEGMENT
        mov es, ax
outer:  mov cx, 1000
        xor si, si
inner:  add ax, cx
        xor dx, ax
        mov di, [si]
        add di, dx
        mov [si+2], di
        rol dx, 3
        sub ax, di
        test ax, dx
        dec cx
        jnz inner
        xor si, si
        mov di, 0x4000
        mov cx, 4096
        cld
        rep movsw
        dec ebx
        jnz outer
%else
outer:  mov ecx, 1000
        mov esi, ebp
inner:  add eax, ecx
        xor edx, eax
        mov edi, [esi]
        add edi, edx
        mov [esi+4], edi
        rol edx, 3
        sub eax, edi
        test eax, edx
        dec ecx
        jnz inner
        mov esi, ebp
        lea edi, [ebp + 0x4000]
        mov ecx, 2048
        cld
        rep movsd
        dec ebx
        jnz outer
%endif
        LEAVE_WORKLOAD
