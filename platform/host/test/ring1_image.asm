; The ring-1 test image: a device ioctl and a write to a log file through INT 0x80.
; ESI holds the device's descriptor, EDI the log file's, EBP a process to end.
bits 32
global _start
section .text
_start:
        mov eax, 54             ; ioctl(device, poke, 0)
        mov ebx, esi
        mov ecx, 5
        xor edx, edx
        int 0x80
        mov eax, 4              ; write(log, text, length)
        mov ebx, edi
        mov ecx, text
        mov edx, text_length
        int 0x80
        mov eax, 37             ; kill(process, SIGTERM)
        mov ebx, ebp
        mov ecx, 15
        int 0x80
        mov eax, 29             ; pause()
        int 0x80
        mov eax, 4              ; write(log, after, length)
        mov ebx, edi
        mov ecx, after
        mov edx, after_length
        int 0x80
        mov eax, 1              ; exit(7)
        mov ebx, 7
        int 0x80
        jmp $
text:   db "written from ring 1", 10
text_length equ $ - text
after:  db "after a signal", 10
after_length equ $ - after
