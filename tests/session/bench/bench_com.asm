; The DOS program doing a benchmark image's workload (bench_image.asm) with
; DOS calls, for another DOS machine: PORTIO, SWINT, IDLE and EMPTY as there
; (IDLE hooks the timer's vector through DOS and puts back the timer's rate
; and vector at the end), FILECOPY with INT 21h read and write calls; START
; creates MARK.DAT (its creation marks the first instructions) and ends.
; Ends with exit code 0, 9 when a DOS call failed.
        bits 16
        org 0x100
%include "bench_loops.inc"

CHUNK   equ 0x8000

start:
        cld
%ifdef PORTIO
        cli
        port_loop
        sti
%elifdef SWINT
        mov ax, 0x2560
        mov dx, ret_only
        int 0x21
        int_loop
%elifdef IDLE
        mov ax, 0x3508                  ; the timer's vector, kept
        int 0x21
        mov [old_tick], bx
        mov [old_tick + 2], es
        mov ax, 0x2508
        mov dx, tick
        int 0x21
        cli
        idle_1000hz ticks
        mov al, 0x34
        out 0x43, al
        xor al, al                      ; 18.2 Hz again
        out 0x40, al
        out 0x40, al
        push ds
        lds dx, [old_tick]
        mov ax, 0x2508
        int 0x21
        pop ds
        sti
%elifdef FILECOPY
        mov ax, 0x3D00                  ; open for reading
        mov dx, big_name
        int 0x21
        jc failed
        mov [in_fd], ax
        mov ah, 0x3C                    ; create
        xor cx, cx
        mov dx, copy_name
        int 0x21
        jc failed
        mov [out_fd], ax
.chunk: mov ah, 0x3F
        mov bx, [in_fd]
        mov cx, CHUNK
        mov dx, buffer
        int 0x21
        jc failed
        mov cx, ax
        jcxz .done
        mov ah, 0x40
        mov bx, [out_fd]
        int 0x21
        jc failed
        cmp ax, cx
        jne failed
        cmp cx, CHUNK
        je .chunk
.done:  mov ah, 0x3E
        mov bx, [in_fd]
        int 0x21
        mov ah, 0x3E
        mov bx, [out_fd]
        int 0x21
%elifdef START
        mov ah, 0x3C
        xor cx, cx
        mov dx, mark_name
        int 0x21
        jc failed
        mov bx, ax
        mov ah, 0x3E
        int 0x21
%endif
        mov ax, 0x4C00
        int 0x21
failed: mov ax, 0x4C09
        int 0x21

ret_only:
        iret

tick:   tick_counter ticks

ticks:     dd 0
old_tick:  dd 0
in_fd:     dw 0
out_fd:    dw 0
big_name:  db "BIG.DAT", 0
copy_name: db "COPY.DAT", 0
mark_name: db "MARK.DAT", 0
buffer:
