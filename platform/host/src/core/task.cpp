/*
 * Tracks host processes, one Task per pid, and answers kernel-style questions about them: who is
 * current, which ids they hold, whether a signal waits. A Task is made on first use around a
 * pidfd, with the start time that tells a reused pid apart. Exit runs in two steps: task_exit
 * wakes the process's requests, and task_exit_finish, put off while a virtual machine is on its
 * CPU, runs the exit hook, frees resources and drops the table entry. Ids are read from /proc at
 * each call.
 */
#include "task.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cpu/cpu.h>

#include "klock.h"
#include "wait.h"
#include "devices/watcher.h"
#include "memory/physmem.h"
#include "nxe/nxe_hooks.h"
#include "vm/desc_tables.h"

unsigned int securebits = 0;

namespace hk {

namespace {

std::map<int, std::shared_ptr<Task>> g_tasks;
uint32_t g_next_event = 1;

// Field 22 of /proc/<pid>/stat: start time, to tell a reused pid from its predecessor.
unsigned long long start_time_of(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (!f) return 0;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The command name may itself hold spaces or brackets, so fields are counted from the last
  // closing one.
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  unsigned long long value = 0;
  // After ")" come fields 3.. ; start time is field 22.
  int field = 2;
  for (const char* q = p + 1; *q; ++q) {
    if (*q == ' ') {
      ++field;
      if (field == 22) {
        value = std::strtoull(q + 1, nullptr, 10);
        break;
      }
    }
  }
  return value;
}

std::shared_ptr<Task> make_task(int pid) {
  int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return nullptr;
  auto task = std::make_shared<Task>();
  task->pub.pid = pid;
  task->pidfd = pidfd;
  task->start_time = start_time_of(pid);
  task->event_handle = g_next_event++;
  task->pub.kstack = static_cast<unsigned char*>(std::aligned_alloc(THREAD_SIZE, THREAD_SIZE));
  // The zero fill also makes the session slot near the top read as null in task_exit_finish until
  // something is stored there.
  std::memset(task->pub.kstack, 0, THREAD_SIZE);
  gdt_process_start(task->gdt);
  watcher_poke();
  return task;
}

void release_resources(Task& task) {
  task.aspace.clear();
  pages_clear(task.pages);
  if (task.tss) physmem_free(task.tss, kTssOrder);
  task.tss = nullptr;
  if (task.ldt) physmem_free(task.ldt, kLdtOrder);
  task.ldt = nullptr;
  task.gdt.clear();
  task.private_ldt = nullptr;
  task.private_ldt_count = 0;
  task.syscall_cs = 0;
  if (task.pidfd >= 0) close(task.pidfd);
  task.pidfd = -1;
}

}  // namespace

std::shared_ptr<Task> task_find(int pid) {
  auto it = g_tasks.find(pid);
  return it == g_tasks.end() ? nullptr : it->second;
}

// Null for a pid below 1 or one that pidfd_open refuses; such a pid gets no table entry.
std::shared_ptr<Task> task_for_pid(int pid) {
  if (pid <= 0) return nullptr;
  auto it = g_tasks.find(pid);
  if (it != g_tasks.end()) {
    if (it->second->start_time == start_time_of(pid)) return it->second;
    // The pid was reused: the old process has exited.
    task_exit(*it->second);
  }
  auto task = make_task(pid);
  if (task) g_tasks[pid] = task;
  return task;
}

std::vector<std::shared_ptr<Task>> task_all() {
  std::vector<std::shared_ptr<Task>> all;
  for (auto& [pid, task] : g_tasks) all.push_back(task);
  return all;
}

void signal_request(Signals& signals, bool fatal) {
  if (fatal) signals.fatal = true; else signals.pending = true;
  if (signals.waiter) signals.waiter->cv.notify_one();
}

void task_exit(Task& task) {
  if (task.exited) return;
  // Set before anything else, so a second call does nothing while the virtual CPU is still
  // stopping.
  task.exited = true;
  for (Signals* s : task.active) signal_request(*s, true);
  // A running virtual machine leaves the CPU first; its thread finishes the exit.
  if (task.vm_cpu) {
    cpu::request_stop(task.vm_cpu);
    return;
  }
  task_exit_finish(task);
}

void task_exit_finish(Task& task) {
  // The session pointer sits 8 bytes below the stack's top: with 4-byte pointers that is slot 8184
  // / 4 = 2046.
  void* session = reinterpret_cast<void**>(task.pub.kstack)[(THREAD_SIZE - 8) / sizeof(void*)];
  if (task.vm_mark || session) nxe_run_hook(NXE_HOOK_EXIT, reinterpret_cast<unsigned long>(session));
  release_resources(task);
  auto it = g_tasks.find(task.pub.pid);
  // The table may already hold a newer process under this pid, put there while this one's CPU was
  // stopping, so only the task's own entry is erased.
  if (it != g_tasks.end() && it->second.get() == &task) g_tasks.erase(it);
}

// The process and its pidfd live on across exec, while its mappings and pages go and its gdt
// starts afresh.
void task_exec(Task& task) {
  task.aspace.clear();
  pages_clear(task.pages);
  gdt_process_start(task.gdt);
  task.syscall_cs = 0;
}

void task_fork(Task& child, Task& parent) {
  child.aspace.copy_from(parent.aspace);
  nxe_fork(child, parent);
}

// Copies the process's descriptor into this one through the pidfd; the caller owns the result.
// Answers -1 on failure or once the pidfd is closed.
int task_fd(Task& task, int fd) {
  if (fd < 0 || task.pidfd < 0) return -1;
  return int(syscall(SYS_pidfd_getfd, task.pidfd, fd, 0));
}

// With key Uid and a line holding 1000 0 0 0, field 0 gives 1000 (real) and field 1 gives 0
// (effective). On false, out is left untouched.
bool task_ids(int pid, const char* key, unsigned field, unsigned* out) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char line[512];
  bool found = false;
  size_t keylen = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, keylen) != 0 || line[keylen] != ':') continue;
    char* p = line + keylen + 1;
    for (unsigned i = 0; i <= field; ++i) {
      char* end;
      unsigned long v = std::strtoul(p, &end, 10);
      if (end == p) break;
      if (i == field) {
        *out = unsigned(v);
        found = true;
      }
      p = end;
    }
    break;
  }
  std::fclose(f);
  return found;
}

}  // namespace hk

using namespace hk;

namespace {
// An id the host does not give: a gone process has no ids.
constexpr unsigned kNoId = 0xFFFFFFFFu;
unsigned id_of(task_struct* t, const char* key, unsigned field) {
  unsigned v = kNoId;
  // kNoId is not 0, so suser refuses a process whose ids cannot be read.
  if (!t || !task_ids(t->pid, key, field, &v)) return kNoId;
  return v;
}
}  // namespace

extern "C" {

task_struct* get_current(void) {
  Task* t = current_task();
  return t ? &t->pub : nullptr;
}

// Looks up known tasks without creating one; the pointer stays good only while something, such as
// the table, holds the Task.
task_struct* find_task_by_pid(int pid) {
  auto t = task_find(pid);
  return t && !t->exited ? &t->pub : nullptr;
}

unsigned int task_uid(task_struct* t) { return id_of(t, "Uid", 0); }
unsigned int task_euid(task_struct* t) { return id_of(t, "Uid", 1); }
unsigned int task_gid(task_struct* t) { return id_of(t, "Gid", 0); }
unsigned int task_egid(task_struct* t) { return id_of(t, "Gid", 1); }

int suser(void) {
  task_struct* t = get_current();
  if (!t || (securebits & SECURE_NOROOT) || task_euid(t) != 0) return 0;
  t->flags |= PF_SUPERPRIV;
  return 1;
}

int signal_pending(task_struct* t) {
  if (!t) return 0;
  Entry* entry = current_entry();
  // A request asking about its own task sees just its own signals; otherwise a signal on any
  // active request counts.
  if (entry && entry->task() == &task_of(t) && entry->signals())
    return entry->signals()->pending || entry->signals()->fatal;
  for (Signals* s : task_of(t).active)
    if (s->pending || s->fatal) return 1;
  return 0;
}

int send_sig(int sig, task_struct* t, int) {
  if (!t || task_of(t).exited) return -ESRCH;
  return kill(t->pid, sig) == 0 ? 0 : -errno;
}

int kill_proc(int pid, int sig, int priv) {
  task_struct* t = find_task_by_pid(pid);
  if (!t) return -ESRCH;
  return send_sig(sig, t, priv);
}

}  // extern "C"
