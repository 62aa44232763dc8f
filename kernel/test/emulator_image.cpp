/*
 * Turns a linked emulator ELF into a flat file that can be mapped, with a table of its symbols.
 * The symbols are read and checked before the output file is created, so a missing one leaves no
 * file behind. The descriptor stays open for the life of the object, because others map the image
 * through it.
 */
#include "emulator_image.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace kt {

namespace {

constexpr size_t kTextOffset = 0x1000;  // where ld places the text of an image linked with -Ttext
constexpr uint32_t kImageBase = 0xBF000000;

}  // namespace

EmulatorImage::~EmulatorImage() {
  if (fd_ >= 0) close(fd_);
}

std::string EmulatorImage::create(const char* elf_path, const std::string& path, uint32_t bytes,
                                  const std::vector<std::string>& symbols, const std::vector<uint32_t>& first_words) {
  std::string cmd = std::string("nm ") + elf_path;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "nm did not run";
  char line[256];
  while (fgets(line, sizeof line, f)) {
    unsigned value = 0;
    char type = 0, name[128] = {};
    if (std::sscanf(line, "%x %c %127s", &value, &type, name) == 3) symbols_[name] = value;
  }
  pclose(f);
  for (const std::string& s : symbols) {
    if (!symbols_.count(s)) return "no symbol " + s + " in " + elf_path;
    // The subtraction is unsigned, so a symbol below the base wraps and is refused as well:
    // 0xBEFFFFFF gives 0xFFFFFFFF, far above a size of 0x1000.
    if (symbols_[s] - kImageBase >= bytes) return "symbol " + s + " lies beyond the image's mapping";
  }
  std::ifstream in(elf_path, std::ios::binary);
  std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (elf.size() <= kTextOffset) return std::string("no text in ") + elf_path;
  // The text, then what ld keeps after it (cut off or left beyond the image's own data).
  std::string text = elf.substr(kTextOffset);
  // The file gets exactly this many bytes, either zero-filled or cut short.
  text.resize(bytes, '\0');
  if (first_words.size() * 4 > text.size()) return "too many words";
  std::memcpy(&text[0], first_words.data(), first_words.size() * 4);
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd_ < 0) return "image file not created";
  if (pwrite(fd_, text.data(), text.size(), 0) != ssize_t(text.size())) return "image file not written";
  return "";
}

// An unknown name answers 0, so callers should have listed it in create().
uint32_t EmulatorImage::symbol(const std::string& name) const {
  auto it = symbols_.find(name);
  return it == symbols_.end() ? 0 : it->second;
}

}  // namespace kt
