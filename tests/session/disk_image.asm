; A saved DOS memory image for the monochrome screen whose guest acts as the
; DOS partition driver: SWT_PART requests through the packet device read the
; boot sectors of drives C: and D: into BOOT_C and BOOT_D, write the sector
; whose number the test put at SECTOR_AT to drive C: from the text at
; wdata, and try the same write on drive F:. Then it waits for ever. The step
; reached is kept at 0x500 (0x50C0 when all went through) and the status of
; the write on F: at 0x502; a failed step leaves 0xBAD0 + step at 0x500.
        bits 16
        org 0
%include "start_record.inc"

STEP_AT   equ 0x0500
STATUS_AT equ 0x0502
SECTOR_AT equ 0x05F0          ; the sector to write, patched in by the test
SWT_PART  equ 4
READ_REL  equ 0
WRITE_REL equ 1
DRIVE_C   equ 2
DRIVE_D   equ 3
DRIVE_F   equ 5
DISK_LEN  equ 52              ; header and the disk request
REGIONS   equ 0x3800          ; region list of one sector
BOOT_C    equ 0x4000
BOOT_D    equ 0x4200

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        mov word [STEP_AT], 1
        mov bx, BOOT_C
        mov al, READ_REL
        mov ah, DRIVE_C
        xor edx, edx
        call disk_request
        mov ax, 1
        cmp word [RXBUF + 34], 0
        jne failed

        mov word [STEP_AT], 2
        mov bx, BOOT_D
        mov al, READ_REL
        mov ah, DRIVE_D
        xor edx, edx
        call disk_request
        mov ax, 2
        cmp word [RXBUF + 34], 0
        jne failed

        mov word [STEP_AT], 3
        mov bx, wdata
        mov al, WRITE_REL
        mov ah, DRIVE_C
        mov edx, [SECTOR_AT]
        call disk_request
        mov ax, 3
        cmp word [RXBUF + 34], 0
        jne failed
        cmp word [RXBUF + 32], 1        ; one sector written
        jne failed

        mov word [STEP_AT], 4           ; F: shares D:'s image: read-only
        mov bx, wdata
        mov al, WRITE_REL
        mov ah, DRIVE_F
        xor edx, edx
        call disk_request
        mov ax, [RXBUF + 34]
        mov [STATUS_AT], ax
        mov word [STEP_AT], 0x50C0
        jmp wait_end

failed: add ax, 0xBAD0
        mov [STEP_AT], ax
%include "wait_end.inc"

; Function AL on drive AH, relative sector EDX, one sector at BX through a
; region list: the packet goes out and comes back into RXBUF.
disk_request:
        push ax
        mov word [REGIONS], 512         ; region size
        mov dword [REGIONS + 4], 0
        mov dword [REGIONS + 8], 0
        mov word [REGIONS + 12], 1      ; available
        mov word [REGIONS + 14], 1      ; used
        movzx ebx, bx
        mov [REGIONS + 16], ebx         ; the sector's guest address
        mov dword [REGIONS + 20], 512
        mov ax, SWT_PART
        call packet_head
        pop ax
        mov word [RMP + 2], DISK_LEN
        mov [RMP + 22], al              ; function
        mov [RMP + 23], ah              ; drive
        mov [RMP + 24], edx             ; relative sector
        mov word [RMP + 28], REGIONS    ; far pointer 0000:REGIONS
        mov word [RMP + 30], 0
        mov word [RMP + 32], 1          ; count
        mov word [RMP + 34], 0xEEEE     ; status, until answered
        mov cx, DISK_LEN
        jmp exchange

%include "packet_calls.inc"

wdata:  db "written by the guest through SWT_PART"
        times 512 - ($ - wdata) db '.'
