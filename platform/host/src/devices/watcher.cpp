/*
 * Runs one detached thread that waits for hang-ups on open files and for exits of tasks, then
 * releases or ends them. Each round lists what to watch, sleeps in poll, and checks again before
 * acting. watcher_start must come first, since it creates the eventfd that watcher_poke writes to.
 */
#include "watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "core/klock.h"
#include "core/task.h"

namespace hk {

namespace {

int g_poke = -1;

bool ready(int fd, short what) {
  pollfd p{fd, what, 0};
  return fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & (what | POLLHUP | POLLERR));
}

void watch() {
  for (;;) {
    // Shared pointers keep the listed objects alive while the thread sleeps.
    std::vector<std::shared_ptr<OpenFile>> files;
    std::vector<std::shared_ptr<Task>> tasks;
    std::vector<pollfd> fds{{g_poke, POLLIN, 0}};
    {
      Entry entry(nullptr);
      files = file_all();
      tasks = task_all();
      // Hang-up is reported without asking; data a process writes there is ignored.
      for (auto& f : files) fds.push_back({f->server_fd, 0, 0});
      for (auto& t : tasks) fds.push_back({t->pidfd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) <= 0) continue;
    // A poke only has to end the sleep, as the next round lists everything anew. Reading resets
    // the counter; otherwise poll would return at once forever.
    if (fds[0].revents) {
      uint64_t count;
      ssize_t drained = read(g_poke, &count, sizeof count);
      (void)drained;
    }
    Entry entry(nullptr);
    // A stream end with nothing to read that polls ready has seen EOF.
    for (auto& f : files)
      if (!f->released && ready(f->server_fd, POLLHUP)) file_release(*f);
    for (auto& t : tasks) {
      if (t->exited || !ready(t->pidfd, POLLIN)) continue;
      entry.set_task(t.get());
      task_exit(*t);
      entry.set_task(nullptr);
    }
  }
}

}  // namespace

void watcher_start() {
  g_poke = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::thread(watch).detach();
}

void watcher_poke() {
  uint64_t one = 1;
  ssize_t written = write(g_poke, &one, sizeof one);
  (void)written;
}

}  // namespace hk
