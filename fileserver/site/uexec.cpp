/*
 * Starts host programs for the client, hands back their exit statuses and sends them signals.
 * uexec gathers a request from its packets in one shared buffer; the last packet has it translated
 * to host text, merged with the environment and forked. Children to be waited for hold a slot,
 * which uexec_claim_reaped marks as ended and uwait empties, waiting through u_wait when none has
 * ended yet. ukill accepts only ids in the started list, which an id leaves once its child is
 * known to be reaped. record_reaped keeps a status that no slot takes, and start_program looks for
 * it after its fork.
 */
#include "uexec.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kcs.h"
#include "names/name_nls.h"
#include "request/child_run.h"
#include "vxlenv.h"
#include "vxllog.h"

extern char **environ;

namespace {

// A slot goes from free to running to ended, and back to free when uwait collects it; without the
// wait flag it is freed right after the fork.
enum : int { SLOT_FREE = 0, SLOT_ENDED = 1, SLOT_RUNNING = 2 };
// Largest program, argument and environment text taken (the host's own
// argument limit is far below it).
constexpr uint32_t UEXEC_TOTAL_MAX = 1u << 20;

struct child_slot {
  pid_t pid;  // 0: free
  int status;
  char name[UEXEC_NAME_MAX + 1];
  int state;
};

child_slot slots[UEXEC_SLOTS];
int waited_count;  // children started with the wait flag, not yet collected
// A child reaped before its slot was filled in, or one that no slot holds.
pid_t unclaimed_pid;
int unclaimed_status;
// Every child started and not yet known to be reaped: UKILL signals no other.
std::vector<pid_t> started;

// The request being gathered from its packets.
struct exec_buffer {
  // Every string has to end in NUL: the program, argv[0] and the other arguments first, then from
  // env_offset on the environment edits.
  std::vector<char> bytes;
  uint32_t total;
  uint32_t env_offset;
  bool open;
};
// There is one buffer for all calls, so a request must be finished before the next begins; a new
// first packet discards what was gathered.
exec_buffer request;

// Client text to host text; false when it does not translate.
bool to_host(const std::string &in, std::string *out) {
  if (in.empty()) {
    out->clear();
    return true;
  }
  if (set_nls_direction(NLS_CLIENT_TO_HOST) != 0) {
    debug_printf("uexec: translation failure.  kcs_errno = %d\n", kcs_errno);
    return false;
  }
  nls_options(NLS_OPT_PLAIN);
  // Starts at twice the input and doubles while the library reports too little space: 10 bytes get
  // 20, then 40. Past 1 MiB it gives up.
  std::vector<char> room(in.size() * 2);
  for (;;) {
    kcs_errno = 0;
    int n = kcs_translate_bytes(room.data(), static_cast<int>(room.size()), in.data(),
                                static_cast<int>(in.size()));
    if (n >= 0) {
      out->assign(room.data(), static_cast<size_t>(n));
      return true;
    }
    if (kcs_errno != KCS_ENOSPACE || room.size() > (1u << 20)) {
      debug_printf("uexec: translation failure.  kcs_errno = %d\n", kcs_errno);
      return false;
    }
    room.resize(room.size() * 2);
  }
}

// The NUL-terminated strings of bytes [from, to), translated to host text.
// false when a string does not end before `to` or does not translate.
bool host_strings(const std::vector<char> &bytes, size_t from, size_t to,
                  std::vector<std::string> *out) {
  for (size_t at = from; at < to;) {
    const char *begin = bytes.data() + at;
    const void *nul = memchr(begin, '\0', to - at);
    if (nul == nullptr) return false;
    const size_t len = static_cast<const char *>(nul) - begin;
    std::string host;
    if (!to_host(std::string(begin, len), &host)) return false;
    out->push_back(host);
    at += len + 1;
  }
  return true;
}

size_t name_length(const std::string &entry) {
  const size_t eq = entry.find('=');
  return eq == std::string::npos ? entry.size() : eq;
}

// The server's environment with the client's edits.
std::vector<std::string> child_environment(const std::vector<std::string> &edits) {
  std::vector<std::string> env;
  for (char **e = environ; e && *e; e++) env.emplace_back(*e);
  auto find = [&env](const std::string &name) {
    return std::find_if(env.begin(), env.end(), [&name](const std::string &e) {
      return name_length(e) == name.size() && e.compare(0, name.size(), name) == 0;
    });
  };
  if (find("ONUNIX") == env.end()) env.emplace_back("ONUNIX=VEXAL386");
  for (const std::string &edit : edits) {
    const size_t n = name_length(edit);
    if (n == 0) continue;
    // Only text after the equals sign counts as a value: A=1 sets A, while both A and A= remove
    // it.
    const bool has_value = n + 1 < edit.size();
    auto at = find(edit.substr(0, n));
    if (at != env.end()) {
      if (has_value) {
        *at = edit;
      } else {
        *at = env.back();
        // The last entry has been copied into the gap, so the order of the environment is not
        // kept.
        env.pop_back();
      }
    } else if (has_value) {
      env.push_back(edit);
    }
  }
  if (find("PATH") == env.end()) env.emplace_back("PATH=/bin:/usr/bin");
  debug_printf("uexec: Got %d env pointers\n", static_cast<int>(env.size()));
  return env;
}

// The pointers lead into the strings themselves, so the vector passed in must stay unchanged until
// the exec.
std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> p;
  for (std::string &s : strings) p.push_back(&s[0]);
  p.push_back(nullptr);
  return p;
}

child_slot *slot_of(pid_t pid) {
  for (child_slot &s : slots)
    if (s.pid == pid && s.state != SLOT_FREE) return &s;
  return nullptr;
}

void forget_started(pid_t pid) {
  started.erase(std::remove(started.begin(), started.end(), pid), started.end());
}

void record_reaped(pid_t pid, int status) {
  if (!uexec_claim_reaped(pid, status)) {
    unclaimed_pid = pid;
    unclaimed_status = status;
  }
}

// Starts the program of the gathered request; the process id or 0.
pid_t start_program(int wait_flag) {
  const std::vector<char> &b = request.bytes;
  std::vector<std::string> words, edits;
  if (!host_strings(b, 0, request.env_offset, &words) ||
      !host_strings(b, request.env_offset, b.size(), &edits))
    return 0;
  // The program and argv[0] are both required. For sh, sh, -c, exit 7 there are 4 words, and the
  // log says 2 arguments.
  if (words.size() < 2) {
    debug_printf("uexec: No argument space!\n");
    return 0;
  }
  debug_printf("uexec: %d arguments\n", static_cast<int>(words.size()) - 2);
  std::string program = words.front();
  std::vector<std::string> args(words.begin() + 1, words.end());
  debug_printf("uexec: Getting env pointers\n");
  std::vector<std::string> env = child_environment(edits);

  debug_printf("Looking for free slot\n");
  child_slot *slot = nullptr;
  for (child_slot &s : slots)
    if (s.state == SLOT_FREE) {
      slot = &s;
      break;
    }
  if (slot == nullptr) return 0;
  snprintf(slot->name, sizeof slot->name, "%s", program.c_str());
  slot->state = SLOT_RUNNING;
  slot->status = 0;
  debug_printf("Forking\n");

  std::vector<char *> argv = pointers(args), envp = pointers(env);
  // SIGCHLD waits until the slot holds the child.
  sigset_t chld, previous;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &previous);
  // Text still buffered at the fork would be in both processes and could be written twice.
  if (logFile) fflush(logFile);
  const pid_t pid = fork();
  if (pid == 0) {
    // The signal mask survives exec, so the program would otherwise start with SIGCHLD blocked.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    release_privs(RELEASE_PRIVS_CHILD);
    setpgid(0, 0);
    debug_printf("uexec: %s\n", program.c_str());
    if (logFile) fflush(logFile);
    child_stdio();
    environ = envp.data();
    execvp(program.c_str(), argv.data());
    // Reached only when the exec fails. The fork has succeeded by then, so the failure shows as
    // exit status 1 and not in the result of uexec.
    _exit(1);
  }
  if (pid < 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    debug_printf("Bad fork!\n");
    *slot = child_slot{};
    return 0;
  }
  slot->pid = pid;
  started.push_back(pid);
  // A status already kept under this id is moved into the slot, and the id leaves started again
  // because nothing is left to signal.
  if (unclaimed_pid == pid) {
    slot->status = unclaimed_status;
    slot->state = SLOT_ENDED;
    unclaimed_pid = 0;
    forget_started(pid);
  }
  // Without the wait flag the slot is given up, but started still holds the id of a child not yet
  // reaped, so ukill can reach it.
  if (!wait_flag) *slot = child_slot{};
  else waited_count++;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  debug_printf("Uexec'ed process %d\n", pid);
  return pid;
}

void drop_request() {
  request.bytes.clear();
  request.bytes.shrink_to_fit();
  request.open = false;
}

child_slot *ended_slot() {
  for (child_slot &s : slots)
    if (s.state == SLOT_ENDED) return &s;
  return nullptr;
}

}  // namespace

bool uexec_claim_reaped(pid_t pid, int status) {
  // Done even when no slot matches: the system may give a reaped id to a foreign process.
  forget_started(pid);
  child_slot *s = slot_of(pid);
  if (s == nullptr) return false;
  s->status = status;
  s->state = SLOT_ENDED;
  return true;
}

int uexec(const char *text, int flags, int length, uint32_t total, uint32_t env_offset,
          int wait_flag) {
  debug_printf("uexec: %s %x %d %d %x %x\n", text, flags, length, static_cast<int>(total),
               env_offset, wait_flag);
  if (flags & UEXEC_FIRST) {
    drop_request();
    // The environment part lies inside the announced buffer.
    if (total == 0 || env_offset > total) return 0;
    debug_printf("allocing memory %d\n", static_cast<int>(total));
    if (total > UEXEC_TOTAL_MAX) {
      debug_printf("uexec: No buffer\n");
      return 0;
    }
    request.total = total;
    request.env_offset = env_offset;
    request.open = true;
  }
  if (!request.open) return 0;
  // Packets never carry more than the first one announced.
  if (length < 0 || static_cast<uint32_t>(length) > request.total - request.bytes.size()) {
    debug_printf("uexec: No buffer\n");
    drop_request();
    return 0;
  }
  // The check above keeps the gathered size within total, so its subtraction cannot wrap: with 60
  // of 100 bytes in, at most 40 more are taken.
  request.bytes.insert(request.bytes.end(), text, text + length);
  // -1 means that the request is still incomplete; 0 means failure, and a positive value is the
  // child's process id.
  if (!(flags & UEXEC_LAST)) return -1;
  debug_printf("uexec: Last packet received\n");
  pid_t pid = 0;
  if (request.env_offset <= request.bytes.size()) pid = start_program(wait_flag);
  drop_request();
  return pid;
}

void uwait(int wait_flag, qpx_packet *reply) {
  reply->xmitCode = QPX_XMIT_NEW;
  if (waited_count == 0) {
    reply->res = RESP_INVALID_FUNCTION;
    reply->f_size = static_cast<uint32_t>(-1);
    return;
  }
  child_slot *s = ended_slot();
  if (s == nullptr) {
    debug_printf("uwait: at 'retry' label %d\n", waited_count);
    struct sigaction dfl = {}, previous;
    // With the default action no handler can run and reap the child before u_wait does.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, &previous);
    uwait_alarm(wait_flag);
    debug_printf("uwait: waiting......\n");
    u_wait(nullptr);
    sigaction(SIGCHLD, &previous, nullptr);
    // u_wait may have failed or reaped a child without a slot. If no slot has ended, the answer is
    // process id 0 with RESP_SUCCESS, and waited_count stays as it is.
    s = ended_slot();
  }
  pid_t pid = 0;
  int word = 0;
  if (s != nullptr) {
    pid = s->pid;
    word = uwait_status_word(s->status);
    *s = child_slot{};
    waited_count--;
  }
  debug_printf("uwait: Process %d status %x count %d\n", pid, word, waited_count);
  reply->res = RESP_SUCCESS;
  reply->f_size = static_cast<uint32_t>(pid);
  reply->b_cnt = static_cast<uint16_t>(word);
}

void ukill(int pid, int signal, qpx_packet *reply) {
  reply->xmitCode = QPX_XMIT_NEW;
  reply->res = RESP_INVALID_FUNCTION;
  // Only a child this server started and that is still its child.
  if (pid <= 0 || pid == getpid() ||
      std::find(started.begin(), started.end(), pid) == started.end()) {
    debug_printf("ukill: %d is no child of this session\n", pid);
    return;
  }
  int status = 0;
  // 0 means the child has not ended. Until it is reaped its id cannot pass to another process, so
  // the kill below reaches the right one.
  const pid_t got = waitpid(pid, &status, WNOHANG);
  if (got != 0) {
    // Ended (its process id is free now) or reaped elsewhere.
    if (got == pid) record_reaped(pid, status);
    else forget_started(pid);
    debug_printf("ukill: %d is no child of this session\n", pid);
    return;
  }
  if (kill(pid, signal) == 0) reply->res = RESP_SUCCESS;
}

pid_t u_wait(int *status) {
  int st = 0;
  const pid_t pid = timed_wait(&st);
  if (pid < 0) {
    debug_printf("u_wait: wait() failed, errno %d\n", errno);
    return -1;
  }
  debug_printf("uwait: Process %d just died (stat %d)\n", pid, st);
  record_reaped(pid, st);
  if (status) *status = st;
  return pid;
}

pid_t uexec_unclaimed(int *status) {
  if (status) *status = unclaimed_status;
  return unclaimed_pid;
}

int uwait_status_word(int status) {
  // An exit status is passed on as it is, so exit 7 gives 7; the other outcomes add the signal
  // number to a base value, as in UWAIT_SIGNALED + 9 for SIGKILL.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return (WCOREDUMP(status) ? UWAIT_CORE : UWAIT_SIGNALED) + WTERMSIG(status);
  if (WIFSTOPPED(status)) return UWAIT_STOPPED + WSTOPSIG(status);
  return 0;
}
