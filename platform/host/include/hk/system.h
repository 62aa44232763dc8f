/* Processor state of the (one) host processor: the interrupt flag and the
 * control and debug registers, as kernel code reads and changes them. Timer callbacks
 * never run while module code holds the kernel lock, so the interrupt flag
 * only records what the code asked for. */
#ifndef HK_SYSTEM_H
#define HK_SYSTEM_H

#include "types.h"

HK_EXTERN_C_BEGIN

#define X86_EFLAGS_IF 0x200UL

unsigned long hk_save_flags(void);
void hk_restore_flags(unsigned long flags);
void cli(void);
void sti(void);
#define save_flags(x) ((x) = hk_save_flags())
#define restore_flags(x) hk_restore_flags(x)

#define X86_CR0_TS 0x8UL
#define X86_CR0_AM 0x40000UL
#define X86_CR4_TSD 0x4UL
unsigned long read_cr0(void);
unsigned long read_cr4(void);
void write_cr0(unsigned long value);
void write_cr4(unsigned long value);

/* The coprocessor as kernel code sees it while it runs for a process: the
 * status word (FNSTSW) and the clearing of its exceptions (FNCLEX). For a
 * virtual-machine process they act on the x87 state of its user space;
 * for any other process the coprocessor holds nothing (status 0). */
unsigned short hk_fnstsw(void);
void hk_fnclex(void);

/* The processor as kernel code entered from a virtual-machine process finds
 * it: that process's CPU (reads answer 0, writes do nothing elsewhere). */
unsigned long read_cr2(void);
void write_cr2(unsigned long value);
unsigned long read_dr6(void);
void write_dr6(unsigned long value);
unsigned long read_dr7(void);
/* SGDT and SLDT. */
unsigned long store_gdt_base(void);
unsigned int store_gdt_limit(void);
unsigned int store_ldt(void);

HK_EXTERN_C_END

#endif
