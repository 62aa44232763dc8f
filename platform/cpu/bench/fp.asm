; Workload 7, x87: an inner loop of loads, multiply, add, square root,
; register moves and stores.
%include "form.inc"

        ENTER_WORKLOAD
%ifdef FORM16
        FIRST_DATA_SEGMENT
        mov dword [0], 0x3FC00000      ; 1.5
        mov dword [4], 0x40000000      ; 2.0
        fninit
outer:  mov cx, 1000
        fld1
inner:  fld dword [0]
        fmul st0, st1
        fadd dword [4]
        fsqrt
        fxch st1
        fstp st0
        fst dword [8]
        dec cx
        jnz inner
        fstp dword [12]
        dec ebx
        jnz outer
%else
        mov dword [ebp], 0x3FC00000    ; 1.5
        mov dword [ebp + 4], 0x40000000  ; 2.0
        fninit
outer:  mov ecx, 1000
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
%endif
        LEAVE_WORKLOAD
