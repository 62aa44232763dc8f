/*
 * Opens device nodes and carries the requests of processes to the driver's file operations. Each
 * open file is a socket pair: the process holds one end as its descriptor, the host kernel the
 * other. The inode number of the process's end is the key in g_files, by which later requests find
 * the OpenFile. A hangup on the kernel's end shows that the last descriptor is closed, and
 * file_release then runs the driver's release once and drops the entry. The maps and the current
 * mapping are plain globals, so this all relies on the kernel lock.
 */
#include "files.h"

#include <hk/mm.h>
#include <hk/printk.h>
#include <hkproto/protocol.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "modules.h"
#include "watcher.h"
#include "core/klock.h"
#include "core/task.h"
#include "core/wait.h"
#include "memory/physmem.h"

namespace hk {

namespace {

std::string g_devroot;
std::map<unsigned long long, std::shared_ptr<OpenFile>> g_files;
unsigned long g_next_name = 1;

// The node a node file names: "<driver name> <minor>".
bool parse_node(int node_fd, std::string* name, unsigned* minor) {
  // Opening through /proc gives a fresh descriptor, so a node opened for writing only can still be
  // read and the caller's file offset is left alone.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", node_fd);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[128];
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  char driver[64];
  int end = 0;
  // The %n stores how far the scan came, after trailing white space, and is not counted in the
  // result. So "foo 3" and a newline gives driver foo, minor 3, while "foo 3 x" is refused because
  // text remains.
  if (std::sscanf(buf, "%63s %u %n", driver, minor, &end) != 2 || buf[end] != 0 || *minor > 255) return false;
  *name = driver;
  return true;
}

// The node file must be a regular file under the device root.
bool under_devroot(int node_fd) {
  struct stat st;
  if (fstat(node_fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", node_fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = 0;
  // The slash after the prefix matters: with the root /a/dev, the path /a/device/x has the same
  // first characters but is not below it.
  return std::strncmp(target, g_devroot.c_str(), g_devroot.size()) == 0 && target[g_devroot.size()] == '/';
}

// A connected pair: the host kernel keeps one end (named, so that libsys can
// recognise the other end as an open file of a node) and hands out the other.
bool make_ends(int* server, int* client, unsigned long long* client_ino) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The first byte of sun_path stays zero, which puts the name in the abstract namespace and
  // leaves no socket file behind. The counter keeps names of one host process distinct.
  int len = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "%s%d:%lu", hkproto::kFilePeerPrefix,
                          int(getpid()), g_next_name++);
  struct stat st;
  // The length stops at the last character written, because in an abstract name trailing zero
  // bytes would be part of the name.
  if (bind(sv[0], reinterpret_cast<sockaddr*>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + len)) != 0 ||
      fstat(sv[1], &st) != 0) {
    close(sv[0]);
    close(sv[1]);
    return false;
  }
  *server = sv[0];
  *client = sv[1];
  *client_ino = st.st_ino;
  return true;
}

// The mapping an mmap entry is filling now (kernel lock held).
vm_area_struct* g_mapping = nullptr;
// Where remap_page_range puts its pieces; set, like g_mapping, only while file_mmap is inside the
// driver's mmap entry.
DeviceMapping* g_pieces = nullptr;

// The index of a block's file in the mapping's list.
uint32_t file_index(DeviceMapping& m, int fd) {
  for (uint32_t i = 0; i < m.files.size(); ++i)
    if (m.files[i] == fd) return i;
  m.files.push_back(fd);
  return uint32_t(m.files.size() - 1);
}

// The answer for a driver without a poll entry: always ready to read and write.
constexpr unsigned kDefaultPollMask = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;

// Keeps O_NONBLOCK of the open file as the processes last set it.
void refresh_flags(OpenFile& f, int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) f.pub.f_flags = (f.pub.f_flags & ~unsigned(O_NONBLOCK)) | (unsigned(fl) & O_NONBLOCK);
}

}  // namespace

// The root is resolved because under_devroot compares it with the target of a /proc link, which
// has no symbolic links left in it. If resolving fails, the path is used as given.
void files_set_devroot(const std::string& devroot) {
  char resolved[PATH_MAX];
  g_devroot = realpath(devroot.c_str(), resolved) ? resolved : devroot;
}

int file_open(const std::shared_ptr<Task>& task, int node_fd, uint32_t flags, int* client_fd) {
  std::string name;
  unsigned minor = 0;
  if (!under_devroot(node_fd) || !parse_node(node_fd, &name, &minor)) return -ENODEV;
  Chrdev* dev = chrdev_by_name(name);
  if (!dev) return -ENODEV;
  // The access the caller was granted on the node file is the access it gets.
  int granted = fcntl(node_fd, F_GETFL);
  if (granted < 0) return -EBADF;
  struct stat st;
  fstat(node_fd, &st);

  auto f = std::make_shared<OpenFile>();
  f->node.i_rdev = MKDEV(dev->major, minor);
  f->node.i_mode = u16(st.st_mode);
  f->node.i_uid = st.st_uid;
  f->node.i_gid = st.st_gid;
  f->pub.f_inode = &f->node;
  f->pub.f_op = dev->fops;
  // The access mode comes from the node descriptor and not from the flags passed in, which lose
  // their access bits below along with those that matter only during the open.
  int acc = granted & O_ACCMODE;
  f->pub.f_mode = (acc == O_RDONLY || acc == O_RDWR ? FMODE_READ : 0) | (acc == O_WRONLY || acc == O_RDWR ? FMODE_WRITE : 0);
  f->pub.f_flags = (flags & ~unsigned(O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_NOCTTY | O_CLOEXEC)) | unsigned(acc);
  f->owner = dev->owner;
  f->opener = task;

  // A refusal by the driver ends the open before the module is counted or a socket exists, so
  // nothing needs undoing.
  if (dev->fops->open) {
    int r = dev->fops->open(&f->node, &f->pub);
    if (r < 0) return r;
  }
  // Counted before the ends are made, since from here a failure goes through file_release, which
  // takes the count back and lets the driver undo its open.
  if (f->owner) ++f->owner->open_files;
  if (!make_ends(&f->server_fd, client_fd, &f->client_ino)) {
    file_release(*f);
    return -ENFILE;
  }
  g_files[f->client_ino] = f;
  watcher_poke();
  return 0;
}

// Duplicated and inherited descriptors share one socket inode, so they lead to the same OpenFile.
std::shared_ptr<OpenFile> file_of_fd(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
  auto it = g_files.find(st.st_ino);
  if (it == g_files.end() || it->second->released) return nullptr;
  refresh_flags(*it->second, fd);
  return it->second;
}

int file_ioctl(OpenFile& f, uint32_t request, uint32_t argument) {
  if (!f.pub.f_op->ioctl) return -ENOTTY;
  return f.pub.f_op->ioctl(&f.node, &f.pub, request, argument);
}

// The buffer is an address in the calling process, only dressed as a pointer; the driver has to
// reach it through copy_to_user. A count above INT_MAX is refused because the result is an int.
int file_read(OpenFile& f, uint32_t buffer, uint32_t count) {
  if (!(f.pub.f_mode & FMODE_READ)) return -EBADF;
  if (!f.pub.f_op->read) return -EINVAL;
  if (count > INT_MAX) return -EINVAL;
  return int(f.pub.f_op->read(&f.pub, reinterpret_cast<char*>(uintptr_t(buffer)), count, &f.pub.f_pos));
}

int file_write(OpenFile& f, uint32_t buffer, uint32_t count) {
  if (!(f.pub.f_mode & FMODE_WRITE)) return -EBADF;
  if (!f.pub.f_op->write) return -EINVAL;
  if (count > INT_MAX) return -EINVAL;
  return int(f.pub.f_op->write(&f.pub, reinterpret_cast<const char*>(uintptr_t(buffer)), count, &f.pub.f_pos));
}

int file_mmap(OpenFile& f, uint32_t start, uint32_t length, uint32_t prot_flags, uint32_t offset,
              DeviceMapping* mapping) {
  // The low 8 bits hold the protection and the rest the map flags: 0x103 is protection 3, read and
  // write, with flags 1, shared.
  int prot = int(prot_flags & 0xff), flags = int(prot_flags >> 8);
  if (!f.pub.f_op->mmap) return -ENODEV;
  if (length == 0 || start % PAGE_SIZE || offset % PAGE_SIZE || uint64_t(start) + length > (1ull << 32)) return -EINVAL;
  // As for any file: reading needs a readable file, writing through a shared mapping a writable one.
  if (!(f.pub.f_mode & FMODE_READ) || ((flags & MAP_SHARED) && (prot & PROT_WRITE) && !(f.pub.f_mode & FMODE_WRITE)))
    return -EACCES;
  vm_area_struct vma{};
  vma.vm_start = start;
  // The end is rounded up to a whole page: with 4 KB pages a length of 0x1001 covers 0x2000 bytes.
  vma.vm_end = start + ((length + PAGE_SIZE - 1) & PAGE_MASK);
  vma.vm_offset = offset;
  vma.vm_flags = (prot & PROT_READ ? VM_READ : 0) | (prot & PROT_WRITE ? VM_WRITE : 0) |
                 (prot & PROT_EXEC ? VM_EXEC : 0) | (flags & MAP_SHARED ? VM_SHARED : 0);
  vma.vm_page_prot = unsigned(prot);
  g_mapping = &vma;
  g_pieces = mapping;
  int r = f.pub.f_op->mmap(&f.pub, &vma);
  g_mapping = nullptr;
  g_pieces = nullptr;
  // Every file goes with the one reply.
  if (r == 0 && mapping->files.size() > hkproto::kMaxPollFds) return -ENOMEM;
  return r;
}

// Each round asks every file's driver for its state, and with wait set poll_wait links the one
// waiter on the queues the drivers name. If nothing is ready it sleeps, drops the links and asks
// again. The events and revents lists need an element for each file.
int file_poll(const std::vector<std::shared_ptr<OpenFile>>& files, const std::vector<uint16_t>& events,
              bool wait, std::vector<uint16_t>& revents) {
  Waiter waiter;
  waiter.interruptible = true;
  poll_table_struct table{&waiter, {}};
  int ready = 0;
  for (;;) {
    ready = 0;
    // Reset before the drivers are asked, so that a wake arriving after a driver has answered is
    // kept and the sleep ends at once.
    waiter.woken = false;
    for (size_t i = 0; i < files.size(); ++i) {
      OpenFile& f = *files[i];
      unsigned mask = f.pub.f_op->poll ? f.pub.f_op->poll(&f.pub, wait ? &table : nullptr) : kDefaultPollMask;
      // Errors and hangups are reported even when the caller did not ask for them.
      revents[i] = uint16_t(mask & (events[i] | POLLERR | POLLHUP | POLLNVAL));
      if (revents[i]) ++ready;
    }
    Signals* signals = current_entry()->signals();
    if (ready || !wait || (signals && (signals->pending || signals->fatal))) break;
    sleep_waiter(waiter);
    poll_table_clear(table);
    // Not woken means a signal ended the sleep, so the answer is 0 ready files.
    if (!waiter.woken) break;
  }
  // Needed when the loop ends before sleeping, as the links still point at the waiter on this
  // stack.
  poll_table_clear(table);
  return ready;
}

void file_close_note(OpenFile& f, const std::shared_ptr<Task>& task) { f.closer = task; }

void file_closed(unsigned long long client_ino, Task& task) {
  auto it = g_files.find(client_ino);
  if (it == g_files.end()) return;
  // This reference keeps the file alive while file_release erases its entry from the map.
  std::shared_ptr<OpenFile> f = it->second;
  if (!f->closer || f->closer.get() != &task) return;
  // A poll without timeout; a hangup appears only when no process holds the other end any more, so
  // a remaining duplicate keeps the file open.
  pollfd p{f->server_fd, POLLIN, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) file_release(*f);
}

void file_release(OpenFile& f) {
  if (f.released) return;
  // Set before the driver is called, so that a second release finds it and returns.
  f.released = true;
  if (f.pub.f_op->release) {
    // Release runs as the process that closed the file last, when it said so.
    Task* as = f.closer ? f.closer.get() : f.opener.get();
    Entry* entry = current_entry();
    Task* outer = entry ? entry->task() : nullptr;
    // The driver's user memory calls act on the entry's task, so it is switched for the release
    // and put back afterwards.
    if (entry) entry->set_task(as);
    f.pub.f_op->release(&f.node, &f.pub);
    if (entry) entry->set_task(outer);
  }
  if (f.owner && f.owner->open_files) --f.owner->open_files;
  if (f.server_fd >= 0) close(f.server_fd);
  f.server_fd = -1;
  g_files.erase(f.client_ino);
  watcher_poke();
}

// Answers a copy with its own references, so the caller can release files while walking it.
std::vector<std::shared_ptr<OpenFile>> file_all() {
  std::vector<std::shared_ptr<OpenFile>> all;
  for (auto& [ino, f] : g_files) all.push_back(f);
  return all;
}

}  // namespace hk

using namespace hk;

extern "C" int remap_page_range(unsigned long from, unsigned long phys, unsigned long size, unsigned int) {
  if (!g_mapping || from % PAGE_SIZE || phys % PAGE_SIZE || size == 0) return -EINVAL;
  // Comparing with the room left, instead of adding from and size, avoids an overflow in the sum.
  if (from < g_mapping->vm_start || size > g_mapping->vm_end - from) return -EINVAL;
  size = (size + PAGE_SIZE - 1) & PAGE_MASK;
  if (phys >= kPhysBytes || size > kPhysBytes - phys) return -EINVAL;
  // Only allocated blocks are mapped, each through its own file.
  std::vector<std::pair<PhysFile, uint32_t>> blocks;  // and the bytes taken from each
  // Collects all blocks before adding any segment, so a hole in physical memory fails the call
  // without leaving half a mapping. A size of 0x5000 starting in a block with 0x4000 bytes left
  // gives pieces of 0x4000 and 0x1000.
  for (unsigned long done = 0; done < size;) {
    PhysFile block;
    if (!physmem_file(uint32_t(phys + done), &block)) return -EINVAL;
    uint32_t n = uint32_t(size - done < block.left ? size - done : block.left);
    blocks.push_back({block, n});
    done += n;
  }
  // Segments are placed relative to the start of the mapping, so a driver may fill it with several
  // calls.
  uint32_t at = uint32_t(from - g_mapping->vm_start);
  for (const auto& [block, n] : blocks) {
    hkproto::MapSegment seg{at, file_index(*g_pieces, block.fd), block.offset, n};
    g_pieces->segments.append(reinterpret_cast<const char*>(&seg), sizeof seg);
    at += n;
  }
  return 0;
}
