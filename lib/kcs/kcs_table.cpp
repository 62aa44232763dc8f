// Loading, releasing and selecting code-set tables; the library state.
#include "kcs_internal.h"

#include <endian.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Loads table files into heap-allocated kcsTable objects, tracks which pair is selected for
// translation, and defines the globals that the translator reads and updates. kcs_get_table
// searches a directory list, then load reads the file header, the input and output sub-tables and
// the replacement block, turning header fields into host byte order. A table gets its mark only
// once it is completely loaded, and kcs_set_tables and kcs_release_table refuse one without it.
// Selecting stores bare pointers, so a selected table has to outlive its use.
int kcs_errno = 0;
kcsTable *kcs_input_table = nullptr;
kcsTable *kcs_output_table = nullptr;
uint16_t kcs_mode = 0;
uint16_t kcs_user_char = 0;
uint16_t kcs_country = 0;
// Doubles as the read cursor of translate_each, which sets it back to the start of a character
// that fails.
int32_t kcs_input_bytes_processed = 0;
int32_t kcs_output_bytes_processed = 0;
int32_t kcs_exact_translations = 0;
int32_t kcs_multiple_translations = 0;
int32_t kcs_best_single_translations = 0;
int32_t kcs_user_default_translations = 0;

namespace {

constexpr char VALID_MARK[4] = {'K', 'C', 'S', '\0'};

struct FileCloser {
  FILE *f;
  ~FileCloser() {
    if (f) fclose(f);
  }
};

bool read_at(FILE *f, long offset, void *buf, size_t size) {
  return fseek(f, offset, SEEK_SET) == 0 && fread(buf, 1, size, f) == size;
}

// Entries of an input sub-table; -1 when its bounds make no sense.
int input_entries(const kcsInputHeader &h) {
  // Arithmetic comes first because such a table has no data to read, so its count is 0 whatever
  // its other bounds are.
  if (h.flags & KCS_IN_ARITH) return 0;
  if (h.first_high < h.first_low) return -1;
  int firsts = h.first_high - h.first_low + 1;
  // A pair takes 4 bytes, so a pair_bytes of 40 gives 10 entries, and zero or a negative value
  // gives none.
  if (h.flags & KCS_IN_PAIRS) return h.arg.pair_bytes > 0 ? h.arg.pair_bytes / 4 : 0;
  if (h.flags & KCS_IN_TWO_BYTE) {
    if (h.arg.second.high < h.arg.second.low) return -1;
    // One entry for each combination: first bytes 0x81 to 0x9f (31) with second bytes 0x40 to 0xfc
    // (189) make 5859.
    return firsts * (h.arg.second.high - h.arg.second.low + 1);
  }
  return firsts;
}

// Also handles a table whose load stopped midway: lists and pointers not reached yet are still
// zero, and free ignores null.
void free_table(kcsTable *t) {
  for (int i = 0; i < t->input_count; ++i) {
    free(t->inputs[i].chars);
    free(t->inputs[i].pairs);
  }
  for (int i = 0; i < t->output_count; ++i) free(t->outputs[i].entries);
  free(t->inputs);
  free(t->outputs);
  free(t->block);
  memset(t->mark, 0, sizeof t->mark);
  free(t);
}

// Reads the input sub-table header at `at` and its data; 0 or a kcs_errno code.
int load_input(FILE *f, long at, kcsInputTable *in) {
  kcsInputHeader &h = in->head;
  if (!read_at(f, at, &h, sizeof h)) return KCS_EBADTABLE;
  h.data_offset = le32toh(h.data_offset);
  h.flags = le16toh(h.flags);
  // Only pair tables use arg as a 16-bit number; two-byte tables read it as the second-byte
  // bounds, which must not be swapped.
  if (h.flags & KCS_IN_PAIRS) h.arg.pair_bytes = static_cast<int16_t>(le16toh(h.arg.pair_bytes));
  h.add = static_cast<int16_t>(le16toh(h.add));
  int n = input_entries(h);
  if (n < 0) return KCS_EBADTABLE;
  in->count = n;
  if (n == 0) return 0;
  if (h.flags & KCS_IN_PAIRS) {
    // The buffer hangs on the sub-table before it is filled, so when the read fails the caller's
    // free_table still releases it.
    in->pairs = static_cast<kcsPair *>(calloc(n, sizeof(kcsPair)));
    if (!in->pairs) return KCS_ENOSPACE;
    if (!read_at(f, h.data_offset, in->pairs, n * sizeof(kcsPair))) return KCS_EBADTABLE;
    for (int i = 0; i < n; ++i) in->pairs[i].ch = le16toh(in->pairs[i].ch);
    return 0;
  }
  in->chars = static_cast<uint16_t *>(calloc(n, sizeof(uint16_t)));
  if (!in->chars) return KCS_ENOSPACE;
  if (!read_at(f, h.data_offset, in->chars, n * sizeof(uint16_t))) return KCS_EBADTABLE;
  for (int i = 0; i < n; ++i) in->chars[i] = le16toh(in->chars[i]);
  return 0;
}

int load_output(FILE *f, long at, kcsOutputTable *out) {
  kcsOutputHeader &h = out->head;
  if (!read_at(f, at, &h, sizeof h)) return KCS_EBADTABLE;
  h.data_offset = le32toh(h.data_offset);
  h.flags = le16toh(h.flags);
  h.lowest = le16toh(h.lowest);
  h.highest = le16toh(h.highest);
  h.add = static_cast<int16_t>(le16toh(h.add));
  // The count formula assumes ordered bounds, so this check has to come before kcs_output_entries.
  if (h.highest < h.lowest) return KCS_EBADTABLE;
  int n = kcs_output_entries(h);
  if (n < 0) return KCS_EBADTABLE;
  out->count = n;
  if (n == 0) return 0;
  // Wide entries take 4 bytes and the others 2; they are kept as raw bytes with no byte-order
  // change.
  size_t size = static_cast<size_t>(n) * ((h.flags & KCS_OUT_WIDE) ? 4 : 2);
  out->entries = static_cast<uint8_t *>(malloc(size));
  if (!out->entries) return KCS_ENOSPACE;
  return read_at(f, h.data_offset, out->entries, size) ? 0 : KCS_EBADTABLE;
}

int load(FILE *f, kcsTable *t) {
  kcsFileHeader h;
  if (!read_at(f, 0, &h, sizeof h) || memcmp(h.magic, KCS_MAGIC, sizeof h.magic) != 0)
    return KCS_EBADTABLE;
  // The counts are signed 16-bit values, so 0x8000 and above turn negative and are refused below,
  // while a negative block size just means no block.
  int inputs = static_cast<int16_t>(le16toh(h.input_count));
  int outputs = static_cast<int16_t>(le16toh(h.output_count));
  int block_size = static_cast<int16_t>(le16toh(h.block_size));
  if (inputs < 0 || outputs < 0) return KCS_EBADTABLE;
  t->default_char = le16toh(h.default_char);

  // The lists start zeroed, so that free_table can free a partly loaded table.
  long at = sizeof h;
  if (inputs > 0) {
    t->inputs = static_cast<kcsInputTable *>(calloc(inputs, sizeof(kcsInputTable)));
    if (!t->inputs) return KCS_ENOSPACE;
    // Set only after the allocation succeeds, since free_table indexes the list up to this count.
    t->input_count = inputs;
  }
  // The sub-table headers stand back to back after the file header, inputs before outputs; the
  // data they describe is found through data_offset instead.
  for (int i = 0; i < inputs; ++i, at += sizeof(kcsInputHeader))
    if (int rc = load_input(f, at, &t->inputs[i])) return rc;
  if (outputs > 0) {
    t->outputs = static_cast<kcsOutputTable *>(calloc(outputs, sizeof(kcsOutputTable)));
    if (!t->outputs) return KCS_ENOSPACE;
    t->output_count = outputs;
  }
  for (int i = 0; i < outputs; ++i, at += sizeof(kcsOutputHeader))
    if (int rc = load_output(f, at, &t->outputs[i])) return rc;
  if (block_size > 0) {
    t->block = static_cast<uint8_t *>(malloc(block_size));
    if (!t->block) return KCS_ENOSPACE;
    if (!read_at(f, le32toh(h.block_offset), t->block, block_size)) return KCS_EBADTABLE;
    t->block_size = block_size;  // records stay as in the file (keys little-endian)
  }
  return 0;
}

FILE *open_along(const char *name, const char *path) {
  // Empty parts are skipped, so "a::b" tries only a and b. The first file that opens is taken,
  // even if loading it then fails.
  std::string dirs(path);
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) {
      std::string file = dirs.substr(start, end - start) + "/" + name + KCS_SUFFIX;
      if (FILE *f = fopen(file.c_str(), "rb")) return f;
    }
    start = end + 1;
  }
  return nullptr;
}

}  // namespace

// With a half flag, only 128 columns of each 256-character row have entries: a partial first row,
// whole rows between, and a partial last row. For the high half, 0x8140 to 0x83a0 gives 128 + 128
// + 33 = 289. Within a single row the middle term is -128 and cancels the overlap: 0x8190 to
// 0x81a0 gives 112 + 33 - 128 = 17.
int kcs_output_entries(const kcsOutputHeader &h) {
  if (h.flags & KCS_OUT_ARITH) return 0;
  if (!(h.flags & (KCS_OUT_HIGH_HALF | KCS_OUT_LOW_HALF))) return h.highest - h.lowest + 1;
  int lo_row = h.lowest >> 8, lo_col = h.lowest & 0xff;
  int hi_row = h.highest >> 8, hi_col = h.highest & 0xff;
  int first, last;
  if (h.flags & KCS_OUT_HIGH_HALF) {
    first = lo_col > 0x80 ? 256 - lo_col : 128;
    last = hi_col > 0x7f ? hi_col - 127 : 0;
  } else {
    first = lo_col <= 0x7f ? 128 - lo_col : 0;
    last = hi_col <= 0x7e ? hi_col + 1 : 128;
  }
  return (hi_row - lo_row - 1) * 128 + first + last;
}

bool kcs_table_valid(const kcsTable *t) {
  return t && memcmp(t->mark, VALID_MARK, sizeof VALID_MARK) == 0;
}

kcsTable *kcs_get_table(const char *name, const char *default_path) {
  if (!name) {
    kcs_errno = KCS_EBADTABLE;
    return nullptr;
  }
  // KCSPATH replaces the default path rather than extending it; when set but empty it names no
  // directory and the lookup ends in KCS_ENOTFOUND.
  const char *path = getenv("KCSPATH");
  if (!path) path = default_path ? default_path : KCS_DEFAULT_PATH;
  FileCloser f{open_along(name, path)};
  if (!f.f) {
    kcs_errno = KCS_ENOTFOUND;
    return nullptr;
  }
  auto *t = static_cast<kcsTable *>(calloc(1, sizeof(kcsTable)));
  if (!t) {
    kcs_errno = KCS_ENOSPACE;
    return nullptr;
  }
  if (int rc = load(f.f, t)) {
    free_table(t);
    kcs_errno = rc;
    return nullptr;
  }
  memcpy(t->mark, VALID_MARK, sizeof VALID_MARK);
  kcs_errno = KCS_OK;
  return t;
}

int kcs_release_table(kcsTable *table) {
  if (!kcs_table_valid(table)) {
    kcs_errno = KCS_EBADTABLE;
    return -1;
  }
  // One table may be selected for both directions, so both pointers are checked before the memory
  // goes.
  if (kcs_input_table == table) kcs_input_table = nullptr;
  if (kcs_output_table == table) kcs_output_table = nullptr;
  free_table(table);
  return 0;
}

int kcs_set_tables(kcsTable *output_table, kcsTable *input_table) {
  // Both tables are checked before either is stored, so a failed call leaves the earlier selection
  // in place.
  if (!kcs_table_valid(output_table) || !kcs_table_valid(input_table)) {
    kcs_errno = KCS_EBADTABLE;
    return -1;
  }
  kcs_output_table = output_table;
  kcs_input_table = input_table;
  return 0;
}

int kcs_set_options(uint16_t mode, uint16_t user_char, uint16_t country) {
  // The values are stored unchecked. If mode has both case bits, apply_case in the translator goes
  // by KCS_MODE_UPPER.
  kcs_mode = mode;
  kcs_user_char = user_char;
  kcs_country = country;
  return 0;
}

int kcs_byteorder() { return __BYTE_ORDER == __BIG_ENDIAN ? 1 : 0; }
