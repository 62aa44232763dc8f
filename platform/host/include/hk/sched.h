/* Processes, wait queues, signals and privilege. */
#ifndef HK_SCHED_H
#define HK_SCHED_H

#include "types.h"

HK_EXTERN_C_BEGIN

/* Kernel stack of a task: THREAD_SIZE bytes, aligned to its size. */
#define THREAD_SIZE 8192u
#define PF_SUPERPRIV 0x100u

struct task_struct {
  int pid;
  unsigned int flags;      /* PF_* */
  unsigned char *kstack;   /* THREAD_SIZE bytes, aligned */
};

/* The process on whose behalf the kernel runs; null in timer context. */
struct task_struct *get_current(void);
/* Include standard C++ headers before this one: the name is a macro, as in the kernel. */
#ifndef HK_NO_CURRENT_MACRO
#define current get_current()
#endif

struct task_struct *find_task_by_pid(int pid);

/* Current ids of the task, read from the host at the time of the call. */
unsigned int task_uid(struct task_struct *task);
unsigned int task_euid(struct task_struct *task);
unsigned int task_gid(struct task_struct *task);
unsigned int task_egid(struct task_struct *task);

/* Security bits; SECURE_NOROOT set means euid 0 grants nothing. */
#define SECURE_NOROOT 0x1u
extern unsigned int securebits;
/* 1 when the caller is the superuser (and marks PF_SUPERPRIV), else 0. */
int suser(void);

/* A wait queue head: two words, valid when zero-filled. */
struct wait_queue_entry;
struct wait_queue_head {
  struct wait_queue_entry *first;
  u32 spare;
};
typedef struct wait_queue_head wait_queue_head_t;
void init_waitqueue_head(struct wait_queue_head *queue);

void sleep_on(struct wait_queue_head *queue);
void interruptible_sleep_on(struct wait_queue_head *queue);
void wake_up(struct wait_queue_head *queue);              /* every sleeper */
void wake_up_interruptible(struct wait_queue_head *queue); /* interruptible sleepers */
/* Give up the processor (and the kernel lock) for a moment. */
void schedule(void);

/* A caught, unblocked signal (or death) waits for the task. */
int signal_pending(struct task_struct *task);
int send_sig(int sig, struct task_struct *task, int priv);
int kill_proc(int pid, int sig, int priv);

HK_EXTERN_C_END

#endif
