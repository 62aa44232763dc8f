; Fixed integer workload of the CPU benchmark: an inner loop of ten
; arithmetic, memory and branch instructions, then a REP MOVS copy.
; Forms: -DFORM16 (a .COM program, ends with INT 20h), -DNATIVE (an i386
; function bench_workload32(void* buffer)), neither (flat 32-bit code at
; 0x1000, buffer at 0x100000, ends with HLT).
; OUTER and INNER are the loop counts.

%ifdef FORM16
        bits 16
        org 0x100
        mov ax, cs
        add ax, 0x1000
        mov ds, ax
        mov es, ax
        mov bx, OUTER
outer:  mov cx, INNER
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
        mov cx, 2048
        cld
        rep movsw
        dec bx
        jnz outer
        int 0x20
%else
%ifdef NATIVE
        section .text
        global bench_workload32
bench_workload32:
        push ebx
        push esi
        push edi
        push ebp
        mov ebp, [esp + 20]
%else
        bits 32
        org 0x1000
        mov ebp, 0x100000
%endif
        mov ebx, OUTER
outer:  mov ecx, INNER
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
        lea edi, [ebp + 8192]
        mov ecx, 1024
        cld
        rep movsd
        dec ebx
        jnz outer
%ifdef NATIVE
        pop ebp
        pop edi
        pop esi
        pop ebx
        ret
        section .note.GNU-stack noalloc noexec nowrite progbits
%else
        hlt
%endif
%endif
