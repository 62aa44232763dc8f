; The demo guest: a saved DOS memory image for the monochrome screen, not a
; DOS system. It shows a banner and a prompt on the text screen, reads keys
; from the keyboard controller (IRQ 1, set-1 scan codes) and runs a few
; commands through the system's own paths: the file server's requests on
; drive C: for dir, type and copy, the CMOS clock for time, and the switch to
; the monitor that ends the session for exit.
        bits 16
        org 0

SCREEN    equ 0xB000          ; monochrome text, 80 x 25
CRTC      equ 0x3B4
COLUMNS   equ 80
ROWS      equ 25
ATTR      equ 0x07

KBD_DATA  equ 0x60
PIC       equ 0x20
CMOS_ADDR equ 0x70
CMOS_DATA equ 0x71

; Scan codes with a meaning of their own.
SC_BACKSPACE equ 0x0E
SC_ENTER     equ 0x1C
SC_LSHIFT    equ 0x2A
SC_RSHIFT    equ 0x36

; Guest memory (DS = ES = 0, so labels are linear addresses).
POS_AT    equ 0x0500          ; the cursor's byte offset in the screen
SHIFT_AT  equ 0x0502          ; nonzero while a shift key is down
KEY_HEAD  equ 0x0504          ; the key ring: head and tail
KEY_TAIL  equ 0x0506
KEY_RING  equ 0x0580          ; 64 characters
KEY_MASK  equ 63
LINE_AT   equ 0x4000          ; the line typed
LINE_MAX  equ 70
NAME_A    equ 0x4100          ; "\NAME" of a command's first and second file
NAME_B    equ 0x4180
FD_A      equ 0x4200
FD_B      equ 0x4202
OFFSET_AT equ 0x4204          ; file position of a type or copy (dword)
NUMBER_AT equ 0x4210          ; digits of a number printed
DATA_SEG  equ 0x2000          ; the data of reads and writes, at linear 0x20000
DATA_LEN  equ 0x4000
STEP_AT   equ 0x0508          ; the shared calls' step word (their restart check)

%include "start_record.inc"
start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        xor di, di                      ; every vector to an IRET ...
        mov cx, 256
.vector:
        mov word [di], ignore - CODE_SEG * 16
        mov word [di + 2], CODE_SEG
        add di, 4
        loop .vector
        mov word [9 * 4], keyboard - CODE_SEG * 16  ; ... but IRQ 1's
        mov word [POS_AT], 0
        mov word [SHIFT_AT], 0
        mov word [KEY_HEAD], 0
        mov word [KEY_TAIL], 0
        mov al, 0xFD                    ; IRQ 1 only
        out PIC + 1, al
        mov al, 0xFF
        out 0xA1, al
        call clear_screen
        mov si, banner
        call print
        sti

prompt:
        mov si, prompt_text
        call print
        xor bx, bx                      ; characters in the line
.key:   call get_key
        cmp al, 8
        je .backspace
        cmp al, 13
        je .enter
        cmp bx, LINE_MAX
        jae .key
        mov [LINE_AT + bx], al
        inc bx
        call put_char
        jmp .key
.backspace:
        or bx, bx
        jz .key
        dec bx
        sub word [POS_AT], 2
        mov al, ' '
        call put_char
        sub word [POS_AT], 2
        call cursor
        jmp .key
.enter: mov byte [LINE_AT + bx], 0
        call new_line
        call run_command
        jmp prompt

; The next character typed (8 backspace, 13 enter), waiting in HLT for it.
get_key:
        cli
        mov si, [KEY_HEAD]
        cmp si, [KEY_TAIL]
        jne .take
        sti
        hlt
        jmp get_key
.take:  mov al, [KEY_RING + si]
        inc si
        and si, KEY_MASK
        mov [KEY_HEAD], si
        sti
        ret

ignore: iret

; IRQ 1: the scan code from the controller, as a character into the ring.
keyboard:
        push ax
        push bx
        push ds
        xor ax, ax
        mov ds, ax
        in al, KBD_DATA
        mov ah, al
        and ah, 0x7F
        cmp ah, SC_LSHIFT
        je .shift
        cmp ah, SC_RSHIFT
        je .shift
        test al, 0x80
        jnz .done                       ; other keys' breaks
        cmp al, SC_BACKSPACE
        je .backspace
        cmp al, SC_ENTER
        je .enter
        mov bx, ascii
        cmp word [SHIFT_AT], 0
        je .table
        mov bx, ascii_shifted
.table: xlat
        or al, al
        jz .done
        jmp .queue
.backspace:
        mov al, 8
        jmp .queue
.enter: mov al, 13
.queue: mov bx, [KEY_TAIL]
        mov [KEY_RING + bx], al
        inc bx
        and bx, KEY_MASK
        cmp bx, [KEY_HEAD]
        je .done                        ; ring full: the key is dropped
        mov [KEY_TAIL], bx
        jmp .done
.shift: xor al, 0x80                    ; make sets, break clears
        and ax, 0x80
        mov [SHIFT_AT], ax
.done:  mov al, 0x20                    ; end of interrupt
        out PIC, al
        pop ds
        pop bx
        pop ax
        iret

; The line's command word and its arguments: the word at SI is compared with
; the table of commands, each argument becomes "\NAME" in upper case.
run_command:
        mov si, LINE_AT
        call skip_blanks
        cmp byte [si], 0
        je .empty
        mov bx, commands
.next:  mov di, [bx]
        or di, di
        jz .unknown
        push si
        call word_is
        pop si
        je .found
        add bx, 4
        jmp .next
.found: call skip_word
        mov di, NAME_A
        call take_name
        mov di, NAME_B
        call take_name
        jmp [bx + 2]
.unknown:
        mov si, unknown_text
        call print
        mov si, LINE_AT
        call skip_blanks
        call print_word
        mov si, unknown_tail
        jmp print
.empty: ret

; ZF set when the word at SI is the NUL-ended word at DI.
word_is:
        mov al, [di]
        or al, al
        jz .end
        mov ah, [si]
        or ah, 0x20                     ; lower case
        cmp al, ah
        jne .no
        inc si
        inc di
        jmp word_is
.end:   mov al, [si]
        or al, al
        jz .yes
        cmp al, ' '
        jne .no
.yes:   cmp al, al
.no:    ret

skip_blanks:
        cmp byte [si], ' '
        jne .done
        inc si
        jmp skip_blanks
.done:  ret

skip_word:
        mov al, [si]
        or al, al
        jz .done
        cmp al, ' '
        je .done
        inc si
        jmp skip_word
.done:  jmp skip_blanks

print_word:
        mov al, [si]
        or al, al
        jz .done
        cmp al, ' '
        je .done
        call put_char
        inc si
        jmp print_word
.done:  ret

; The next word at SI as "\NAME" at DI (upper case, NUL-ended; an empty
; name when no word is left); SI moves past it.
take_name:
        mov byte [di], '\'
        inc di
.copy:  mov al, [si]
        or al, al
        jz .end
        cmp al, ' '
        je .end
        cmp al, 'a'
        jb .keep
        cmp al, 'z'
        ja .keep
        sub al, 0x20
.keep:  mov [di], al
        inc di
        inc si
        jmp .copy
.end:   mov byte [di], 0
        jmp skip_blanks

; ZF set when the name at DI is empty ("\" alone).
name_empty:
        cmp byte [di + 1], 0
        ret

; --- the commands ---

; dir: every entry of C:\ with its size, or "<DIR>".
cmd_dir:
        mov si, dir_head
        call print
        mov si, all_files
        mov ax, REQ_SEARCH
        call request_text
        mov byte [REQ + 56], 0x10       ; directories too
        call send_request
.entry: cmp byte [REPLY + 27], 0
        jne .end
        mov si, REPLY + 64
        call print
        mov ax, [POS_AT]                ; to column 16
        mov bl, COLUMNS * 2
        div bl
        shr ah, 1
        mov cl, 16
        sub cl, ah
        jbe .size
.pad:   mov al, ' '
        call put_char
        dec cl
        jnz .pad
.size:  test byte [REPLY + 56], 0x10
        jz .file
        mov si, dir_mark
        call print
        jmp .line
.file:  mov ax, [REPLY + 44]
        mov dx, [REPLY + 46]
        call print_number
.line:  call new_line
        call request_head               ; the next entry of this search
        mov byte [REQ + 26], REQ_NEXT_SEARCH
        mov ax, [REPLY + 28]
        mov [REQ + 28], ax
        mov ax, [REPLY + 48]
        mov [REQ + 48], ax
        mov ax, [REPLY + 50]
        mov [REQ + 50], ax
        mov byte [REQ + 56], 0x10
        call send_request
        jmp .entry
.end:   ret

; type NAME: the file's bytes on the screen.
cmd_type:
        mov di, NAME_A
        call name_empty
        je usage
        mov si, NAME_A
        call open_a
        jc .end
.chunk: call read_chunk
        jne .close
        jcxz .close
        call advance
        push es
        mov ax, DATA_SEG
        mov es, ax
        xor si, si
.show:  mov al, [es:si]
        inc si
        call put_text_char
        loop .show
        pop es
        jmp .chunk
.close: call line_end
        mov ax, [FD_A]
        call close_fd
.end:   ret

; copy A B: B made with A's bytes.
cmd_copy:
        mov di, NAME_B
        call name_empty
        je usage
        mov si, NAME_A
        call open_a
        jc .end
        mov si, NAME_B
        mov ax, REQ_QPX_CREATE
        call file_request
        cmp byte [REPLY + 27], 0
        jne .no_b
        mov ax, [REPLY + 28]
        mov [FD_B], ax
.chunk: call read_chunk
        jne .failed
        jcxz .done
        mov ax, REQ_WRITE_RAN
        mov bx, [FD_B]
        mov [REQ + 30], cx              ; as many as were read
        push cx
        call data_request_of
        pop cx
        cmp byte [REPLY + 27], 0
        jne .failed
        cmp [REPLY + 30], cx
        jne .failed
        call advance
        jmp .chunk
.done:  mov si, copied_text
        call print
        jmp .close
.failed:
        mov si, copy_failed
        call print
        mov al, [REPLY + 27]            ; the file server's DOS error
        xor ah, ah
        xor dx, dx
        call print_number
        call new_line
.close: mov ax, [FD_B]
        call close_fd
        mov ax, [FD_A]
        jmp close_fd
.no_b:  mov si, NAME_B
        call not_made
        mov ax, [FD_A]
        call close_fd
.end:   ret

; time: the CMOS clock as HH:MM:SS.
cmd_time:
        mov si, time_text
        call print
        mov al, 0x0B
        out CMOS_ADDR, al
        in al, CMOS_DATA
        mov bl, al                      ; bit 2: binary, not BCD
        mov al, 4
        call cmos_pair
        mov al, ':'
        call put_char
        mov al, 2
        call cmos_pair
        mov al, ':'
        call put_char
        mov al, 0
        call cmos_pair
        jmp new_line

; The CMOS register AL as two digits (BL: register B).
cmos_pair:
        out CMOS_ADDR, al
        in al, CMOS_DATA
        test bl, 4
        jz .bcd
        aam                             ; binary: AH tens, AL units
        jmp .show
.bcd:   mov ah, al
        shr ah, 4
        and al, 0x0F
.show:  push ax
        mov al, ah
        add al, '0'
        call put_char
        pop ax
        add al, '0'
        jmp put_char

; exit: the session's end with status 0.
cmd_exit:
        mov si, bye_text
        call print
        mov word [RMP + 24], 0          ; exit code
        mov ax, SWT_EXIT
        call switch_only
.wait:  hlt
        jmp .wait

usage:  mov si, usage_text
        jmp print

; A request of the shared calls that went wrong ends the session so.
failed: mov word [RMP + 24], EXIT_FAILED
        mov ax, SWT_EXIT
        call switch_only
        jmp cmd_exit.wait

; --- file requests ---

; The file "\NAME" at SI opened for reading, its descriptor at FD_A and the
; position at 0; CF set (and a message shown) when it cannot be.
open_a:
        push si
        mov ax, REQ_NEW_OPEN
        call file_request
        pop si
        cmp byte [REPLY + 27], 0
        jne .no
        mov ax, [REPLY + 28]
        mov [FD_A], ax
        mov word [OFFSET_AT], 0
        mov word [OFFSET_AT + 2], 0
        clc
        ret
.no:    call not_found
        stc
        ret

not_found:
        push si
        mov si, not_found_text
        jmp name_message
not_made:
        push si
        mov si, not_made_text
name_message:
        call print
        pop si
        inc si                          ; without the "\"
        call print
        jmp new_line

; The request AX with the text at SI, nothing sent yet.
request_text:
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
        mov word [REQ + 32], cx
        ret

; Read or write AX on descriptor BX of up to DATA_LEN bytes at OFFSET_AT,
; the data at DATA_SEG:0; data_request_of keeps the count set at REQ + 30.
data_request:
        push ax
        call request_head
        pop ax
        mov word [REQ + 30], DATA_LEN
        jmp data_fill
data_request_of:
        push word [REQ + 30]
        push ax
        call request_head
        pop ax
        pop word [REQ + 30]
data_fill:
        mov byte [REQ + 26], al
        mov [REQ + 28], bx
        mov word [REQ + 44], EDDS       ; far pointer 0000:EDDS
        mov word [REQ + 46], 0
        mov ax, [OFFSET_AT]
        mov [REQ + 48], ax
        mov ax, [OFFSET_AT + 2]
        mov [REQ + 50], ax
        mov di, EDDS
        mov cx, 12
        xor al, al
        rep stosb
        mov word [EDDS + 12], 1         ; available
        mov word [EDDS + 14], 1         ; used
        mov dword [EDDS + 16], DATA_SEG * 16
        mov ax, [REQ + 30]
        mov word [EDDS + 20], ax
        mov word [EDDS + 22], 0
        jmp send_request

; The next chunk of FD_A read to DATA_SEG:0 at OFFSET_AT: CX the bytes read,
; ZF clear when the file server refused the read.
read_chunk:
        mov ax, REQ_READ_RAN
        mov bx, [FD_A]
        call data_request
        mov cx, [REPLY + 30]
        cmp byte [REPLY + 27], 0
        ret

; The position moves on by CX bytes.
advance:
        add [OFFSET_AT], cx
        adc word [OFFSET_AT + 2], 0
        ret

; Closes descriptor AX.
close_fd:
        push ax
        call request_head
        pop ax
        mov byte [REQ + 26], REQ_NEW_CLOSE
        mov [REQ + 28], ax
        jmp send_request

; --- the screen ---

clear_screen:
        push es
        mov ax, SCREEN
        mov es, ax
        xor di, di
        mov ax, ATTR << 8 | ' '
        mov cx, COLUMNS * ROWS
        rep stosw
        pop es
        mov word [POS_AT], 0
        jmp cursor

; The NUL-ended text at SI (a 10 in it starts a new line).
print:  lodsb
        or al, al
        jz .done
        cmp al, 10
        je .line
        call put_char
        jmp print
.line:  call new_line
        jmp print
.done:  ret

; A character of a file: CR and LF move the cursor, a tab is a blank.
put_text_char:
        cmp al, 13
        je .cr
        cmp al, 10
        je new_line
        cmp al, 9
        jne put_char
        mov al, ' '
        jmp put_char
.cr:    ret

; AL at the cursor, which moves on (scrolling at the end of the screen).
put_char:
        push ax
        push di
        push es
        mov ah, ATTR
        mov di, SCREEN
        mov es, di
        mov di, [POS_AT]
        stosw
        mov [POS_AT], di
        pop es
        pop di
        pop ax
        cmp word [POS_AT], COLUMNS * ROWS * 2
        jb cursor
        jmp scroll

; A new line unless the cursor is at the start of one.
line_end:
        push ax
        push cx
        push dx
        mov ax, [POS_AT]
        xor dx, dx
        mov cx, COLUMNS * 2
        div cx
        or dx, dx
        pop dx
        pop cx
        pop ax
        jnz new_line
        ret

; The cursor to the start of the next line.
new_line:
        push ax
        push bx
        push dx
        mov ax, [POS_AT]
        xor dx, dx
        mov bx, COLUMNS * 2
        div bx
        inc ax
        mul bx
        mov [POS_AT], ax
        pop dx
        pop bx
        pop ax
        cmp word [POS_AT], COLUMNS * ROWS * 2
        jb cursor
        ; fall through
; Every line up by one, the last one blank, the cursor at its start.
scroll:
        push ax
        push cx
        push si
        push di
        push ds
        push es
        mov ax, SCREEN
        mov ds, ax
        mov es, ax
        mov si, COLUMNS * 2
        xor di, di
        mov cx, COLUMNS * (ROWS - 1)
        rep movsw
        mov ax, ATTR << 8 | ' '
        mov cx, COLUMNS
        rep stosw
        pop es
        pop ds
        pop di
        pop si
        pop cx
        pop ax
        mov word [POS_AT], COLUMNS * (ROWS - 1) * 2
        ; fall through
%include "crtc_cursor.inc"

; DX:AX in decimal.
print_number:
        push bx
        push cx
        push si
        mov si, NUMBER_AT + 12
        mov byte [si], 0
        mov cx, 10
.digit: mov bx, ax                      ; DX:AX / 10, remainder in DX
        mov ax, dx
        xor dx, dx
        div cx
        xchg ax, bx
        div cx
        add dl, '0'
        dec si
        mov [si], dl
        mov dx, bx
        or bx, ax
        jnz .digit
        call print
        pop si
        pop cx
        pop bx
        ret

; --- texts and tables ---

commands:
        dw word_dir, cmd_dir - CODE_SEG * 16
        dw word_type, cmd_type - CODE_SEG * 16
        dw word_copy, cmd_copy - CODE_SEG * 16
        dw word_time, cmd_time - CODE_SEG * 16
        dw word_exit, cmd_exit - CODE_SEG * 16
        dw 0
word_dir:  db "dir", 0
word_type: db "type", 0
word_copy: db "copy", 0
word_time: db "time", 0
word_exit: db "exit", 0

banner:
        db "vexal demo guest - this is not DOS", 10
        db "Commands: dir, type NAME, copy FROM TO, time, exit", 10, 0
prompt_text:    db 10, "C> ", 0
unknown_text:   db "Unknown command: ", 0
unknown_tail:   db " (try dir, type, copy, time or exit)", 10, 0
usage_text:     db "Usage: type NAME, copy FROM TO", 10, 0
dir_head:       db " Directory of C:\", 10, 0
dir_mark:       db "<DIR>", 0
all_files:      db "\*.*", 0
not_found_text: db "File not found: ", 0
not_made_text:  db "Cannot create ", 0
copied_text:    db "        1 file(s) copied", 10, 0
copy_failed:    db "Copy failed, error ", 0
time_text:      db "Current time is ", 0
bye_text:       db "Goodbye", 10, 0

; Set-1 make codes to characters, without and with shift.
ascii:
        db 0, 0, '1234567890-=', 0, 0
        db 'qwertyuiop[]', 0, 0
        db 'asdfghjkl;', "'", '`', 0, '\'
        db 'zxcvbnm,./', 0, '*', 0, ' '
        times 128 - ($ - ascii) db 0
ascii_shifted:
        db 0, 0, '!@#$%^&*()_+', 0, 0
        db 'QWERTYUIOP{}', 0, 0
        db 'ASDFGHJKL:"~', 0, '|'
        db 'ZXCVBNM<>?', 0, '*', 0, ' '
        times 128 - ($ - ascii_shifted) db 0

REQ_SEARCH      equ 15
REQ_NEXT_SEARCH equ 16
REQ_WRITE_RAN   equ 9
%include "packet_calls.inc"
