// Fuzz target: the code-set table reader. The input is a ".kcs" file; once
// loaded it translates every byte value and a multi-byte text both ways,
// against a shipped table, as a table from a user's KCSPATH would be used.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz_host.h"
#include "kcs.h"

namespace {

std::string dir;
kcsTable *shipped = nullptr;

void start() {
  dir = fuzz_temp_dir("kcs-fuzz");
  unsetenv("KCSPATH");
  shipped = kcs_get_table("8859", KCS_BUILD_DIR);
  if (shipped == nullptr) abort();
}

void translate_all() {
  char in[512], out[2048];
  for (int i = 0; i < 255; i++) in[i] = static_cast<char>(i + 1);
  for (int i = 255; i < 511; i++) in[i] = static_cast<char>(0x80 | (i & 0x7F));
  in[511] = '\0';
  kcs_translate_string(out, sizeof out, in);
  kcs_translate_bytes(out, 16, in, 511);
  uint16_t wide[600];
  const int n = kcs_convert_in(wide, 600, reinterpret_cast<const uint8_t *>(in), 511);
  if (n > 0) kcs_convert_out(reinterpret_cast<uint8_t *>(out), sizeof out, wide, n);
  for (uint16_t ch : {uint16_t{0x41}, uint16_t{0xE9}, uint16_t{0x3A3}, uint16_t{0xFFFF}}) {
    kcs_toupper(ch);
    kcs_tolower(ch);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (shipped == nullptr) start();
  const std::string path = dir + "/fuzz.kcs";
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  kcsTable *table = kcs_get_table("fuzz", dir.c_str());
  if (table == nullptr) return 0;
  kcs_set_tables(shipped, table);
  translate_all();
  kcs_set_tables(table, shipped);
  translate_all();
  kcs_set_options(0xFFFF, '?', 1);
  translate_all();
  kcs_set_options(0, 0, 0);
  kcs_release_table(table);
  kcs_set_tables(nullptr, nullptr);
  return 0;
}
