; Workload 3, branches: a call and return, conditional jumps both ways, and
; a jump table (an indirect branch to one of four cases) in every round.
%include "form.inc"

        ENTER_WORKLOAD
%ifdef FORM16
outer:  mov cx, 1000
inner:  call step
        test cx, 1
        jz .even
        add ax, 3
        jmp .next
.even:  sub ax, 1
.next:  mov si, cx
        and si, 3
        add si, si
        jmp [table + si]
case0:  inc ax
        jmp join
case1:  dec dx
        jmp join
case2:  add dx, cx
        jmp join
case3:  xor ax, cx
join:   dec cx
        jnz inner
        dec ebx
        jnz outer
        LEAVE_WORKLOAD

step:   cmp ax, cx
        jb .low
        add ax, 1
.low:   ret

table:  dw case0, case1, case2, case3
%else
        IMAGE_BASE edi
outer:  mov ecx, 1000
inner:  call step
        test ecx, 1
        jz .even
        add eax, 3
        jmp .next
.even:  sub eax, 1
.next:  mov esi, ecx
        and esi, 3
        mov esi, [edi + esi*4 + table - $$]
        add esi, edi
        jmp esi
case0:  inc eax
        jmp join
case1:  dec edx
        jmp join
case2:  add edx, ecx
        jmp join
case3:  xor eax, ecx
join:   dec ecx
        jnz inner
        dec ebx
        jnz outer
        LEAVE_WORKLOAD

step:   cmp eax, ecx
        jb .low
        add eax, 1
.low:   ret

table:  dd case0 - $$, case1 - $$, case2 - $$, case3 - $$
%endif
