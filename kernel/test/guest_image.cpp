/*
 * Keeps a guest's memory in a temporary file and watches it through a shared mapping, so bytes
 * another process writes to that file show up without rereading it. create comes first because
 * poke and map use the path and size it stores. byte, word, dword and the polls read through at_,
 * so they need a map that succeeded. The destructor unmaps the view and unlinks the file.
 */
#include "guest_image.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <unistd.h>

namespace kt {

GuestImage::~GuestImage() {
  if (at_) munmap(const_cast<uint8_t*>(at_), bytes_);
  if (!path_.empty()) unlink(path_.c_str());
}

std::string GuestImage::create(const char* code_path, uint32_t load, uint32_t bytes) {
  std::ifstream in(code_path, std::ios::binary);
  std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (code.empty()) return std::string("no guest code in ") + code_path;
  if (load + code.size() > bytes) return "the guest code does not fit the image";
  char name[] = "/tmp/vxl-image.XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "no image file";
  // Stored before the file is filled, so the destructor removes it even when a later step fails.
  path_ = name;
  bytes_ = bytes;
  // ftruncate leaves everything outside the code reading as zero.
  bool ok = ftruncate(fd, bytes) == 0 && pwrite(fd, code.data(), code.size(), load) == ssize_t(code.size());
  close(fd);
  return ok ? "" : "image file not written";
}

bool GuestImage::poke(uint32_t guest, const void* data, uint32_t length) {
  int fd = open(path_.c_str(), O_WRONLY);
  if (fd < 0) return false;
  bool ok = pwrite(fd, data, length, guest) == ssize_t(length);
  close(fd);
  return ok;
}

std::string GuestImage::map() {
  int fd = open(path_.c_str(), O_RDONLY);
  if (fd < 0) return "image file not opened";
  void* at = mmap(nullptr, bytes_, PROT_READ, MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (at == MAP_FAILED) return "image not mapped";
  at_ = static_cast<volatile uint8_t*>(at);
  return "";
}

bool GuestImage::writes(uint32_t guest, uint8_t value) const {
  for (int i = 0; i < 5000; ++i) {
    if (byte(guest) == value) return true;
    usleep(1000);
  }
  return false;
}

bool GuestImage::sets(uint32_t guest) const {
  for (int i = 0; i < 5000; ++i) {
    if (dword(guest)) return true;
    usleep(1000);
  }
  return false;
}

}  // namespace kt
