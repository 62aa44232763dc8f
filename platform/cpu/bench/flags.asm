; Workload 5, flags: a bitwise CRC-32 (shifts, SBB of the carry, rotates
; through the carry in the 16-bit form) over 256 bytes, then an ADC chain
; adding a 128-bit number eight times, in every round.
%include "form.inc"

        ENTER_WORKLOAD
%ifdef FORM16
        FIRST_DATA_SEGMENT
outer:  mov ax, 0xFFFF
        mov dx, ax
        xor si, si
bytes:  xor al, [si]
        inc si
        mov di, 8
bit:    shr dx, 1
        rcr ax, 1
        sbb bp, bp
        mov cx, bp
        and bp, 0x8320
        and cx, 0xEDB8
        xor ax, bp
        xor dx, cx
        dec di
        jnz bit
        cmp si, 256
        jb bytes
        mov [0x100], ax
        mov [0x102], dx
        mov cx, 8
wide:   mov ax, [0x110]
        add [0x120], ax
        mov ax, [0x112]
        adc [0x122], ax
        mov ax, [0x114]
        adc [0x124], ax
        mov ax, [0x116]
        adc [0x126], ax
        rcl word [0x128], 1
        dec cx
        jnz wide
        dec ebx
        jnz outer
%else
outer:  mov eax, -1
        mov esi, ebp
        mov ecx, 256
bytes:  xor al, [esi]
        inc esi
        mov edi, 8
bit:    shr eax, 1
        sbb edx, edx
        and edx, 0xEDB88320
        xor eax, edx
        rol edx, 7
        dec edi
        jnz bit
        dec ecx
        jnz bytes
        mov [ebp + 0x100], eax
        mov ecx, 8
wide:   mov eax, [ebp + 0x110]
        add [ebp + 0x120], eax
        mov eax, [ebp + 0x114]
        adc [ebp + 0x124], eax
        mov eax, [ebp + 0x118]
        adc [ebp + 0x128], eax
        mov eax, [ebp + 0x11C]
        adc [ebp + 0x12C], eax
        rcl dword [ebp + 0x130], 1
        dec ecx
        jnz wide
        dec ebx
        jnz outer
%endif
        LEAVE_WORKLOAD
