; A virtual-8086 guest of the VM process test, loaded at 0100:0000 with ds = cs.
bits 16
org 0
start:
        mov byte [data], 'V'    ; seen at once by a process mapping the image
        cli                     ; traps: the test gate steps over it
        mov dx, 0x1234
        mov al, 0x5a
        mov ebx, 0x1000 + data  ; the guest physical address of the byte just written
        out dx, al              ; traps: the test gate records the write and the byte at 0xB1000000 + EBX
        hlt                     ; sleeps in the gate until a timer posts an event
        mov byte [data + 1], 'H'
spin:
        inc word [data + 2]
        jmp spin
        times 0x100 - ($ - $$) db 0
unmapped:                       ; entry 0x100: beyond the memory image
        mov ax, 0x2000
        mov es, ax
        mov byte [es:0], 1
        jmp $
        times 0x200 - ($ - $$) db 0
divide:                         ; entry 0x200: a divide error
        xor cx, cx
        div cx
        jmp $
        times 0x300 - ($ - $$) db 0
bad_return:                     ; entry 0x300: returns with an absent CS, then SS
        mov dx, 0x1235
        mov al, 0
        out dx, al
        jmp $
        times 0x380 - ($ - $$) db 0
after_cs:                       ; the failure of the first goes on here
        mov byte [data + 4], 'C'
        hlt                     ; until the test has looked
        mov dx, 0x1235
        mov al, 1
        out dx, al
        jmp $
        times 0x3c0 - ($ - $$) db 0
after_ss:
        mov byte [data + 5], 'S'
        jmp $
        times 0x400 - ($ - $$) db 0
host_call:                      ; entry 0x400: getpid through the host's gate (with IOPL 3)
        mov eax, 20
        int 0x80
        mov [data + 8], eax     ; the answer, when it was served
        jmp $
        times 0x440 - ($ - $$) db 0
fpu_check:                      ; entry 0x440: coprocessor detection and arithmetic
        fninit
        mov word [data + 0x42], 0x5a5a
        fnstsw [data + 0x42]    ; 0 with a coprocessor
        fnstcw [data + 0x44]    ; 0x037f
        fld1
        fadd st0, st0           ; 2
        fmul dword [three]      ; 6
        fsqrt
        fstp qword [data + 0x48]  ; sqrt 6
        fild word [thousand]
        fidiv word [seven]
        fistp word [data + 0x50]  ; 143, rounded to nearest
        mov byte [data + 0x40], 'F'
        jmp $
        times 0x500 - ($ - $$) db 0
fpu_error:                      ; entry 0x500: an unmasked zero divide, reported at FWAIT
        fninit
        fldcw [zero_divide_unmasked]
        fldz
        fld1
        fdiv st0, st1
        fwait                   ; #MF: the module's gate reads and clears the status
        mov byte [data + 0x52], 'M'
        jmp $
        times 0x580 - ($ - $$) db 0
fpu_invalid:                    ; entry 0x580: an unmasked invalid operation, which the module gives to the host
        fninit
        fldcw [invalid_unmasked]
        fld1
        fchs
        fsqrt
        fwait
        jmp $
        times 0x600 - ($ - $$) db 0
fpu_switch:                     ; entry 0x600: registers kept while another process uses the coprocessor
        fninit
        fld1
        fldpi
        hlt                     ; until the test's timer: meanwhile another VM takes the coprocessor
        fstp qword [data + 0x58]  ; pi, after the #NM that gives the coprocessor back
        fstp qword [data + 0x60]  ; 1
        mov byte [data + 0x68], 'T'
        jmp $
three:  dd 3.0
thousand: dw 1000
seven:  dw 7
zero_divide_unmasked: dw 0x037b
invalid_unmasked: dw 0x037e
        times 0x800 - ($ - $$) db 0
data:
