; Fixed floating-point workload of the CPU benchmark: an inner loop of
; loads, multiply, add, square root, register moves and stores on the x87.
; Forms: -DNATIVE (an i386 function bench_fp32(void* buffer)), else flat
; 32-bit code at 0x1000, buffer at 0x100000, ending with HLT.
; FP_OUTER and FP_INNER are the loop counts.

%ifdef NATIVE
        section .text
        global bench_fp32
bench_fp32:
        push ebx
        push ebp
        mov ebp, [esp + 12]
%else
        bits 32
        org 0x1000
        mov ebp, 0x100000
%endif
        mov dword [ebp], 0x3FC00000      ; 1.5
        mov dword [ebp + 4], 0x40000000  ; 2.0
        fninit
        mov ebx, FP_OUTER
outer:  mov ecx, FP_INNER
        fld1
inner:  fld dword [ebp]
        fmul st0, st1
        fadd dword [ebp + 4]
        fsqrt
        fxch st1
        fstp st0
        fst dword [ebp + 8]
        dec ecx
        jnz inner
        fstp dword [ebp + 12]
        dec ebx
        jnz outer
%ifdef NATIVE
        pop ebp
        pop ebx
        ret
        section .note.GNU-stack noalloc noexec nowrite progbits
%else
        hlt
%endif
