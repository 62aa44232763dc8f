; A ring-1 test image: system calls its process's native half performs. The
; result of each call goes into a table on the stack, which is written to the
; log file (EDI) at the end.
bits 32
global _start
section .text
%macro call4 5                  ; number, ebx, ecx, edx, esi
        mov eax, %1
        mov ebx, %2
        mov ecx, %3
        mov edx, %4
        mov esi, %5
        int 0x80
        stosd
%endmacro
_start:
        mov ebp, edi            ; the log
        sub esp, 256            ; results
        mov edi, esp
        sub esp, 128            ; stat and statfs records
        call4 5, made, 0x241, 0o640, 0          ; 0: open("made", O_WRONLY|O_CREAT|O_TRUNC)
        mov ebx, eax
        push ebx
        mov eax, 4                               ; 1: write(fd, "abc", 3)
        mov ecx, abc
        mov edx, 3
        int 0x80
        stosd
        pop ebx
        mov eax, 6                               ; 2: close(fd)
        int 0x80
        stosd
        call4 106, made, esp, 0, 0               ; 3: stat("made")
        mov eax, [esp + 20]                      ; 4: its size
        stosd
        movzx eax, word [esp + 12]               ; 5: its owner
        stosd
        call4 99, dot, esp, 0, 0                 ; 6: statfs(".")
        mov eax, [esp + 4]                       ; 7: its block size
        stosd
        call4 10, gone, 0, 0, 0                  ; 8: unlink("gone")
        call4 5, made, 2, 0, 0                   ; 9: open("made", O_RDWR)
        mov ebx, eax
        push ebx
        mov eax, 93                              ; 10: ftruncate(fd, 1)
        mov ecx, 1
        int 0x80
        stosd
        pop ebx
        mov eax, 6
        int 0x80
        call4 5, 0x1000, 0, 0, 0                 ; 11: open of an address the guest cannot reach
        call4 199, 0, 0, 0, 0                    ; 12: getuid32
        call4 67, 15, handler, 0, 0              ; 13: sigaction(SIGTERM, a handler of the image)
        call4 174, 12, ignore, 0, 8              ; 14: rt_sigaction(SIGUSR2, SIG_IGN)
        call4 500, 0, 0, 0, 0                    ; 15: no such call
        mov ax, 0x8d                             ; 16: a kernel word the module published
        mov es, ax
        mov eax, [es:0]
        mov bx, ds
        mov es, bx
        stosd
        mov ax, 0x75                             ; 17: the LDT through its alias: the high word of entry 0x8d
        mov es, ax
        mov eax, [es:0x8c]
        mov bx, ds
        mov es, bx
        stosd
        mov eax, 4                               ; write(log, results, 18 words)
        mov ebx, ebp
        lea ecx, [esp + 128]
        mov edx, 72
        int 0x80
        mov eax, 1                               ; exit(0)
        xor ebx, ebx
        int 0x80
        jmp $
made:   db "made", 0
gone:   db "gone", 0
dot:    db ".", 0
abc:    db "abc"
handler: dd 0x12345, 0, 0, 0
ignore: dd 1, 0, 0, 0, 0
