/*
 * Serves client processes over a Unix socket, with one Channel and two threads per connection. The
 * serve thread reads messages and hands over one request at a time; the executor thread runs it
 * through execute and sends the reply. They meet in the Channel's fields under g_klock, where busy
 * marks the request in flight. Interrupts and upcall answers bypass the executor and reach that
 * request directly. server_run prepares the socket and then accepts connections without end.
 */
#include "server.h"

#include <hk/printk.h>
#include <hkproto/protocol.h>
#include <hkproto/wire.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <pthread.h>
#include <unistd.h>

#include "core/inject.h"
#include "core/klock.h"
#include "core/task.h"
#include "core/timers.h"
#include "devices/files.h"
#include "devices/modules.h"
#include "drivers/ppi.h"
#include "memory/frames.h"
#include "nxe/declared_maps.h"
#include "nxe/nxe_hooks.h"
#include "vm/vmrun.h"

namespace hk {

namespace {

using hkproto::Op;
using hkproto::Reply;
using hkproto::Request;

constexpr int kMaxChannels = 512;
// Raised before a channel's thread starts and lowered when the channel is deleted; accept_one
// compares it with the limit.
std::atomic<int> g_channels{0};
ServerConfig g_config;

struct Message {
  Request req{};
  std::string payload;
  // Owned by the message: the executor closes them once the request has run, so a handler that
  // keeps a file needs a duplicate.
  std::vector<int> fds;
};

void close_all(std::vector<int>& fds) {
  for (int fd : fds) close(fd);
  fds.clear();
}

struct Channel {
  int fd = -1;
  int pid = 0;
  unsigned uid = 0;
  bool hello = false;
  std::shared_ptr<Task> task;
  // Guarded by the kernel lock.
  std::condition_variable cv;
  // Set from the hand-over until just before the reply is sent, whereas has_work is cleared as
  // soon as the executor picks the request up.
  bool busy = false;
  bool has_work = false;
  bool quit = false;
  Message work;
  Signals signals;  // of the request in flight
  uint32_t seq = 0;  // its sequence number
  // A system call its native half performs for the VM's user space.
  bool upcall_waiting = false;
  bool upcall_done = false;
  int32_t upcall_result = 0;
  std::string upcall_out;
};

// Asks the channel's process to perform a system call while its request waits.
class ChannelUpcall : public Upcaller {
 public:
  explicit ChannelUpcall(Channel& ch) : ch_(ch) {}
  // Called with the kernel lock held, from the request's own thread. False means that no answer
  // came: the request is being killed, the channel is closing or sending failed.
  bool call(const std::string& request, std::string* out, int32_t* result) override {
    Entry* entry = current_entry();
    if (!entry || ch_.signals.fatal || ch_.quit) return false;
    // The question carries the sequence number of the request in flight, and serve accepts an
    // answer only with that same number.
    hkproto::Reply ask{ch_.seq, 0, 0, hkproto::kReplyUpcall};
    ch_.upcall_waiting = true;
    ch_.upcall_done = false;
    bool sent = hkproto::send_message(ch_.fd, &ask, sizeof ask, request.data(), request.size(), nullptr, 0);
    // The wait releases the kernel lock, which serve needs to store the answer. An answer arriving
    // right after the send cannot be missed, because the lock is held until the wait begins.
    if (sent) ch_.cv.wait(entry->lock(), [&] { return ch_.upcall_done || ch_.signals.fatal || ch_.quit; });
    ch_.upcall_waiting = false;
    if (!sent || !ch_.upcall_done) return false;
    *result = ch_.upcall_result;
    out->swap(ch_.upcall_out);
    ch_.upcall_out.clear();
    return true;
  }

 private:
  Channel& ch_;
};

struct Outcome {
  Reply reply{};
  std::string payload;
  std::vector<int> fds;  // sent with the reply, then closed
};

// None or several descriptors give -1, which the handlers report as -EBADF or pass on as a bad
// descriptor.
int one_fd(const Message& m) { return m.fds.size() == 1 ? m.fds[0] : -1; }

// Depends on the admin operations being numbered without a gap or a stranger from Insmod to
// Frames.
bool is_admin_op(uint32_t op) { return op >= uint32_t(Op::Insmod) && op <= uint32_t(Op::Frames); }

// Payload strings separated by NUL.
std::vector<std::string> split(const std::string& payload) {
  std::vector<std::string> parts;
  size_t start = 0;
  // "a\0\0b" gives "a", "" and "b", while a NUL at the very end adds no empty part: "a\0" gives
  // just "a".
  while (start < payload.size()) {
    size_t end = payload.find('\0', start);
    if (end == std::string::npos) end = payload.size();
    parts.push_back(payload.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

int do_admin(Channel& ch, const Message& m, Outcome& out) {
  // Admin requests are accepted without a Hello, so this check of the uid taken at connect time is
  // what restricts them.
  if (ch.uid != 0) return -EPERM;
  const Request& r = m.req;
  auto parts = split(m.payload);
  switch (Op(r.op)) {
    case Op::Insmod:
      if (parts.empty()) return -EINVAL;
      return module_load(parts[0], std::vector<std::string>(parts.begin() + 1, parts.end()));
    case Op::Rmmod:
      return parts.size() == 1 ? module_unload(parts[0]) : -EINVAL;
    case Op::Tick:
      if (!g_config.stepped_jiffies) return -EINVAL;
      // At most a million ticks per request, since the kernel lock is held throughout.
      for (uint32_t i = 0; i < r.a1 && i < 1000000; ++i) timer_tick();
      out.reply.value = uint32_t(jiffies);
      return 0;
    case Op::Inject:
      if (parts.size() != 1 || !inject_known(parts[0])) return -EINVAL;
      inject_arm(parts[0], r.a1, r.a2);
      return 0;
    case Op::PpiRegister:
      return parts.size() == 2 ? ppi_register(parts[0], parts[1], r.a1) : -EINVAL;
    case Op::Swap:
      nxe_run_hook(NXE_HOOK_MEM_PRESSURE, r.a1);
      return 0;
    case Op::Frames:
      out.payload = frames_report();
      return 0;
    case Op::Stop:
      module_unload_all();
      unlink(g_config.socket_path.c_str());
      printk("<6>hostkernel: stopped\n");
      // The process ends here, so the client sees its channel close instead of getting a reply.
      _exit(0);
    default:
      return -EINVAL;
  }
}

int do_hello(Channel& ch, const Request& r) {
  // One Hello per channel: a repeat would run the exec or fork step again on a task already in
  // use.
  if (ch.hello) return -EINVAL;
  ch.hello = true;
  if (r.a1 & hkproto::kHelloNewImage) task_exec(*ch.task);
  if (r.a1 & hkproto::kHelloForked) {
    unsigned ppid = 0;
    auto parent = task_find(int(r.a2));
    // Only the process's real parent is copied.
    if (parent && task_ids(ch.pid, "PPid", 0, &ppid) && ppid == r.a2) task_fork(*ch.task, *parent);
  }
  return 0;
}

// Runs one request as the channel's process.
void execute(Channel& ch, Message& m, Outcome& out) {
  const Request& r = m.req;
  // The executor let go of g_klock before calling; entry takes it for this task and ties
  // ch.signals to the sleeps made in here.
  Entry entry(ch.task.get(), &ch.signals);
  Task& task = *ch.task;
  // Stays for an unknown operation and for a Poll whose sizes do not match.
  int result = -EINVAL;
  switch (Op(r.op)) {
    case Op::Hello:
      result = do_hello(ch, r);
      break;
    case Op::Open: {
      int node = one_fd(m);
      int client = -1;
      result = node < 0 ? -EBADF : file_open(ch.task, node, r.a1, &client);
      // The new descriptor travels with the reply, and the executor closes the host's copy after
      // sending.
      if (client >= 0) out.fds.push_back(client);
      break;
    }
    case Op::Ioctl:
    case Op::Read:
    case Op::Write:
    case Op::Close: {
      auto f = file_of_fd(one_fd(m));
      if (!f) {
        result = -EBADF;
      } else if (Op(r.op) == Op::Ioctl) {
        vm_native_frame(task);
        result = file_ioctl(*f, r.a1, r.a2);
        // A call that turned the process into a running virtual machine stays in the kernel.
        if (result >= 0 && vm_frame_is_guest(task)) {
          ChannelUpcall upcall(ch);
          task.upcall = &upcall;
          result = vm_run(task, entry);
          // The upcaller lives in this block, so the task must not keep its address beyond it.
          task.upcall = nullptr;
          if (task.vm_exit >= 0) {
            // The guest ended the process: spare marks the reply as an exit and value carries the
            // status.
            out.reply.spare = hkproto::kReplyExit;
            out.reply.value = uint32_t(task.vm_exit);
          }
        }
      } else if (Op(r.op) == Op::Read) {
        result = file_read(*f, r.a1, r.a2);
      } else if (Op(r.op) == Op::Write) {
        result = file_write(*f, r.a1, r.a2);
      } else {
        file_close_note(*f, ch.task);
        result = 0;
      }
      break;
    }
    case Op::Mmap: {
      auto f = file_of_fd(one_fd(m));
      DeviceMapping mapping;
      result = f ? file_mmap(*f, r.a1, r.a2, r.a3, r.a4, &mapping) : -EBADF;
      // The blocks' files are taken now, under the kernel lock: a block freed later keeps its pages for the process.
      for (size_t i = 0; result == 0 && i < mapping.files.size(); ++i) {
        int fd = fcntl(mapping.files[i], F_DUPFD_CLOEXEC, 0);
        // A failure ends the loop through result, and the duplicates already taken are closed
        // below, so the client gets all of the files or none.
        if (fd < 0) result = -errno;
        else out.fds.push_back(fd);
      }
      if (result == 0) out.payload = std::move(mapping.segments);
      else close_all(out.fds);
      break;
    }
    case Op::MapDeclare:
      result = declared_map(task, r.a1, r.a2, int(r.a3), r.a4, one_fd(m));
      break;
    case Op::UnmapDeclare:
      result = declared_unmap(task, r.a1, r.a2);
      break;
    case Op::PpiQuery: {
      PpiRecord record{};
      result = ppi_query(one_fd(m), r.a1, &record);
      if (result == 0) out.payload.assign(reinterpret_cast<const char*>(&record), sizeof record);
      break;
    }
    case Op::Closed:
      // The id is sent in two halves, low word first: a1 = 5 and a2 = 1 make 0x100000005.
      file_closed((unsigned long long)r.a2 << 32 | r.a1, task);
      result = 0;
      break;
    case Op::Poll: {
      size_t n = m.fds.size();
      // The payload holds one 16-bit event mask per descriptor, so three descriptors need exactly
      // 6 bytes.
      if (n == 0 || m.payload.size() != n * sizeof(uint16_t)) break;
      std::vector<std::shared_ptr<OpenFile>> files;
      std::vector<uint16_t> events(n), revents(n, 0);
      std::memcpy(events.data(), m.payload.data(), m.payload.size());
      for (int fd : m.fds) {
        auto f = file_of_fd(fd);
        if (!f) {
          result = -EBADF;
          break;
        }
        files.push_back(f);
      }
      // The break above leaves just the loop; a short list here means a descriptor was bad, and
      // result already says -EBADF.
      if (files.size() != n) break;
      result = file_poll(files, events, r.a1 != 0, revents);
      out.payload.assign(reinterpret_cast<const char*>(revents.data()), n * sizeof(uint16_t));
      break;
    }
    default:
      if (is_admin_op(r.op)) result = do_admin(ch, m, out);
      break;
  }
  // -ERESTARTSYS reaches the process as EINTR.
  if (result == -ERESTARTSYS) result = -EINTR;
  // Runs after the operation and before the reply goes out, so an event posted meanwhile is
  // delivered before the process continues.
  nxe_return_to_user(task);
  out.reply.seq = r.seq;
  out.reply.result = result;
}

// Threads of channels get small stacks: a 32-bit host kernel serves many
// processes. False when no thread can be had.
constexpr size_t kThreadStack = 512 * 1024;
// With joinable null the thread is detached and cleans up after itself; otherwise the caller has
// to join it.
bool start_thread(void* (*fn)(void*), void* arg, pthread_t* joinable) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  if (!joinable) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  bool ok = pthread_create(joinable ? joinable : &id, &attr, fn, arg) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

void executor(Channel* ch) {
  std::unique_lock<std::mutex> lk(g_klock);
  for (;;) {
    ch->cv.wait(lk, [&] { return ch->has_work || ch->quit; });
    // Work comes before quit: a request handed over just before the channel closed is still run,
    // with its fatal signal set, and the thread leaves on the next round.
    if (!ch->has_work) return;
    Message m = std::move(ch->work);
    ch->has_work = false;
    // The lock is dropped because execute takes it again through its Entry.
    lk.unlock();
    Outcome out;
    execute(*ch, m, out);
    close_all(m.fds);
    // Free before answering: the process may send its next request at once.
    lk.lock();
    ch->busy = false;
    lk.unlock();
    hkproto::send_message(ch->fd, &out.reply, sizeof out.reply, out.payload.data(), out.payload.size(),
                          out.fds.empty() ? nullptr : out.fds.data(), out.fds.size());
    // Sending gave the client descriptors of its own, so these copies would leak if kept.
    close_all(out.fds);
    lk.lock();
  }
}

// Reads the channel: requests go to its executor; an interrupt reaches the
// request in flight. Anything malformed drops the process's channel.
void serve(Channel* ch) {
  pthread_t exec;
  // Without an executor no request could run, so the channel is undone here just as at the end of
  // this function.
  if (!start_thread([](void* c) -> void* { executor(static_cast<Channel*>(c)); return nullptr; }, ch, &exec)) {
    close(ch->fd);
    delete ch;
    --g_channels;
    return;
  }
  std::vector<char> buf(hkproto::kMaxMessage);
  std::vector<int> fds;
  for (;;) {
    size_t len = 0;
    ucred sender{};
    auto got = hkproto::recv_message(ch->fd, buf.data(), &len, fds, 0, &sender);
    if (got == hkproto::RecvResult::Interrupted) continue;
    // Only the process that connected speaks on its channel.
    if (got != hkproto::RecvResult::Ok || len < sizeof(Request) || sender.pid != ch->pid) break;
    Request req;
    std::memcpy(&req, buf.data(), sizeof req);
    std::lock_guard<std::mutex> guard(g_klock);
    if (Op(req.op) == Op::Interrupt) {
      close_all(fds);
      // The sequence number must match: an interrupt that arrives after its request was answered
      // must not hit the next one.
      if (ch->busy && ch->seq == req.a1) signal_request(ch->signals, false);
      continue;
    }
    if (Op(req.op) == Op::UpcallDone) {
      close_all(fds);
      // A late or repeated answer, or one to another request, is dropped silently.
      if (ch->busy && ch->upcall_waiting && !ch->upcall_done && req.seq == ch->seq) {
        ch->upcall_result = int32_t(req.a1);
        ch->upcall_out.assign(buf.data() + sizeof req, len - sizeof req);
        ch->upcall_done = true;
        ch->cv.notify_all();
      }
      continue;
    }
    bool first_ok = ch->hello || Op(req.op) == Op::Hello || is_admin_op(req.op);
    // One request at a time: a second one sent before the reply, or an ordinary one before Hello,
    // ends the channel.
    if (ch->busy || !first_ok) break;
    ch->busy = true;
    ch->seq = req.seq;
    ch->has_work = true;
    ch->work.req = req;
    ch->work.payload.assign(buf.data() + sizeof req, len - sizeof req);
    // The descriptors now belong to the work item, so the next receive or the cleanup below cannot
    // close them.
    ch->work.fds.swap(fds);
    // A signal left from the previous request must not interrupt this one, but a task that has
    // already exited gets its request killed from the start.
    ch->signals.pending = false;
    ch->signals.fatal = ch->task->exited;
    ch->cv.notify_one();
  }
  close_all(fds);
  {
    std::lock_guard<std::mutex> guard(g_klock);
    // The process is gone (or misbehaved): the request in flight ends as if killed.
    if (ch->busy) signal_request(ch->signals, true);
    ch->quit = true;
    // Wakes the executor whether it waits for work or inside an upcall; both waits test quit.
    ch->cv.notify_all();
  }
  // The executor uses ch until it returns, so nothing of the channel may be freed before this.
  pthread_join(exec, nullptr);
  {
    std::lock_guard<std::mutex> guard(g_klock);
    close_all(ch->work.fds);
    // This may be the last reference to the task, so it is dropped under the kernel lock.
    ch->task.reset();
  }
  close(ch->fd);
  delete ch;
  --g_channels;
}

void accept_one(int listener) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ucred cred{};
  socklen_t len = sizeof cred;
  int on = 1;
  // SO_PEERCRED tells who connected; SO_PASSCRED makes later messages carry their sender, which
  // serve compares with that pid.
  if (g_channels >= kMaxChannels || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    close(fd);
    return;
  }
  std::shared_ptr<Task> task;
  {
    std::lock_guard<std::mutex> guard(g_klock);
    task = task_for_pid(cred.pid);
  }
  if (!task) {
    close(fd);
    return;
  }
  Channel* ch = new Channel;
  ch->fd = fd;
  ch->pid = cred.pid;
  ch->uid = cred.uid;
  ch->task = task;
  // Counted before the thread starts, because serve may finish and count down at once. On success
  // the serve thread owns ch and deletes it; on failure it is undone here.
  ++g_channels;
  if (!start_thread([](void* c) -> void* { serve(static_cast<Channel*>(c)); return nullptr; }, ch, nullptr)) {
    close(fd);
    delete ch;
    --g_channels;
  }
}

}  // namespace

int server_run(const ServerConfig& config, int ready_fd) {
  g_config = config;
  int listener = hkproto::channel_socket();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that fills sun_path exactly is refused too, since strcpy also writes the closing NUL.
  if (listener < 0 || config.socket_path.size() >= sizeof addr.sun_path) return EINVAL;
  std::strcpy(addr.sun_path, config.socket_path.c_str());
  struct stat st;
  // A socket left by an earlier run would make bind fail. Anything else at that path is kept, and
  // bind then reports the error.
  if (lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(addr.sun_path);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
  // Anyone may connect; node files decide who may open what.
  chmod(addr.sun_path, 0666);
  if (listen(listener, 128) != 0) return errno;
  // With stepped jiffies no clock runs, and time moves through Op::Tick.
  if (!config.stepped_jiffies) timer_start_clock();
  printk("<6>hostkernel: listening on %s\n", config.socket_path.c_str());
  if (ready_fd >= 0) {
    char byte = 1;
    // Written after listen, so whoever reads the byte can connect at once.
    ssize_t w = write(ready_fd, &byte, 1);
    (void)w;
    close(ready_fd);
  }
  // accept_one returns quietly when a connection fails, so one bad client does not end the loop.
  // This function returns only for setup errors, as positive errno values.
  for (;;) accept_one(listener);
}

}  // namespace hk
