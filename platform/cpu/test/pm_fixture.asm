; Protected-mode fixture: a small flat "kernel" at ring 1 with its own GDT,
; IDT, TSS (I/O bitmap) and page tables. It drops to ring 3 with IRET, comes
; back through a call gate, takes a #GP (a trapped port) and a #PF (a page it
; then maps), and records what it sees in LOG. It ends with INT 40h, whose
; gate leads to ring 0 (the test harness).
; The harness loads GDTR, IDTR, TR, CR3 from the table at the image start.

        bits 32
        org 0x100000

SEL_CODE1 equ 0x09
SEL_DATA1 equ 0x11
SEL_CODE3 equ 0x1B
SEL_DATA3 equ 0x23
SEL_TSS   equ 0x28
SEL_GATE  equ 0x33
SEL_CODE0 equ 0x38
ABSENT    equ 0x300000
%define ADDR(x) ((x) - $$ + 0x100000)  ; a label as a number

header:                         ; read by the harness
        dd gdt, gdt_end - gdt - 1
        dd idt, idt_end - idt - 1
        dd SEL_TSS, tss, tss_end - tss - 1
        dd page_dir
        dd start, ring1_stack_top, log

%macro record 1
        mov edi, [log_next]
        mov dword [edi], %1
        add dword [log_next], 4
%endmacro

start:                          ; ring 1
        record 0x52310000       ; "R1"
        push SEL_DATA3
        push ring3_stack_top
        push 0x202
        push SEL_CODE3
        push user
        iretd

user:                           ; ring 3 (the IRET left DS and ES null)
        mov ax, SEL_DATA3
        mov ds, ax
        mov es, ax
        mov ax, cs
        and eax, 3
        or eax, 0x52330000      ; "R3" | CPL
        record eax
        mov al, 0x5A
        out 0x80, al            ; allowed by the bitmap
        in al, 0x81             ; trapped: #GP(0), the handler skips it
        mov eax, [ABSENT]       ; #PF: the handler maps the page, retried
        record eax
        call SEL_GATE:0         ; to ring 1 and back
        record 0x454E4400       ; "END"
        int 0x40                ; to ring 0: the end

gate_entry:                     ; ring 1 through the call gate
        mov ax, cs
        and eax, 3
        or eax, 0x47000000      ; "G" | CPL
        record eax
        retf

gp_handler:                     ; ring 1, interrupt gate
        record 0x0D000000
        mov eax, [esp]          ; error code
        record eax
        mov eax, [esp + 4]      ; faulting EIP
        record eax
        add dword [esp + 4], 2  ; skip the 2-byte IN
        add esp, 4
        iretd

pf_handler:                     ; ring 1, interrupt gate
        record 0x0E000000
        mov eax, [esp]
        record eax              ; error code: user read, not present = 4
        mov dword [page_table + (ABSENT >> 12) * 4], data_page + 7
        add esp, 4
        iretd

log_next: dd log

        align 8
gdt:    dq 0
        dq 0x00CFBA000000FFFF   ; 0x08 ring-1 code
        dq 0x00CFB2000000FFFF   ; 0x10 ring-1 data
        dq 0x00CFFA000000FFFF   ; 0x18 ring-3 code
        dq 0x00CFF2000000FFFF   ; 0x20 ring-3 data
tss_desc:
        dw tss_end - tss - 1, ADDR(tss) & 0xFFFF
        db (ADDR(tss) >> 16) & 0xFF, 0x8B, 0, ADDR(tss) >> 24
gate_desc:                      ; 0x30: 386 call gate, DPL 3, to gate_entry
        dw ADDR(gate_entry) & 0xFFFF, SEL_CODE1
        db 0, 0xEC
        dw ADDR(gate_entry) >> 16
        dq 0x00CF9A000000FFFF   ; 0x38 ring-0 code
gdt_end:

%macro int_gate 3                ; handler, selector, DPL
        dw (%1) & 0xFFFF, %2
        db 0, 0x8E | (%3 << 5)
        dw (%1) >> 16
%endmacro
        align 8
idt:    times 13 dq 0
        int_gate ADDR(gp_handler), SEL_CODE1, 0
        int_gate ADDR(pf_handler), SEL_CODE1, 0
        times 0x40 - 15 dq 0
        int_gate 0, SEL_CODE0, 3
idt_end:

        align 4
tss:    dd 0
        dd 0, 0                 ; ESP0, SS0
        dd ring1_stack_top, SEL_DATA1
        times 0x66 - 20 db 0
        dw iomap - tss
iomap:  times 16 db 0xFF        ; ports 0-7Fh trapped
        db 0xFE                 ; port 80h allowed
        times 15 db 0xFF
        db 0xFF
tss_end:

        align 4096
page_dir:
        dd page_table + 7
        times 1023 dd 0
page_table:
%assign i 0
%rep 1024
%if i == (ABSENT >> 12)
        dd 0
%else
        dd (i << 12) | 7
%endif
%assign i i + 1
%endrep
data_page:
        dd 0xC0DE0001
        times 1023 dd 0

log:    times 64 dd 0

        times 1024 dd 0
ring1_stack_top:
        times 1024 dd 0
ring3_stack_top:
