// Character devices and their open files.
#pragma once

#include <hk/fs.h>

#include <memory>
#include <string>

namespace hk {

struct Module;
struct Task;

struct Chrdev {
  unsigned major = 0;
  std::string name;
  const file_operations* fops = nullptr;
  Module* owner = nullptr;
};

// The device registered under name, or null.
Chrdev* chrdev_by_name(const std::string& name);
// Drops the devices a module left registered; answers how many.
unsigned chrdev_drop_module(Module* module);

struct OpenFile {
  file pub{};
  inode node{};
  Module* owner = nullptr;
  int server_fd = -1;                 // the host kernel's end of the open file
  unsigned long long client_ino = 0;  // inode of the processes' end
  std::shared_ptr<Task> opener;
  std::shared_ptr<Task> closer;       // the last process that announced a close
  bool released = false;
};

}  // namespace hk
