// Build tool: writes the ".kcs" table of a single-byte code set from the C
// library's iconv converters.
//
//   kcsgen CHARSET OUTPUT.kcs
//
// Input: one one-byte sub-table per run of bytes that CHARSET defines. Output:
// sub-tables over the character ranges below; a character with an exact byte
// gets it, else iconv's transliteration gives a best single byte or a
// multi-byte replacement, else the entry holds the default character.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kcs.h"

namespace {

constexpr uint16_t DEFAULT_CHAR = '?';

struct CharRange {
  uint16_t lowest;
  uint16_t highest;
};
// Latin, Greek, Cyrillic, Hebrew; punctuation, currency, letter-like symbols,
// arrows, mathematics, box drawing, blocks and shapes.
constexpr CharRange output_ranges[] = {{0x0000, 0x05ff}, {0x2000, 0x25ff}};

class Converter {
 public:
  Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts the whole input; false when iconv refuses any of it.
  bool run(const std::string &in, std::string *out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buf[64];
    char *src = const_cast<char *>(in.data());
    size_t src_left = in.size();
    char *dst = buf;
    size_t dst_left = sizeof buf;
    if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
    if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
    out->assign(buf, dst - buf);
    return src_left == 0;
  }

 private:
  iconv_t cd_;
};

std::string ucs2(uint16_t ch) { return std::string{static_cast<char>(ch & 0xff), static_cast<char>(ch >> 8)}; }

void put16(std::vector<uint8_t> *v, uint16_t x) {
  v->push_back(x & 0xff);
  v->push_back(x >> 8);
}
void put32(std::vector<uint8_t> *v, uint32_t x) {
  put16(v, x & 0xffff);
  put16(v, x >> 16);
}

struct Run {
  int low;
  int high;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: kcsgen CHARSET OUTPUT.kcs\n");
    return 2;
  }
  const char *charset = argv[1];
  std::string translit_name = std::string(charset) + "//TRANSLIT";
  Converter to_unicode("UCS-2LE", charset);
  Converter exact(charset, "UCS-2LE");
  Converter translit(translit_name.c_str(), "UCS-2LE");
  if (!to_unicode.ok() || !exact.ok() || !translit.ok()) {
    fprintf(stderr, "kcsgen: iconv has no converter for %s: %s\n", charset, strerror(errno));
    return 1;
  }

  // Bytes the code set defines, in runs.
  int chars[256];
  std::vector<Run> runs;
  for (int b = 0; b < 256; ++b) {
    std::string u;
    chars[b] = to_unicode.run(std::string(1, static_cast<char>(b)), &u) && u.size() == 2
                   ? static_cast<uint8_t>(u[0]) | static_cast<uint8_t>(u[1]) << 8
                   : -1;
    if (chars[b] < 0) continue;
    if (!runs.empty() && runs.back().high == b - 1)
      runs.back().high = b;
    else
      runs.push_back({b, b});
  }

  // Output entries and replacement records.
  std::vector<std::vector<uint8_t>> entries;
  std::vector<uint8_t> block;
  for (const CharRange &r : output_ranges) {
    std::vector<uint8_t> e;
    for (unsigned ch = r.lowest; ch <= r.highest; ++ch) {
      std::string out;
      if (exact.run(ucs2(ch), &out) && out.size() == 1) {
        e.push_back(0);
        e.push_back(static_cast<uint8_t>(out[0]));
        continue;
      }
      bool replaced = translit.run(ucs2(ch), &out) && !out.empty() && !(out == "?" && ch != '?');
      if (replaced && out.size() == 1) {
        e.push_back(KCS_ENTRY_INEXACT);
        e.push_back(static_cast<uint8_t>(out[0]));
      } else if (replaced && out.size() <= 255 - sizeof(kcsReplacementHeader)) {
        e.push_back(KCS_ENTRY_INEXACT | KCS_ENTRY_MULTI);
        e.push_back(DEFAULT_CHAR);
        put16(&block, ch);
        block.push_back(static_cast<uint8_t>(sizeof(kcsReplacementHeader) + out.size()));
        block.push_back(static_cast<uint8_t>(out.size()));
        block.insert(block.end(), out.begin(), out.end());
      } else {
        e.push_back(KCS_ENTRY_INEXACT);
        e.push_back(DEFAULT_CHAR);
      }
    }
    entries.push_back(std::move(e));
  }
  if (block.size() > 0x7fff) {
    fprintf(stderr, "kcsgen: replacement block of %s too large\n", charset);
    return 1;
  }

  // Layout: header, sub-table headers, input data, output data, block.
  size_t headers = sizeof(kcsFileHeader) + (runs.size() + entries.size()) * 16;
  std::vector<uint8_t> head, data;
  uint32_t at = headers;
  for (const Run &run : runs) {
    put32(&head, at + data.size());
    put16(&head, 0);  // one-byte table
    head.push_back(run.low);
    head.push_back(run.high);
    put16(&head, 0);
    put16(&head, 0);
    put32(&head, 0);
    for (int b = run.low; b <= run.high; ++b) put16(&data, chars[b]);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    put32(&head, at + data.size());
    put16(&head, 0);
    put16(&head, output_ranges[i].lowest);
    put16(&head, output_ranges[i].highest);
    put16(&head, 0);
    put32(&head, 0);
    data.insert(data.end(), entries[i].begin(), entries[i].end());
  }
  std::vector<uint8_t> file(KCS_MAGIC, KCS_MAGIC + sizeof KCS_MAGIC);
  put16(&file, runs.size());
  put16(&file, entries.size());
  put32(&file, block.empty() ? 0 : at + data.size());
  put16(&file, block.size());
  put16(&file, DEFAULT_CHAR);
  file.insert(file.end(), head.begin(), head.end());
  file.insert(file.end(), data.begin(), data.end());
  file.insert(file.end(), block.begin(), block.end());

  FILE *f = fopen(argv[2], "wb");
  if (!f || fwrite(file.data(), 1, file.size(), f) != file.size() || fclose(f) != 0) {
    fprintf(stderr, "kcsgen: cannot write %s: %s\n", argv[2], strerror(errno));
    return 1;
  }
  return 0;
}
