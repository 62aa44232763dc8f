// Replaces open, ioctl and close of the test program; see fake_sysnode.h.
#include "fake_sysnode.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>

namespace fakenode {
namespace {

constexpr char kRoot[] = "/var/daxholm/vxldev/";

// One shared object holds both the script (openAnswers, replies, pointeeSizes, hook) and the log
// (opens, requests, closes). fds holds the descriptors handed out and not yet closed; it decides
// which ioctl and close calls are handled as fake.
struct State {
    std::map<std::string, std::deque<int>> openAnswers;
    std::deque<Reply> replies;
    std::map<uint32_t, size_t> pointeeSizes;
    std::vector<Open> opens;
    std::vector<Request> requests;
    std::vector<int> closes;
    std::set<int> fds;
    RequestHook hook;
};

// Never destroyed: descriptors are closed until the very end of the process.
State& state() {
    static State* s = new State;
    return *s;
}

// sizeof counts the terminating NUL, so one is taken off to compare just the prefix.
bool underRoot(const char* path) { return path && strncmp(path, kRoot, sizeof kRoot - 1) == 0; }

int fakeOpen(const char* path, int flags) {
    State& s = state();
    int error = ENOENT;
    auto it = s.openAnswers.find(path);
    if (it != s.openAnswers.end() && !it->second.empty()) {
        error = it->second.front();
        // The last answer stays in the queue and so repeats: with {EBUSY, 0} the first open fails
        // and all later ones succeed.
        if (it->second.size() > 1) it->second.pop_front();
    }
    int fd = -1;
    if (error == 0) {
        // A real descriptor on /dev/null keeps the number from clashing with other open files and
        // lets the kernel close it normally. O_CLOEXEC is passed on so that the flag can be
        // observed on it.
        fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR | (flags & O_CLOEXEC)));
        if (fd >= 0) s.fds.insert(fd);
    }
    s.opens.push_back({path, flags, fd});
    // Set last, since the logging above may allocate and change errno.
    if (fd < 0) errno = error;
    return fd;
}

int fakeRequest(int fd, unsigned long code, void* arg) {
    State& s = state();
    // The block starts as zeros and stays so for requests with another code.
    Request r{fd, code, {}, {}};
    // Only a system request's argument is known to be a request block.
    if (code == 0) memcpy(&r.block, arg, sizeof r.block);
    auto size = s.pointeeSizes.find(r.block.command);
    // The code is tested again because a zeroed block has command 0, which could match a size
    // registered for command 0.
    if (code == 0 && size != s.pointeeSizes.end()) {
        const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.block.a1));
        // The bytes are copied now, as the caller's memory may change or go away after the call.
        r.pointee.assign(p, p + size->second);
    }
    // Logged before the hook runs, so the log keeps the argument as it was issued, without what
    // the hook fills in.
    s.requests.push_back(r);
    if (s.hook) s.hook(r, arg);
    if (s.replies.empty()) return 0;
    Reply reply = s.replies.front();
    s.replies.pop_front();
    if (reply.result == -1) errno = reply.error;
    return reply.result;
}

}  // namespace

void reset() {
    State& s = state();
    // The direct system call keeps these closes out of the log, and avoids the replaced close,
    // which would erase from the set while this loop walks it.
    for (int fd : s.fds) syscall(SYS_close, fd);
    s = State{};
}
void answerOpen(const std::string& path, std::initializer_list<int> errors) {
    state().openAnswers[path] = std::deque<int>(errors);
}
void answerRequests(std::initializer_list<Reply> replies) { state().replies = std::deque<Reply>(replies); }
void capturePointee(uint32_t command, size_t size) { state().pointeeSizes[command] = size; }
void onRequest(RequestHook hook) { state().hook = std::move(hook); }
const std::vector<Open>& opens() { return state().opens; }
const std::vector<Request>& requests() { return state().requests; }
const std::vector<int>& closes() { return state().closes; }
bool isFake(int fd) { return state().fds.count(fd) != 0; }

}  // namespace fakenode

// The mode argument is there only when the flags create a file.
#define OPEN_MODE(flags, mode)                    \
    mode_t mode = 0;                              \
    if ((flags) & (O_CREAT | O_TMPFILE)) {        \
        va_list ap;                               \
        va_start(ap, flags);                      \
        mode = va_arg(ap, mode_t);                \
        va_end(ap);                               \
    }

// The macro declares mode in this scope and leaves it 0 when no file is created. The system call
// is made directly, since calling open would come back here.
extern "C" int open(const char* path, int flags, ...) {
    OPEN_MODE(flags, mode)
    if (fakenode::underRoot(path)) return fakenode::fakeOpen(path, flags);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int open64(const char* path, int flags, ...) {
    OPEN_MODE(flags, mode)
    return open(path, flags | O_LARGEFILE, mode);
}

extern "C" int ioctl(int fd, unsigned long code, ...) __THROW {
    va_list ap;
    va_start(ap, code);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (fakenode::isFake(fd)) return fakenode::fakeRequest(fd, code, arg);
    return static_cast<int>(syscall(SYS_ioctl, fd, code, arg));
}

extern "C" int close(int fd) {
    if (fakenode::isFake(fd)) {
        // Forgotten before the kernel closes it: the number can then be given to an ordinary file,
        // which must not be taken for a fake one.
        fakenode::state().fds.erase(fd);
        fakenode::state().closes.push_back(fd);
    }
    return static_cast<int>(syscall(SYS_close, fd));
}
