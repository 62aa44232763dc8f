; A nested task: with the PIC and PIT programmed (timer.inc: IRQ 0 only,
; 100 Hz) and IF clear, the level-0 caller (on the TSS of
; pm_setup.inc) does a far CALL through a task gate to a second 32-bit TSS.
; The called task runs on its own stack, sets IF and HLTs until 3 timer
; interrupts came through the IDT into a handler that runs inside the task
; and returns with a plain IRETD; then the task clears IF and returns with
; IRETD, which goes back to the caller through the back link, though its
; stack holds what a stack return would take. The caller calls the task a
; second time, which resumes behind its IRETD. Last the caller writes a code
; descriptor into a GDT entry that was empty when it loaded the GDT (the host
; has no copy of it, so the emulator maps it to a proxy selector) and spins
; with IF set in a loop of far JMPs through it for 2 more ticks, whose
; handler's IRETD returns to that selector. Results from 0x510:
;   0x510 entries into the task      0x514 timer interrupts in all
;   0x518 ESP in the handler (the task's stack less the 12-byte frame)
;   0x51C the NT bit of the flags the interrupt pushed (the task's own)
;   0x520 the access bytes of the TSS descriptors inside the task (called, caller)
;   0x522 the same back in the caller
;   0x524 the called TSS's back link
;   0x528 EBX and 0x52C ESI of the caller after the returns
;   0x530 the EIP saved in the caller's TSS, 0x534 the caller's return address
;   0x538 the EIP saved in the called TSS, 0x53C the address behind its IRETD
;   0x540 timer interrupts after the loop on the proxy selector
;   0x544 1 when a task's IRETD returned through its stack instead
;   0x548 timer interrupts when the task came back the second time
; The step at 0x500: 3 inside the task, 4 back in the caller, 5 in the loop.
        bits 16
        org 0

STEP_AT    equ 0x0500
R_ENTRIES  equ 0x0510
R_TICKS    equ 0x0514
R_HANDLER_ESP equ 0x0518
R_PUSHED_NT equ 0x051C
R_INSIDE   equ 0x0520
R_AFTER    equ 0x0522
R_LINK     equ 0x0524
R_EBX      equ 0x0528
R_ESI      equ 0x052C
R_CALLER_EIP equ 0x0530
R_CALLER_RET equ 0x0534
R_TASK_EIP equ 0x0538
R_TASK_RET equ 0x053C
R_LOOPED   equ 0x0540
R_STACK_RETURN equ 0x0544
R_TASK_TICKS equ 0x0548
PROXY_CODE equ GUEST_SEL + 16            ; empty when the GDT is loaded
TASK_TSS   equ GUEST_SEL
TASK_GATE  equ GUEST_SEL + 8
TASK_ESP   equ 0x6800
TICKS_PER_CALL equ 3

%include "start_record.inc"
start:
%include "pm_setup.inc"
pm32:
        mov ebx, timer
        call start_timer
        xor eax, eax                    ; FS and GS still hold real-mode values,
        mov fs, ax                      ; which the return to this task would load
        mov gs, ax
        mov ebx, 0x12345678             ; kept in the caller's TSS over the calls
        mov esi, 0x9abcdef0
        call TASK_GATE:0
        call TASK_GATE:0
caller_ret:
        mov word [STEP_AT], 4
        mov eax, [R_TICKS]
        mov [R_TASK_TICKS], eax
        mov [R_EBX], ebx
        mov [R_ESI], esi
        mov al, [gdt + TASK_TSS + 5]
        mov [R_AFTER], al
        mov al, [gdt + TSS32 + 5]
        mov [R_AFTER + 1], al
        mov ax, [tss2]
        mov [R_LINK], ax
        mov eax, [tss + 0x20]
        mov [R_CALLER_EIP], eax
        mov dword [R_CALLER_RET], caller_ret
        mov eax, [tss2 + 0x20]
        mov [R_TASK_EIP], eax
        mov dword [R_TASK_RET], task_again
        mov word [STEP_AT], 5
        mov dword [gdt + PROXY_CODE], 0x0000ffff     ; base 0, 4 GB, level 0
        mov dword [gdt + PROXY_CODE + 4], 0x00cf9a00
        mov ebx, [R_TICKS]
        add ebx, 2
        sti
        jmp PROXY_CODE:spin
spin:   cmp [R_TICKS], ebx
        jae .out
        jmp PROXY_CODE:spin
.out:   cli
        jmp CODE32:.flat
.flat:  mov eax, [R_TICKS]
        mov [R_LOOPED], eax
        jmp back_to_real

; The called task, at level 0 on its own stack with IF clear.
task:   mov esp, TASK_ESP
        mov word [STEP_AT], 3
        inc dword [R_ENTRIES]
        mov al, [gdt + TASK_TSS + 5]
        mov [R_INSIDE], al
        mov al, [gdt + TSS32 + 5]
        mov [R_INSIDE + 1], al
        mov ebx, [R_TICKS]
        add ebx, TICKS_PER_CALL
        sti
.wait:  hlt
        cmp [R_TICKS], ebx
        jb .wait
        cli
        push dword 0x2                  ; what a stack return would take
        push dword CODE32
        push dword stack_return
        iretd
task_again:
        jmp task
stack_return:
        mov dword [R_STACK_RETURN], 1
        jmp back_to_real

; The timer's handler; inside the task it notes its stack and the NT bit of
; the flags the interrupt pushed.
timer:  inc dword [R_TICKS]
        push eax
        cmp word [STEP_AT], 3
        jne .eoi
        lea eax, [esp + 4]
        mov [R_HANDLER_ESP], eax
        mov eax, [esp + 12]             ; the pushed EFLAGS
        and eax, 0x4000
        mov [R_PUSHED_NT], eax
.eoi:   mov al, 0x20
        out 0x20, al
        pop eax
        iretd

%include "timer.inc"

%macro guest_gdt 0
        dw 0x67, tss2, 0x8900, 0x0000   ; TASK_TSS: 32-bit TSS, available
        dw 0, TASK_TSS, 0x8500, 0x0000  ; TASK_GATE: task gate, DPL 0
        dq 0                            ; PROXY_CODE
%endmacro
%include "pm_tables.inc"

        align 16
tss2:   dd 0                            ; back link
        dd TASK_ESP, DATA32             ; ESP0, SS0
        dd 0, 0, 0, 0                   ; ESP1, SS1, ESP2, SS2
        dd 0                            ; CR3
        dd task                         ; EIP
        dd 0x2                          ; EFLAGS: IF clear
        dd 0, 0, 0, 0                   ; EAX, ECX, EDX, EBX
        dd TASK_ESP, 0, 0, 0            ; ESP, EBP, ESI, EDI
        dd DATA32, CODE32, DATA32, DATA32, 0, 0  ; ES, CS, SS, DS, FS, GS
        dd 0                            ; LDT
        dw 0, 0x68                      ; the I/O bitmap's offset: none
%include "guest_end.inc"
