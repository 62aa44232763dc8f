; A ring-1 test image: fcntl's lock commands and ioctl on descriptors that are
; no device, performed by the process's native half with their i386 records.
; Each result goes into a table on the stack, written to the log file (EDI).
bits 32
global _start
section .text
%macro sys 4                    ; number, ebx, ecx, edx
        mov eax, %1
        mov ebx, %2
        mov ecx, %3
        mov edx, %4
        int 0x80
%endmacro
%macro lock 4                   ; record at ESI: type, whence, start, length
        mov word [esi], %1
        mov word [esi + 2], %2
        mov dword [esi + 4], %3
        mov dword [esi + 8], %4
        mov dword [esi + 12], 0
%endmacro
_start:
        mov ebp, edi            ; the log
        sub esp, 128            ; results
        mov edi, esp
        sub esp, 64             ; records
        mov esi, esp
        sys 5, locks, 2, 0                       ; 0: open("locks", O_RDWR)
        stosd
        push eax
        lock 1, 0, 0, 10                         ; F_WRLCK of bytes 0-9, which the test holds
        mov ebx, [esp]
        sys 55, ebx, 5, esi                      ; 1: fcntl(fd, F_GETLK, record)
        stosd
        movzx eax, word [esi]                    ; 2: the conflicting lock's type
        stosd
        mov eax, [esi + 12]                      ; 3: its holder
        stosd
        mov eax, [esi + 8]                       ; 4: its length
        stosd
        lock 1, 0, 0, 10
        mov ebx, [esp]
        sys 55, ebx, 6, esi                      ; 5: fcntl(fd, F_SETLK) on the held range
        stosd
        lock 1, 0, 20, 5
        mov ebx, [esp]
        sys 55, ebx, 6, esi                      ; 6: fcntl(fd, F_SETLK) beside it
        stosd
        mov ebx, [esp]
        sys 55, ebx, 5, 0x1000                   ; 7: a record the guest cannot reach
        stosd
        mov ebx, [esp]
        sys 55, ebx, 12, esi                     ; 8: a command the i386 fcntl does not know
        stosd
        lea ebx, [esi + 32]
        sys 42, ebx, 0, 0                        ; 9: pipe(fds)
        stosd
        mov ebx, [esi + 36]
        sys 4, ebx, abcd, 4                      ; 10: write(fds[1], "abcd", 4)
        stosd
        mov ebx, [esi + 32]
        lea edx, [esi + 40]
        sys 54, ebx, 0x541b, edx                 ; 11: ioctl(fds[0], FIONREAD, &n)
        stosd
        mov eax, [esi + 40]                      ; 12: n
        stosd
        mov ebx, [esp]
        sys 54, ebx, 0x5308, esi                 ; 13: the CD request on a plain file
        stosd
        mov ebx, [esp]
        sys 54, ebx, 0x5401, esi                 ; 14: TCGETS on a plain file
        stosd
        mov ebx, [esp]
        sys 54, ebx, 0x1234, 0                   ; 15: a request no plain descriptor takes
        stosd
        mov eax, 4                               ; write(log, results, 16 words)
        mov ebx, ebp
        lea ecx, [esp + 68]
        mov edx, 64
        int 0x80
        mov eax, 1                               ; exit(0)
        xor ebx, ebx
        int 0x80
        jmp $
locks:  db "locks", 0
abcd:   db "abcd"
