; A saved DOS memory image for the monochrome screen that does one benchmark
; workload and ends the session with exit code 0 (9 when a file request
; failed). Chosen by one definition, COUNT where it takes one:
;   PORTIO   COUNT times: IN and OUT on the interrupt controller's mask
;            register, two INs of the timer's counter (four round trips)
;   SWINT    COUNT times INT 0x60 to a handler that IRETs
;   IDLE     the timer at 1000 Hz, HLT until COUNT ticks were counted
;   FILECOPY BIG.DAT of drive C: read in 32 KiB requests, each written to
;            COPY.DAT
;   EMPTY    nothing: the session starts and ends
; The first instructions write 0x5AA5 at 0x500 (the start mark); the last
; before the exit request write 0xE0D5 at 0x502.
        bits 16
        org 0

STEP_AT   equ 0x0500
MARK      equ 0x5AA5
END_MARK  equ 0xE0D5
CHUNK     equ 0x8000              ; bytes of one read or write
DATA_AT   equ 0x10000             ; linear; the chunk's buffer

%include "start_record.inc"
%include "bench_loops.inc"
start:
        xor ax, ax
        mov ds, ax
        mov word [STEP_AT], MARK
        mov es, ax
        cld
%ifdef PORTIO
        cli
        port_loop
%elifdef SWINT
        mov word [0x60 * 4], ret_only - CODE_SEG * 16
        mov word [0x60 * 4 + 2], CODE_SEG
        int_loop
%elifdef IDLE
        cli
        mov word [8 * 4], tick - CODE_SEG * 16
        mov word [8 * 4 + 2], CODE_SEG
        mov al, 0x11                    ; ICW1: cascade, ICW4 follows
        out 0x20, al
        mov al, 0x08                    ; ICW2: vectors 8-15
        out 0x21, al
        mov al, 0x04                    ; ICW3: slave on line 2
        out 0x21, al
        mov al, 0x01                    ; ICW4: 8086 mode
        out 0x21, al
        mov al, 0xFE                    ; the timer only
        out 0x21, al
        idle_1000hz ticks - CODE_SEG * 16
        mov al, 0xFF                    ; every line masked
        out 0x21, al
%elifdef FILECOPY
        mov si, big_name
        mov ax, REQ_NEW_OPEN
        call file_request
        cmp byte [REPLY + 27], 0
        jne failed
        mov ax, [fd]
        mov [in_fd], ax
        mov si, copy_name
        mov ax, REQ_QPX_CREATE
        call file_request
        cmp byte [REPLY + 27], 0
        jne failed
        mov ax, [fd]
        mov [out_fd], ax
.chunk: mov ax, [in_fd]
        mov bx, REQ_READ_RAN
        mov cx, CHUNK
        call data_request
        cmp byte [REPLY + 27], 0
        jne failed
        movzx ecx, word [REPLY + 30]    ; bytes read
        jcxz .done
        mov ax, [out_fd]
        mov bx, REQ_WRITE_SEQ
        call data_request
        cmp byte [REPLY + 27], 0
        jne failed
        cmp word [REPLY + 30], cx
        jne failed
        add [offset], ecx
        cmp cx, CHUNK
        je .chunk
.done:  mov ax, [in_fd]
        mov [fd], ax
        call close_file
        mov ax, [out_fd]
        mov [fd], ax
        call close_file
%endif
        mov word [STEP_AT + 2], END_MARK
        xor ax, ax
        jmp end_session

failed: mov ax, EXIT_FAILED
end_session:
        mov word [RMP + 24], ax         ; exit code
        mov ax, SWT_EXIT
        call switch_only
%include "wait_end.inc"

ret_only:
        iret

tick:   tick_counter ticks - CODE_SEG * 16

; Request BX of CX bytes on descriptor AX with the chunk buffer as its one
; region, at the running offset (the position of both files).
data_request:
        push ax
        push cx
        push bx
        call request_head
        pop bx
        pop cx
        pop ax
        mov byte [REQ + 26], bl
        mov word [REQ + 28], ax
        mov word [REQ + 30], cx
        mov word [REQ + 44], EDDS       ; far pointer 0000:EDDS
        mov word [REQ + 46], 0
        mov eax, [offset]
        mov dword [REQ + 48], eax
        mov dword [EDDS], 0
        mov dword [EDDS + 4], 0
        mov dword [EDDS + 8], 0
        mov word [EDDS + 12], 1         ; available
        mov word [EDDS + 14], 1         ; used
        mov dword [EDDS + 16], DATA_AT  ; region: the chunk buffer
        movzx eax, cx
        mov dword [EDDS + 20], eax
        push cx
        call send_request
        pop cx
        ret

%include "packet_calls.inc"

ticks:     dd 0
offset:    dd 0
in_fd:     dw 0
out_fd:    dw 0
big_name:  db "\BIG.DAT", 0
copy_name: db "\COPY.DAT", 0
%if $ - $$ > RMP
%error "code and data reach the packet areas"
%endif

        times RXBUF + 0x400 - ($ - $$) db 0
