// Message catalogues.
//
// A catalogue file holds a tree of domains; a text is found by a dotted token:
// every component but the last names a domain, the last a message. Callers pass
// a default text, returned unchanged whenever the catalogue cannot answer; the
// reason is left in kmf_errno. Texts fill numbered arguments "%1".."%9".
#pragma once

#include <cstdarg>
#include <cstdint>

// File layout (little-endian).
constexpr char KMF_MAGIC[4] = {'K', 'M', 'F', '\0'};
constexpr int KMF_ROOT_NAME_MAX = 28;
constexpr uint8_t KMF_FLAG_DOMAIN = 0x1;  // entry or root is a domain table

struct kmfCatalog {
  char magic[4];                       // "KMF" and a NUL
  char root_name[KMF_ROOT_NAME_MAX + 1];  // root domain, NUL-terminated
  uint8_t flags;                       // KMF_FLAG_DOMAIN: root is a table
  int16_t size;                        // bytes of the root table or message
  int32_t offset;                      // file offset of the root table or message
};
static_assert(sizeof(kmfCatalog) == 40, "catalogue header is 40 bytes");

// One entry of a domain table; the NUL-terminated name follows, then padding.
struct kmfEntry {
  int8_t length;   // whole entry, header, name and padding (9..127)
  uint8_t flags;   // KMF_FLAG_DOMAIN: sub-domain, else message
  int16_t size;    // bytes of the sub-domain's table or of the message text
  int32_t offset;  // file offset of that table or text
};
static_assert(sizeof(kmfEntry) == 8, "entry header is 8 bytes");
constexpr int KMF_ENTRY_MIN = 9;
constexpr int KMF_ENTRY_MAX = 127;

// kmf_errno values.
enum : int {
  KMF_OK = 0,
  KMF_ENOMEM = -1,     // no memory, null argument to an open, token too long
  KMF_ENOFILE = -2,    // no catalogue could be opened / descriptor not open
  KMF_EBADFILE = -3,   // catalogue unreadable or corrupt
  KMF_ENOTOPEN = -4,   // no catalogue is open
  KMF_ENOTFOUND = -5,  // token missing, or of the wrong kind
  KMF_EOVERFLOW = -6,  // formatted text did not fit the caller's buffer
};
extern int32_t kmf_errno;
extern int32_t kmf_message_length;  // bytes of the last message read

// Longest token after the current domain is prefixed to it.
constexpr int KMF_TOKEN_MAX = 255;
// Most arguments that kmf_format_string fills, and longest conversion list.
constexpr int KMF_MAX_ARGS = 9;
constexpr int KMF_ARG_TYPES_MAX = 79;

// An open catalogue, on a list whose head is the newest.
struct kmfMsgFile {
  kmfMsgFile *next;
  int fd;
  kmfCatalog header;  // size and offset in host order
};

// kmfDomain flags.
enum : uint32_t {
  KMF_DOM_EMPTY = 0x1,     // empty domain: lookups below it are absolute
  KMF_DOM_CACHED = 0x2,    // held by the cache, never freed by a pop
  KMF_DOM_BORROWED = 0x4,  // table belongs to another node
};

// A pushed or cached domain.
struct kmfDomain {
  kmfDomain *cache_next;
  kmfDomain *stack_next;
  kmfMsgFile *file;
  uint32_t flags;
  uint8_t *table;  // host order
  int size;
  char *name;
};

// Opens catalogue `name` for the language of LANG (else default_lang) along the
// template of NLSPATH (else default_template). Descriptor, or -1.
int kmf_open_file(const char *name, const char *default_lang, const char *default_template);
// Opens catalogue `name` for one language ("lang" or "lang.codeset") along a
// template of ':'-separated candidates with %N (name), %L (language) and
// %C (code set; "kmf" in a second pass). Descriptor, or -1.
int kmf_open_thisfile(const char *name, const char *lang, const char *path_template);
int kmf_close_file(int descriptor);

int kmf_push_domain(const char *name);
void kmf_pop_domain();
int kmf_fast_domain(const char *name);

// Catalogue text of `token` (relative to the current domain) in a shared buffer
// valid until the next call, or `default_text` with kmf_errno set.
const char *kmf_get_message(const char *token, const char *default_text);
// The same in a new allocation (free() it); the default is returned as passed.
char *kmf_get_message_copy(const char *token, const char *default_text);
// As kmf_get_message; a missing text is also reported on standard error.
const char *get_message_default(const char *token, const char *default_text);

// 1 domain, 0 message, -1 error. *file, *offset and *size describe the table or text.
int kmf_find_token(const char *token, kmfMsgFile **file, int32_t *offset, int32_t *size);
// Looks `name` up in a table; 1 domain, 0 message, -1 (kmf_errno -5 absent, -3 corrupt).
int kmf_scan_domain(const uint8_t *table, int table_size, const char *name,
                    int32_t *offset, int32_t *size);
// Shared work buffer of at least n bytes, or nullptr.
char *kmf_get_buffer(int n);
// Swaps the multi-byte fields of a table's entries (big-endian hosts).
void kmf_flip_domain(uint8_t *table, int table_size);
int kmf_byteorder();

// Formats the arguments, one per printf conversion of arg_types ("%s%d"), and
// puts them in place of "%1".."%9" of text. With out nullptr the result is in a
// shared buffer; otherwise at most out_size - 1 characters are stored. On
// failure the empty string, with kmf_errno -6 (did not fit) or -1.
const char *kmf_format_string(char *out, int out_size, const char *text,
                              const char *arg_types, ...);
const char *kmf_vformat_string(char *out, int out_size, const char *text,
                               const char *arg_types, va_list args);

// One printf conversion of a conversion list and the argument it takes.
enum class kmfArgKind : uint8_t { invalid, string, integer, long_integer, real };
struct kmfConversion {
  char text[KMF_ARG_TYPES_MAX + 1];
  kmfArgKind kind;  // invalid: prints "Invalid", takes no argument
};
// Splits a conversion list before each '%'; answers the number of pieces stored
// (at most max). The list is cut to KMF_ARG_TYPES_MAX characters.
int kmf_split_conversions(const char *arg_types, kmfConversion *out, int max);

// An argument already taken from the caller.
struct kmfArg {
  kmfArgKind kind;
  union {
    const char *s;
    int i;
    long l;
    double d;
  };
};
// kmf_format_string with the arguments in an array, one per conversion
// (invalid conversions included, their entry unused).
const char *kmf_format_args(char *out, int out_size, const char *text, const char *arg_types,
                            const kmfArg *args, int nargs);
