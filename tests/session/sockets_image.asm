; A saved DOS memory image for the monochrome screen whose guest acts as the
; sockets driver: it asks the session monitor (ports 0x600-0x607) for the
; server /opt/daxholm/netbrio on ports 0x620-0x627 with its call block at
; BLOCK, waits for NETBRIO_UP, then SOCKET, CONNECT to 127.0.0.1:PORT, SEND
; of a text, RECV of its echo into RECVBUF, and the unload byte; then it
; waits for ever. The step reached is kept at 0x500, the received count at
; 0x502; a failed step leaves 0xBAD0 + step at 0x500.
        bits 16
        org 0
%include "start_record.inc"

STEP_AT   equ 0x0500
COUNT_AT  equ 0x0502
MON       equ 0x600               ; the monitor's ports
NB        equ 0x620               ; netbrio's ports
PORT      equ 7201                ; the echo server's port
SWT_ZPIP  equ 6

; Guest memory used (DS = ES = 0, so labels are linear addresses).
RMP       equ 0x1F00              ; the packet to the monitor
RXBUF     equ 0x2000              ; the packet it puts back
BLOCK     equ 0x3000              ; the call block
RESP      equ 0x3100              ; the last response word
EDDS_ADDR equ 0x3200              ; region descriptors: the address,
EDDS_DATA equ 0x3240              ; the text sent,
EDDS_RECV equ 0x3280              ; the buffer received into
SADDR     equ 0x3300
RECVBUF   equ 0x3400
SOCK      equ 0x3500

PARM_VAL  equ 1
PARM_IN   equ 3
PARM_OUT  equ 2

; Parameter slot %1 of the block: value %2, kind %3.
%macro PARAM 3
        mov dword [BLOCK + 8 + 12 * %1], %2
        mov dword [BLOCK + 12 + 12 * %1], %3
%endmacro
; A call %1 with %2 slots: the block cleared, the result in place.
%macro CALL_HEAD 2
        call clear_block
        mov dword [BLOCK], %1
        mov dword [BLOCK + 4], %2
        mov dword [BLOCK + 108], PARM_VAL
%endmacro
; Fails with step %1 unless the call's error is 0.
%macro EXPECT_OK 1
        cmp dword [BLOCK + 116], 0
        je %%ok
        mov ax, %1
        jmp failed
%%ok:
%endmacro

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        mov word [STEP_AT], 1
        call ask_for_server
        mov word [STEP_AT], 2
        call wait_bound
        call response
        cmp byte [RESP], 1              ; NETBRIO_UP
        mov ax, 2
        jne failed
        call build_regions

        mov word [STEP_AT], 3           ; SOCKET(AF_INET, SOCK_STREAM, 0)
        CALL_HEAD 1, 3
        PARAM 0, 2, PARM_VAL
        PARAM 1, 1, PARM_VAL
        PARAM 2, 0, PARM_VAL
        call do_call
        EXPECT_OK 3
        mov ax, [BLOCK + 104]
        mov [SOCK], ax

        mov word [STEP_AT], 4           ; CONNECT(s, 127.0.0.1:PORT, 16)
        CALL_HEAD 5, 3
        movzx eax, word [SOCK]
        PARAM 0, eax, PARM_VAL
        PARAM 1, EDDS_ADDR, PARM_IN
        PARAM 2, 16, PARM_VAL
        call do_call
        cmp dword [BLOCK + 116], 0
        je .connected
        cmp dword [BLOCK + 116], 10035  ; in progress: wait until writable
        mov ax, 4
        jne failed
        mov bl, 2
        call set_event
        call wait_event
.connected:
        mov word [STEP_AT], 5           ; SEND(s, text, length, 0)
        CALL_HEAD 10, 4
        movzx eax, word [SOCK]
        PARAM 0, eax, PARM_VAL
        PARAM 1, EDDS_DATA, PARM_IN
        PARAM 2, TEXT_LEN, PARM_VAL
        PARAM 3, 0, PARM_VAL
        call do_call
        EXPECT_OK 5
        cmp word [BLOCK + 104], TEXT_LEN
        mov ax, 5
        jne failed

        mov word [STEP_AT], 6           ; the echo, once readable
        mov bl, 1
        call set_event
        call wait_event
        CALL_HEAD 8, 4                  ; RECV(s, buffer, 64, 0)
        movzx eax, word [SOCK]
        PARAM 0, eax, PARM_VAL
        PARAM 1, EDDS_RECV, PARM_OUT
        PARAM 2, 64, PARM_VAL
        PARAM 3, 0, PARM_VAL
        call do_call
        EXPECT_OK 6
        mov ax, [BLOCK + 104]
        mov [COUNT_AT], ax

        mov al, 0                       ; unload
        call send_command
        mov word [STEP_AT], 0x50C0
        jmp wait_end

failed: add ax, 0xBAD0
        mov [STEP_AT], ax
%include "wait_end.inc"

; The server request: a real-mode packet of switch type SWT_ZPIP with the
; path, the IRQ (none), the I/O base and the call block's offset; the
; monitor puts it back.
ask_for_server:
        mov di, RMP
        mov cx, 44
        xor al, al
        rep stosb
        mov word [RMP + 2], 44
        mov word [RMP + 20], SWT_ZPIP
        mov byte [RMP + 22], 0
        mov word [RMP + 24], NB
        mov word [RMP + 28], server_path - CODE_SEG * 16
        mov word [RMP + 30], CODE_SEG
        mov dword [RMP + 36], BLOCK
        mov dx, MON + 2
        mov ax, 44
        out dx, ax
        mov si, RMP
        mov cx, 44
        mov dx, MON
        rep outsb
        mov dx, MON + 1
        out dx, al
        mov dx, MON + 3
        in ax, dx
        mov cx, ax
        mov di, RXBUF
        mov dx, MON
        rep insb
        ret

; Until netbrio's ports answer (an unclaimed port reads all ones).
wait_bound:
        mov dx, NB + 4
.poll:  in al, dx
        cmp al, 0xFF
        je .poll
        ret

; The next response word into RESP: waits for a reply.
response:
        mov dx, NB + 3
.wait:  in ax, dx
        test ax, ax
        jz .wait
        mov cx, ax
        mov di, RESP
        mov dx, NB
        rep insb
        ret

; One command byte (AL) for netbrio.
send_command:
        push ax
        mov dx, NB + 2
        mov al, 1
        out dx, al
        pop ax
        mov dx, NB
        out dx, al
        mov dx, NB + 1
        out dx, al
        ret

; Sends the block's call and waits for its acknowledgement; events that come
; first are passed over.
do_call:
        mov al, [BLOCK]
        call send_command
.next:  call response
        cmp byte [RESP], 2              ; NETBRIO_ACK
        jne .next
        ret

; Waits for an event.
wait_event:
        call response
        cmp byte [RESP], 3              ; NETBRIO_EVENT
        jne wait_event
        ret

; SETEVENT(s, BL).
set_event:
        CALL_HEAD 25, 2
        movzx eax, word [SOCK]
        PARAM 0, eax, PARM_VAL
        movzx eax, bl
        PARAM 1, eax, PARM_VAL
        jmp do_call

clear_block:
        mov di, BLOCK
        mov cx, 120
        xor al, al
        rep stosb
        ret

; Region descriptors of one region each: the address, the text, the buffer.
build_regions:
        mov word [SADDR], 2             ; AF_INET
        mov word [SADDR + 2], (PORT >> 8) | ((PORT & 0xFF) << 8)
        mov dword [SADDR + 4], 0x0100007F
        mov bx, EDDS_ADDR
        mov eax, SADDR
        mov ecx, 16
        call one_region
        mov bx, EDDS_DATA
        mov eax, text
        mov ecx, TEXT_LEN
        call one_region
        mov bx, EDDS_RECV
        mov eax, RECVBUF
        mov ecx, 64
        jmp one_region

; An edds at BX of one region: EAX its address, ECX its size.
one_region:
        mov [bx], ecx                   ; ed_region_size
        mov dword [bx + 4], 0
        mov dword [bx + 8], 0
        mov word [bx + 12], 1           ; available
        mov word [bx + 14], 1           ; used
        mov [bx + 16], eax
        mov [bx + 20], ecx
        ret

server_path: db "/opt/daxholm/netbrio", 0
text:        db "echoed through netbrio"
TEXT_LEN     equ $ - text
%if $ - $$ > RMP
%error "code and data reach the packet areas"
%endif

        times SOCK + 0x100 - ($ - $$) db 0
