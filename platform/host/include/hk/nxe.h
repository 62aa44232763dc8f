/* The kernel patch interface for virtual-machine processes. */
#ifndef HK_NXE_H
#define HK_NXE_H

#include "types.h"

HK_EXTERN_C_BEGIN

/* Parameter numbers of nxe_getparm. */
enum {
  NXE_PARM_EVENT = 0,       /* event handle of the current process */
  NXE_PARM_KSTACK_TOP = 1,  /* top of its kernel stack; regbase starts 84 bytes below */
  NXE_PARM_LDT_BASE = 5,    /* linear address of its LDT (as nxe_kernel_linear), 0 none */
  NXE_PARM_PROC_RECORD = 7, /* per-process record (u32[4]) */
  NXE_PARM_PROBE = 9,       /* full interface writes 0 */
  NXE_PARM_TASK_MASK = 10,
  NXE_PARM_VERSION = 11,
  NXE_PARM_NUM_CPUS = 12,
  NXE_PARM_WAIT_FN = 15,
  NXE_PARM_WAKEUP_FN = 16,
  NXE_PARM_POLLWAKE_FN = 17,
};
#define NXE_PROBE_MAGIC 0xfabc0002u
#define NXE_VERSION 2u

/* 0, or -EINVAL for an unknown parameter. */
int nxe_getparm(int n, unsigned long *out);

/* Types of the functions behind parameters 15, 16 and 17. */
struct wait_queue_head;
typedef int (*nxe_wait_fn)(void *cv, volatile unsigned long *lock_word, int interruptible);
typedef void (*nxe_wakeup_fn)(void *cv);
typedef void (*nxe_pollwake_fn)(struct wait_queue_head *queue);

void nxe_set_vm86p(void *session);
void *nxe_get_vm86p(void);
int nxe_check_vm86(void);
void nxe_mark_vm86(void);
void nxe_clear_vm86(void);

/* i386 task-state segment followed by its I/O bitmap. */
#define NXE_IOBITMAP_BYTES (65536 / 8 + 1)
struct nxe_tss {
  u32 back_link, esp0, ss0, esp1, ss1, esp2, ss2, cr3, eip, eflags;
  u32 eax, ecx, edx, ebx, esp, ebp, esi, edi;
  u32 es, cs, ss, ds, fs, gs, ldt;
  u16 trace, io_bitmap_base;
  u8 io_bitmap[NXE_IOBITMAP_BYTES];
};
/* A private TSS of the current process (freed at its exit), or null. */
struct nxe_tss *nxe_alloc_priv_tss(void);

/* Hooks; the argument depends on the hook. */
enum {
  NXE_HOOK_SWITCH_OUT = 0,   /* arg: session pointer */
  NXE_HOOK_SWITCH_IN = 1,    /* arg: session pointer */
  NXE_HOOK_EXIT = 2,         /* arg: session pointer of the exiting process */
  NXE_HOOK_RET_USER = 3,     /* arg: regbase, after nxe_post_event */
  NXE_HOOK_FORK = 4,         /* arg: session pointer a new child inherited; runs as the child */
  NXE_HOOK_MEM_PRESSURE = 6, /* arg: priority */
  NXE_HOOK_COUNT = 7
};
typedef void (*nxe_hook_fn)(unsigned long arg);
/* 0, -EINVAL for a bad id, -EBUSY when the hook is taken. */
int nxe_install_hook(int id, nxe_hook_fn fn);
int nxe_remove_hook(int id);

/* Ask the process with this event handle to run the return-to-user hook. */
void nxe_post_event(unsigned long handle);
void nxe_yield(void);

/* The saved user registers of a process (regbase), 84 bytes below the top of
   its kernel stack; the trap number is the word before it. error holds the
   processor's error code (0 for a vector without one). */
struct nxe_regs {
  u32 ebx, ecx, edx, esi, edi, ebp, eax, ds, es, error, eip, cs, eflags, esp, ss;
  u32 v86_es, v86_ds, v86_fs, v86_gs; /* virtual-8086 mode only */
  u32 session, flags;
};
/* The native handler named by a gate's offset. It leaves through
   nxe_process_trapret, or by calling the handler of the gate it replaced. */
typedef void (*nxe_gate_fn)(struct nxe_regs *regbase);
/* The process continues in user mode from regbase. */
void nxe_process_trapret(struct nxe_regs *regbase);

/* Descriptors: 8 bytes, i386 layout. A gate's offset names its native handler. */
struct nxe_desc {
  u32 low, high;
};
int nxe_set_idt_entry(int vector, const struct nxe_desc *gate, struct nxe_desc *old_gate);
void nxe_set_idt_dpl(void);
int nxe_set_gdt_entry(unsigned int selector, const struct nxe_desc *desc);
int nxe_set_ldt_entry(unsigned int selector, const struct nxe_desc *desc);
int nxe_set_private_ldt(void *pages, unsigned int count);
/* The code selector of the process's emulator: from now on only code on it
   (protected mode) reaches the host's system calls through int 0x80; any
   other int 0x80 of the process raises #GP(0x80 * 8 + 2) at the instruction,
   as through a gate it may not use. */
int nxe_set_syscall_cs(unsigned int selector);

/* Physical address of kernel memory (kmalloc and the page allocator), or -1. */
long nxe_virt_to_phys(unsigned long address);
/* The linear address at which every VM process sees that kernel memory
   (supervisor pages, reachable from rings 0-2), or 0 for other memory. Where
   the module publishes a kernel object to the emulator (the session's v_flags
   word through a descriptor base) it hands out this address. */
unsigned long nxe_kernel_linear(const void *address);

/* The current process's i386 page directory (a kernel page), or null. */
void *nxe_get_pagedir(void);
/* A reference on the frame behind user address source, faulted in when
   needed: its physical address | 1, or 0 when nothing is mapped there. */
unsigned long nxe_add_page_ref(unsigned long source);
/* Gives back a reference taken by nxe_add_page_ref; entry is the page-table
   entry (or physical address) that held it, offset its page's file offset. */
void nxe_remove_page_ref(unsigned long source, unsigned long entry, void *cookie, unsigned long offset);
/* The open file behind the caller's descriptor, held until put; null for a bad descriptor. */
void *nxe_get_file_cookie(int fd);
void nxe_put_file_cookie(void *cookie);
/* The current process's CPU forgets its translations: all of them, or those
   of the page at address (after the module changed its own page tables). */
void nxe_flush_tlb(void);
void nxe_invlpg(unsigned long address);
/* Lets the host resolve a user page fault from the mappings: non-zero when it did. */
int nxe_upageflt(unsigned long address, unsigned long error);
/* The page fault being handled (CR2 and error code), saved around a nested one. */
struct nxe_pgfault_state {
  u32 address, error;
};
void nxe_pgfault_get_state(struct nxe_pgfault_state *state);
void nxe_pgfault_restore_state(const struct nxe_pgfault_state *state);

/* The current process's simulated address space. mmap_k answers the address or -1. */
long mmap_k(unsigned long address, unsigned long length, int prot, int flags, int fd,
            unsigned long offset, int *error);
int munmap_k(unsigned long address, unsigned long length);
int mprotect_k(unsigned long address, unsigned long length, int prot);
int ftruncate_k(int fd, unsigned long length);

HK_EXTERN_C_END

#endif
