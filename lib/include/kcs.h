// Code-set tables and translation.
//
// Every translation goes through 16-bit internal characters (Unicode code
// points). A code set is described by a table file "<name>.kcs": its input
// sub-tables turn bytes of the set into internal characters, its output
// sub-tables turn internal characters into bytes. Translating from set A to set
// B converts in with A's table and out with B's:
//
//   kcsTable *dos = kcs_get_table("pc437", nullptr);
//   kcsTable *host = kcs_get_table("8859", nullptr);
//   kcs_set_tables(host, dos);                 // output table first
//   kcs_translate_string(out, sizeof out, dos_text);
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Table file (all multi-byte fields little-endian) ----

constexpr char KCS_MAGIC[4] = {'K', 'C', 'S', '\0'};
constexpr const char KCS_SUFFIX[] = ".kcs";
// Search path used when neither KCSPATH nor the caller names one.
constexpr const char KCS_DEFAULT_PATH[] = "/usr/lib/vexal/kcs";

struct kcsFileHeader {
  char magic[4];          // "KCS\0"
  int16_t input_count;    // input sub-table headers after this header
  int16_t output_count;   // output sub-table headers after those
  uint32_t block_offset;  // multi-byte replacement block
  int16_t block_size;     // 0 or less: no block
  uint16_t default_char;  // output for characters no output sub-table covers
};
static_assert(sizeof(kcsFileHeader) == 16);

// Input sub-table flags.
enum : uint16_t {
  KCS_IN_ARITH = 0x1,    // internal character = input + add, no data
  KCS_IN_TWO_BYTE = 0x2, // a first and a second byte
  KCS_IN_PAIRS = 0x4,    // list of {second byte, character} for the first bytes
};

struct kcsInputHeader {
  uint32_t data_offset;
  uint16_t flags;
  uint8_t first_low;
  uint8_t first_high;
  union {
    struct {
      uint8_t low;
      uint8_t high;
    } second;             // two-byte input: bounds of the second byte
    int16_t pair_bytes;   // pair list: byte length of the list
  } arg;
  int16_t add;            // arithmetic mode
  uint32_t unused;
};
static_assert(sizeof(kcsInputHeader) == 16);

struct kcsPair {
  uint8_t second;
  uint8_t unused;
  uint16_t ch;
};
static_assert(sizeof(kcsPair) == 4);

// Output sub-table flags.
enum : uint16_t {
  KCS_OUT_ARITH = 0x1,      // byte = low byte of character + add, no data
  KCS_OUT_TWO_BYTES = 0x2,  // arithmetic with two output bytes
  KCS_OUT_WIDE = 0x4,       // four-byte entries
  KCS_OUT_HIGH_HALF = 0x8,  // only characters whose low byte is 0x80 or more
  KCS_OUT_LOW_HALF = 0x10,  // only characters whose low byte is below 0x80
};

struct kcsOutputHeader {
  uint32_t data_offset;
  uint16_t flags;
  uint16_t lowest;
  uint16_t highest;
  int16_t add;
  uint32_t unused;
};
static_assert(sizeof(kcsOutputHeader) == 16);

// Output entry flags.
enum : uint8_t {
  KCS_ENTRY_PAIR = 0x1,      // wide entry: the exact output is bytes 2 and 3
  KCS_ENTRY_MULTI = 0x2,     // a multi-byte replacement is in the block
  KCS_ENTRY_INEXACT = 0x4,   // the byte is only the best single replacement
};

struct kcsOutputEntry {
  uint8_t flags;
  uint8_t byte;
};
static_assert(sizeof(kcsOutputEntry) == 2);

struct kcsOutputWideEntry {
  uint8_t flags;
  uint8_t byte;
  uint8_t first;
  uint8_t second;
};
static_assert(sizeof(kcsOutputWideEntry) == 4);

// Record of the replacement block; `length` covers the header and the bytes.
struct kcsReplacementHeader {
  uint16_t ch;
  uint8_t length;
  uint8_t count;  // output bytes that follow
};
static_assert(sizeof(kcsReplacementHeader) == 4);

// ---- Loaded table ----

struct kcsInputTable {
  kcsInputHeader head;
  uint16_t *chars;   // one- or two-byte table (host order)
  kcsPair *pairs;    // pair list (host order)
  int count;         // entries in chars or pairs
};

struct kcsOutputTable {
  kcsOutputHeader head;
  uint8_t *entries;  // 2- or 4-byte entries, as in the file
  int count;         // number of entries
};

struct kcsTable {
  char mark[4];  // "KCS" while the table is valid
  kcsInputTable *inputs;
  int input_count;
  kcsOutputTable *outputs;
  int output_count;
  uint8_t *block;
  int block_size;
  uint16_t default_char;
};

// ---- Library state ----

// Mode bits of kcs_set_options.
enum : uint16_t {
  KCS_MODE_SINGLE = 0x1,    // never use multi-byte replacements
  KCS_MODE_STRICT = 0x2,    // fail on a character without an exact mapping
  KCS_MODE_USERCHAR = 0x4,  // use the user default character
  KCS_MODE_UPPER = 0x8,
  KCS_MODE_LOWER = 0x10,
};

// kcs_errno codes.
enum : int {
  KCS_OK = 0,
  KCS_ENOTFOUND = -1,  // no table file found
  KCS_EBADTABLE = -2,  // bad table file or table, or input byte not covered
  KCS_ENOTSET = -3,    // no valid table selected
  KCS_ENOSPACE = -4,   // no memory, or the output buffer is too small
  KCS_ESTRICT = -5,    // strict mode met a character without an exact mapping
  KCS_ESPLIT = -6,     // input ends inside a two-byte character
};

extern int kcs_errno;
extern kcsTable *kcs_input_table;
extern kcsTable *kcs_output_table;
extern uint16_t kcs_mode;
extern uint16_t kcs_user_char;
extern uint16_t kcs_country;
extern int32_t kcs_input_bytes_processed;
extern int32_t kcs_output_bytes_processed;
extern int32_t kcs_exact_translations;
extern int32_t kcs_multiple_translations;
extern int32_t kcs_best_single_translations;
extern int32_t kcs_user_default_translations;

// ---- Interfaces ----

// Loads "<name>.kcs" from the first directory of KCSPATH (':'-separated), else
// of default_path, else of KCS_DEFAULT_PATH, where the file opens.
kcsTable *kcs_get_table(const char *name, const char *default_path);
// Frees a table and clears the selection where it points to it.
int kcs_release_table(kcsTable *table);
int kcs_set_tables(kcsTable *output_table, kcsTable *input_table);
int kcs_set_options(uint16_t mode, uint16_t user_char, uint16_t country);

// Bytes to internal characters; in_len 0: NUL-terminated input (then a 0 is
// stored after the characters); out_len 0: exactly one character.
int kcs_convert_in(uint16_t *out, int out_len, const uint8_t *in, int in_len);
// Internal characters to bytes; in_count 0: 0-terminated input, and one byte of
// out_size is kept for the terminating NUL.
int kcs_convert_out(uint8_t *out, int out_size, const uint16_t *in, int in_count);

int kcs_translate_string(char *out, int out_size, const char *in);
int kcs_translate_bytes(char *out, int out_size, const char *in, int in_len);
// A buffer of at least 2 characters lets whole strings be translated at once.
void kcs_set_translate_buffer(uint16_t *buffer, int length);

int kcs_isupper(uint16_t ch);
int kcs_islower(uint16_t ch);
uint16_t kcs_toupper(uint16_t ch);
uint16_t kcs_tolower(uint16_t ch);
int kcs_byteorder();
