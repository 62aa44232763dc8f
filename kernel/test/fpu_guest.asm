; The coprocessor test's guest, loaded at 0100:0000: with the zero-divide
; exception unmasked it divides by zero; the next waiting instruction
; raises the coprocessor error.
bits 16
org 0
start:
        fninit
        fldcw [cs:control]
        fld1
        fldz
        fdivp st1                       ; 1/0: a zero divide, pending
        fwait                           ; the error
        jmp $

control: dw 0x037b                      ; every exception masked but the zero divide
