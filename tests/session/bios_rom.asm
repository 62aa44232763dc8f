; A 64 KB system ROM for the test sessions: at F000:FFF0 it waits for ever.
        bits 16
        org 0
        times 0xFFF0 - ($ - $$) db 0
reset:  cli
.wait:  hlt
        jmp .wait
        times 0x10000 - ($ - $$) db 0
