; A saved DOS memory image for the monochrome screen that talks to the session
; monitor through the packet ports (0x600 data, 0x601 send, 0x602 size, 0x603
; receive): a COM request whose answer it checks, then by variant
;   EXIT_CODE=n  a file created, written, read back and closed on drive C:,
;                a DOS pipe file created and closed, then the end with exit
;                code n;
;   RESTART      the end when the file BOOTED exists on C:, else BOOTED made
;                and a restart asked for;
;   IDLE         a DOS pipe file created and closed; then it waits for ever.
; A failed check ends the session with exit code 9. The step reached is kept
; at 0x500 (0x5AA5 in the word after it once the COM answer was right). It
; waits with interrupts on and every vector pointing at an IRET (the machine
; ends a HLT with interrupts off).
        bits 16
        org 0

STEP_AT   equ 0x0500

%include "start_record.inc"
start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        mov word [STEP_AT], 1
        call com_request
        cmp word [RXBUF + 26], -11      ; no COM3 node: the state says so
        jne failed
        mov word [STEP_AT + 2], 0x5AA5
%ifdef IDLE
        call pipe_file
        mov word [STEP_AT], 0x1D1E
        jmp wait_end
%elifdef RESTART
        mov word [STEP_AT], 2
        call first_boot
        jnz .first
        mov ax, 0
        jmp end_session
.first: mov word [STEP_AT], 4
        mov ax, SWT_TRYBOOT
        call switch_only
        jmp wait_end
%else
        ; create
        mov word [STEP_AT], 2
        mov si, test_name
        mov ax, REQ_QPX_CREATE
        call file_request
        cmp byte [REPLY + 27], 0
        jne failed
        ; write
        mov word [STEP_AT], 3
        mov di, wdata
        mov ax, REQ_WRITE_SEQ
        call data_request
        cmp byte [REPLY + 27], 0
        jne failed
        cmp word [REPLY + 30], WDATA_LEN
        jne failed
        ; read back from the start
        mov word [STEP_AT], 4
        mov di, RDATA
        mov ax, REQ_READ_RAN
        call data_request
        cmp byte [REPLY + 27], 0
        jne failed
        cmp word [REPLY + 30], WDATA_LEN
        jne failed
        mov si, wdata
        mov di, RDATA
        mov cx, WDATA_LEN
        repe cmpsb
        jne failed
        ; close
        mov word [STEP_AT], 5
        call close_file
        call pipe_file
        mov word [STEP_AT], 6
        mov ax, EXIT_CODE
        jmp end_session
%endif

failed: mov ax, EXIT_FAILED
end_session:
        mov word [RMP + 24], ax         ; exit code
        mov ax, SWT_EXIT
        call switch_only
%include "wait_end.inc"

; A read or write AX of WDATA_LEN bytes at offset 0 with its one region at DI.
data_request:
        push ax
        push di
        call request_head
        pop di
        pop ax
        mov byte [REQ + 26], al
        mov ax, [fd]
        mov word [REQ + 28], ax
        mov word [REQ + 30], WDATA_LEN
        mov word [REQ + 44], EDDS       ; far pointer 0000:EDDS
        mov word [REQ + 46], 0
        mov dword [REQ + 48], 0         ; offset
        mov dword [EDDS], 0
        mov dword [EDDS + 4], 0
        mov dword [EDDS + 8], 0
        mov word [EDDS + 12], 1         ; available
        mov word [EDDS + 14], 1         ; used
        mov word [EDDS + 16], di        ; region: the data
        mov word [EDDS + 18], 0
        mov word [EDDS + 20], WDATA_LEN
        mov word [EDDS + 22], 0
        jmp send_request

; A DOS pipe file, which the server keeps in its private directory, created
; and closed again.
pipe_file:
        mov si, pipe_name
        mov ax, REQ_QPX_CREATE
        call file_request
        cmp byte [REPLY + 27], 0
        jne failed
        jmp close_file

%include "packet_calls.inc"

test_name:   db "\TEST.TXT", 0
pipe_name:   db "\%PIPE.1", 0
wdata:       db "written by the guest through packets", 13, 10
WDATA_LEN    equ $ - wdata
%if $ - $$ > RMP
%error "code and data reach the packet areas"
%endif

        times RXBUF + 0x400 - ($ - $$) db 0
