// Fuzz target: the message catalogue reader. The input is a catalogue file;
// it is opened, texts are looked up by absolute tokens and through the
// domain stack and the domain cache, each text found is formatted with
// arguments, and the file is closed again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_host.h"
#include "kmf.h"

namespace {

std::string dir;

// Tokens of the seed catalogues; the reader's name comparisons lead the
// fuzzer to others of their shape.
constexpr const char *tokens[] = {
    "KRT.QPX.UNIX.TOP",         "KRT.QPX.UNIX.SOVAN.HELLO", "KRT.QPX.UNIX.SOVAN.ARGS",
    "KRT.QPX.UNIX.DEEP.INNER.LEAF", "KRT.QPX.UNIX.SOVAN",   "KRT.QPX.INTERNAL_ERR",
    "KRT.QPX.UNIX.HOLDMON_USAGE", "IDENT",                  "R.GOOD",
    "GOOD",                     "KRT",                      "",
};
// Domains pushed, then tokens relative to them.
constexpr const char *domains[] = {"KRT.QPX.UNIX", "KRT.QPX.UNIX.SOVAN", "R", "KRT.QPX.UNIX.DEEP"};
constexpr const char *relative[] = {"HELLO", "SOVAN.SWAP", "INNER.LEAF", "GOOD", "TOP", "ONLY_OLD"};

void use(const char *text) {
  char out[64];
  kmf_format_string(out, sizeof out, text, "%s%d%s%ld%5.2f", "first", -7, "third", 1234567L, 2.5);
  kmf_format_string(nullptr, 0, text, "%s%s%s%s%s%s%s%s%s", "1", "2", "3", "4", "5", "6", "7", "8", "9");
  kmf_format_string(out, 1, text, "%x%c%q", 0x1F, 'c');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (dir.empty()) dir = fuzz_temp_dir("kmf-fuzz");
  const std::string path = dir + "/fuzz.kmf";
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  const int fd = kmf_open_thisfile("fuzz", "En", (dir + "/%N.kmf").c_str());
  if (fd < 0) return 0;
  for (const char *token : tokens) {
    const char *text = kmf_get_message(token, nullptr);
    if (text != nullptr) use(text);
    static char fallback[] = "default";
    char *copy = kmf_get_message_copy(token, fallback);
    if (copy != fallback) free(copy);  // the default comes back as passed
  }
  for (const char *domain : domains) {
    if (kmf_push_domain(domain) != 0) continue;
    for (const char *token : relative) {
      const char *text = kmf_get_message(token, nullptr);
      if (text != nullptr) use(text);
    }
    if (kmf_fast_domain(domain) == 0) kmf_get_message("HELLO", "-");
    kmf_pop_domain();
  }
  kmf_close_file(fd);
  return 0;
}
