// A guest memory image for the module tests: a sparse file holding a test
// guest's code, mapped read-only so a test can watch what the guest writes.
#ifndef KERNEL_TEST_GUEST_IMAGE_H
#define KERNEL_TEST_GUEST_IMAGE_H

#include <cstdint>
#include <string>

namespace kt {

class GuestImage {
 public:
  GuestImage() = default;
  GuestImage(const GuestImage&) = delete;
  GuestImage& operator=(const GuestImage&) = delete;
  ~GuestImage();

  // A file of `bytes` with the code file at `load`; "" on success, else what failed.
  std::string create(const char* code_path, uint32_t load, uint32_t bytes);
  // Writes before the guest starts (boot words the module or the guest reads).
  bool poke(uint32_t guest, const void* data, uint32_t length);
  // Maps the file for watching; "" on success.
  std::string map();

  const std::string& path() const { return path_; }
  uint8_t byte(uint32_t guest) const { return at_[guest]; }
  uint16_t word(uint32_t guest) const { return uint16_t(at_[guest] | at_[guest + 1] << 8); }
  uint32_t dword(uint32_t guest) const { return word(guest) | uint32_t(word(guest + 2)) << 16; }
  uint32_t bytes() const { return bytes_; }
  // Polls for a byte, or a nonzero double word (five seconds at most).
  bool writes(uint32_t guest, uint8_t value) const;
  bool sets(uint32_t guest) const;

 private:
  std::string path_;
  uint32_t bytes_ = 0;
  volatile uint8_t* at_ = nullptr;
};

}  // namespace kt

#endif
