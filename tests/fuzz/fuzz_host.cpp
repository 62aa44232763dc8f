/*
 * Gives the fuzz targets a fresh temporary directory and a seccomp filter against starting
 * programs. Either function prints the error and aborts on failure.
 */
#include "fuzz_host.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

std::string fuzz_temp_dir(const char *prefix) {
  const char *tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  if (mkdtemp(&tmpl[0]) == nullptr) {
    perror("fuzz_temp_dir");
    abort();
  }
  return tmpl;
}

void fuzz_refuse_exec() {
  // A match skips over the allow statement: execve jumps 2 and execveat 1, so both land on the
  // EACCES return.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // no_new_privs is set first, since the kernel otherwise refuses a filter from a process without
  // CAP_SYS_ADMIN.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
    perror("fuzz_refuse_exec: seccomp");
    abort();
  }
}
