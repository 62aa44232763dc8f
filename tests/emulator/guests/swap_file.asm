; The Windows swap file (F0 5F 32) from virtual-8086 code with DS = 0, each
; sub-function's EAX and ECX afterwards kept at R + slot * 8:
;   0 paging query (6)   1 trace query (7)   2 create on an empty name
;   3 create needing 1 GB free   4 create on the default path (ESI 0) up to
;   80 MB   5 grow to exactly 80 MB   6 grow by 4 KB more   7 shrink to 1 MB
;   8 close   9 create of at most 1 MB   10 a second create of at most
;   2 MB over it   11 shrink by 64 MB   12 close   13 read (4: only logged)
; then service 24 flushes the log.
        bits 16
        org 0

STEP_AT  equ 0x0500
R        equ 0x8000
MAX_KB   equ 0x14000                    ; 80 MB

; swap FUNCTION, EBX, ECX, ESI, SLOT
%macro swap 5
        mov eax, %1
        mov ebx, %2
        mov ecx, %3
        mov esi, %4
        db 0xf0, 0x5f, 0x32
        mov [R + %5 * 8], eax
        mov [R + %5 * 8 + 4], ecx
%endmacro

%include "start_record.inc"
start:
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        mov word [STEP_AT], 1
        swap 6, 0, 0, 0, 0
        swap 7, 0, 0, 0, 1
        swap 1, 0, MAX_KB, empty, 2
        swap 1, 0x100000, MAX_KB, 0, 3
        swap 1, 0, MAX_KB, 0, 4
        mov ecx, MAX_KB
        sub ecx, [R + 4 * 8 + 4]
        swap 2, 0, ecx, 0, 5
        swap 2, 0, 4, 0, 6
        swap 2, 0, 0x400 - MAX_KB, 0, 7
        swap 3, 0, 0, 0, 8
        swap 1, 0, 0x400, 0, 9
        swap 1, 0, 0x800, 0, 10
        swap 2, 0, -0x10000, 0, 11
        swap 3, 0, 0, 0, 12
        swap 4, 0x1234, 0x10, 0, 13
        db 0xf0, 0x5f, 0x18             ; the log flushed (the release build keeps lines until then)
        mov word [STEP_AT], 3
        jmp passed

empty:  db 0

%include "guest_end.inc"
