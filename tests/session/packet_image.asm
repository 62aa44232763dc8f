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
RECORD_AT equ 0x0600
CODE_SEG  equ 0x0070
PORT_DATA equ 0x600
PORT_SEND equ 0x601
PORT_SIZE equ 0x602
PORT_RECV equ 0x603

SWT_FSREQ   equ 0
SWT_EXIT    equ 1
SWT_TRYBOOT equ 2
SWT_COMM    equ 8
EXIT_FAILED equ 9

REQ_QPX_CREATE equ 2
REQ_NEW_CLOSE  equ 5
REQ_WRITE_SEQ  equ 8
REQ_READ_RAN   equ 7
REQ_NEW_OPEN   equ 18

; Guest memory used (DS = ES = 0, so labels are linear addresses).
RMP       equ 0x1F00          ; the real-mode packet sent
REQ       equ 0x2000          ; the file request
REPLY     equ 0x2400          ; its reply
EDDS      equ 0x2800          ; region descriptor of a read or write
RDATA     equ 0x2A00          ; data read back
RXBUF     equ 0x3000          ; the packet the monitor puts back
COM_LEN   equ 20 + 160        ; COM request packet

        times 0x4A2 - ($ - $$) db 0
        dw RECORD_AT, 0                 ; far pointer to the start record

        times RECORD_AT - ($ - $$) db 0
        dw 0xFFFE                       ; SP
        dw 0x0000                       ; SS
        dw start - CODE_SEG * 16        ; IP
        dw CODE_SEG                     ; CS
        dw 0x806D                       ; image type: monochrome
        times 84 db 0                   ; message text

        times CODE_SEG * 16 - ($ - $$) db 0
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
        mov si, booted_name
        mov ax, REQ_NEW_OPEN
        call file_request
        cmp byte [REPLY + 27], 0
        jne .first
        mov ax, 0
        jmp end_session
.first: mov word [STEP_AT], 3
        mov si, booted_name
        mov ax, REQ_QPX_CREATE
        call file_request
        cmp byte [REPLY + 27], 0
        jne failed
        call close_file
        mov word [STEP_AT], 4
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
wait_end:
        xor di, di                      ; every vector: CODE_SEG:ignore
        mov cx, 256
.vec:   mov word [di], ignore - CODE_SEG * 16
        mov word [di + 2], CODE_SEG
        add di, 4
        loop .vec
        sti
.wait:  hlt
        jmp .wait
ignore: iret

; Sends the real-mode packet at RMP (CX bytes) and waits for it to come back
; into RXBUF.
exchange:
        mov dx, PORT_SIZE
        mov ax, cx
        out dx, ax
        mov si, RMP
        mov dx, PORT_DATA
        rep outsb
        mov dx, PORT_SEND
        out dx, al
        mov dx, PORT_RECV
        in ax, dx
        mov cx, ax
        mov di, RXBUF
        mov dx, PORT_DATA
        rep insb
        ret

; A packet header for switch type AX at RMP, the rest of COM_LEN bytes zero.
packet_head:
        push ax
        mov di, RMP
        mov cx, COM_LEN
        xor al, al
        rep stosb
        pop ax
        mov word [RMP + 2], 44
        mov word [RMP + 4], 2
        mov word [RMP + 20], ax
        ret

; SWT_EXIT or SWT_TRYBOOT in AX; the exit code already at RMP + 24 is kept.
switch_only:
        push word [RMP + 24]
        call packet_head
        pop word [RMP + 24]
        mov cx, 44
        jmp exchange

com_request:
        mov ax, SWT_COMM
        call packet_head
        mov word [RMP + 2], COM_LEN
        mov word [RMP + 22], 1          ; disconnect
        mov word [RMP + 24], 3          ; COM3, which no session has
        mov word [RMP + 26], 0x7777     ; answered by the monitor
        mov cx, COM_LEN
        jmp exchange

; The request AX at REQ with the file name at SI as its text, on drive C:.
file_request:
        push ax
        call request_head
        pop ax
        mov byte [REQ + 26], al
        mov di, REQ + 64
        xor cx, cx
.copy:  lodsb
        stosb
        inc cx
        or al, al
        jnz .copy
        dec cx
        mov word [REQ + 32], cx         ; text count, without the NUL
        jmp send_request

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

close_file:
        call request_head
        mov byte [REQ + 26], REQ_NEW_CLOSE
        mov ax, [fd]
        mov word [REQ + 28], ax
        call send_request
        cmp byte [REPLY + 27], 0
        jne failed
        ret

; A cleared request at REQ: bridge, new transfer, DOS process 0x42, drive C:.
request_head:
        mov di, REQ
        mov cx, 0x400
        xor al, al
        rep stosb
        mov byte [REQ + 20], 1
        mov byte [REQ + 24], 41
        mov word [REQ + 40], 0x42
        mov byte [REQ + 57], 3
        ret

; SWT_FSREQ with the request at REQ and its reply at REPLY; the descriptor
; of a create or open is kept.
send_request:
        mov byte [REPLY + 27], 0xEE
        mov ax, SWT_FSREQ
        call packet_head
        mov word [RMP + 28], REQ        ; far pointers 0000:REQ, 0000:REPLY
        mov word [RMP + 30], 0
        mov word [RMP + 32], REPLY
        mov word [RMP + 34], 0
        mov cx, 44
        call exchange
        mov ax, [REPLY + 28]
        mov [fd], ax
        ret

fd:          dw 0
test_name:   db "\TEST.TXT", 0
booted_name: db "\BOOTED", 0
pipe_name:   db "\%PIPE.1", 0
wdata:       db "written by the guest through packets", 13, 10
WDATA_LEN    equ $ - wdata
%if $ - $$ > RMP
%error "code and data reach the packet areas"
%endif

        times RXBUF + 0x400 - ($ - $$) db 0
