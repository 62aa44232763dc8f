; A ring-3 test image: loads DS with the GDT selector in EBP, reads through
; it, then makes a system call, which ring 3 may not (#GP(0x402) at the
; gate). The fault the host records tells which step stopped the image.
bits 32
global _start
section .text
_start:
        mov eax, ebp
        mov ds, ax
        mov eax, [ds:_start]
        mov eax, 20             ; getpid
        int 0x80
        jmp $
