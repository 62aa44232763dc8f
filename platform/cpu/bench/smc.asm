; Workload 6, code that writes: every round reads and increments a counter
; that lies on the page of the code itself, and every 64th round rewrites
; the immediate of an instruction of the loop.
%include "form.inc"

        ENTER_WORKLOAD
%ifdef FORM16
outer:  mov cx, 4096
inner:  add ax, [counter]
        inc word [counter]
patched:
        add ax, 0x1234
        mov dx, cx
        and dx, 63
        jnz .keep
        mov [patched + 1], cx
.keep:  dec cx
        jnz inner
        dec ebx
        jnz outer
        LEAVE_WORKLOAD
%else
        IMAGE_BASE edi
outer:  mov ecx, 4096
inner:  add eax, [edi + counter - $$]
        inc dword [edi + counter - $$]
patched:
        add eax, 0x12345678
        mov edx, ecx
        and edx, 63
        jnz .keep
        mov [edi + patched + 1 - $$], ecx
.keep:  dec ecx
        jnz inner
        dec ebx
        jnz outer
        LEAVE_WORKLOAD
%endif

        align 4
counter: dd 0
