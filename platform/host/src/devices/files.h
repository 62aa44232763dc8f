// Open files of device nodes and the requests made on them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chrdev.h"

namespace hk {

// Where node files live (resolved); set once at start.
void files_set_devroot(const std::string& devroot);

// Everything below runs inside an Entry of the calling task.
// Opens the node behind node_fd; on success *client_fd is the processes' end.
int file_open(const std::shared_ptr<Task>& task, int node_fd, uint32_t flags, int* client_fd);
// The open file whose processes' end is fd, or null.
std::shared_ptr<OpenFile> file_of_fd(int fd);
int file_ioctl(OpenFile& f, uint32_t request, uint32_t argument);
int file_read(OpenFile& f, uint32_t buffer, uint32_t count);
int file_write(OpenFile& f, uint32_t buffer, uint32_t count);
// A device mapping as the process makes it: pieces of memory files.
struct DeviceMapping {
  std::string segments;    // hkproto::MapSegment list
  std::vector<int> files;  // the physical memory blocks' files they name (owned by physical memory)
};
// Maps the file at [start, start+length) of the caller; the mapping gets
// what the file's mmap entry remapped.
int file_mmap(OpenFile& f, uint32_t start, uint32_t length, uint32_t prot_flags, uint32_t offset,
              DeviceMapping* mapping);
// Fills revents; sleeps while nothing is ready when wait is set. Answers the ready count.
int file_poll(const std::vector<std::shared_ptr<OpenFile>>& files,
              const std::vector<uint16_t>& events, bool wait, std::vector<uint16_t>& revents);
// The task is about to close its descriptor of f.
void file_close_note(OpenFile& f, const std::shared_ptr<Task>& task);
// The task has closed its descriptor; releases the file when that was the last one.
void file_closed(unsigned long long client_ino, Task& task);
// The processes' end is gone (kernel lock held): release once.
void file_release(OpenFile& f);
// Open files whose processes' end may close, for the watcher.
std::vector<std::shared_ptr<OpenFile>> file_all();

}  // namespace hk
