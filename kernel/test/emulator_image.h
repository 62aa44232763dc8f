// A test emulator image: the symbols of its linked ELF (nm) and a copy of
// its text in a file of the test's own, which the VM process maps at
// 0xBF000000; the test writes the words the image expects in front.
#ifndef KERNEL_TEST_EMULATOR_IMAGE_H
#define KERNEL_TEST_EMULATOR_IMAGE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kt {

class EmulatorImage {
 public:
  EmulatorImage() = default;
  EmulatorImage(const EmulatorImage&) = delete;
  EmulatorImage& operator=(const EmulatorImage&) = delete;
  ~EmulatorImage();

  // The text of the ELF at elf_path padded to bytes, first_words written at
  // its start, in path; "" on success, else what failed (a missing symbol too).
  std::string create(const char* elf_path, const std::string& path, uint32_t bytes,
                     const std::vector<std::string>& symbols, const std::vector<uint32_t>& first_words);
  uint32_t symbol(const std::string& name) const;
  int fd() const { return fd_; }

 private:
  std::map<std::string, uint32_t> symbols_;
  int fd_ = -1;
};

}  // namespace kt

#endif
