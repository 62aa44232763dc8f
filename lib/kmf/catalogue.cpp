// Opening catalogue files and looking tokens up in them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kmf_state.h"

// Opens message catalogues, keeps them in a linked list and resolves dotted tokens to an offset
// and size inside one of them. Opening expands a path template, checks the header and puts the
// file at the head of kmf_files; lookups then go through known domains, the root tables of the
// open files and finally parent domains. Message text is read from the file at each request, into
// a shared buffer or a fresh allocation. Failures are reported through kmf_errno, and closing a
// file also drops the domains that refer to it.
int32_t kmf_errno;
// Length of the last message fetched, without its NUL; a failed fetch leaves the old value.
int32_t kmf_message_length;
kmfMsgFile *kmf_files;

namespace {

// Bytes the work buffer grows by.
constexpr size_t WORK_STEP = 512;
// Shared by all callers of kmf_get_buffer: a later call may move it, and the next kmf_get_message
// overwrites the text.
std::vector<char> work_buffer;

bool big_endian_host() {
  // The value 1 has its non-zero byte first on a little-endian host, so a leading zero byte means
  // big-endian.
  const uint16_t probe = 1;
  return *reinterpret_cast<const uint8_t *>(&probe) == 0;
}

// Set by both open functions before a header is read; kmf_read_table relies on it to decide
// whether to flip entries.
bool host_is_big_endian;

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

// All or nothing: short reads are continued, and end of file before size bytes counts as failure.
// pread leaves the descriptor's file position alone, and a size of 0 succeeds without reading.
bool read_at(int fd, int32_t offset, int32_t size, void *into) {
  if (offset < 0 || size < 0) return false;
  char *p = static_cast<char *>(into);
  int32_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, p + got, size - got, offset + got);
    if (n <= 0) return false;
    got += static_cast<int32_t>(n);
  }
  return true;
}

// One candidate of a template with %N (name), %L (language) and %C (code set)
// filled in; empty when it grows past PATH_MAX. The template is split at ':'
// before anything is filled in, so no value can add candidates.
std::string expand_candidate(const std::string &tmpl, const char *name,
                             const std::string &lang, const std::string &codeset) {
  std::string out;
  for (size_t i = 0; i < tmpl.size() && out.size() < PATH_MAX; ++i) {
    if (tmpl[i] != '%') {
      out += tmpl[i];
      continue;
    }
    // A '%' at the very end is dropped, and one before any other letter vanishes together with
    // that letter. "%L/%N.cat" with language de_DE and name app becomes "de_DE/app.cat".
    if (++i == tmpl.size()) break;
    if (tmpl[i] == 'N') out += name;
    else if (tmpl[i] == 'L') out += lang;
    else if (tmpl[i] == 'C') out += codeset;
  }
  return out.size() < PATH_MAX ? out : std::string();
}

// Tries every candidate of the template with the code set, then with "kmf".
int open_first_candidate(const char *path_template, const char *name, const std::string &lang,
                         const std::string &codeset) {
  std::vector<std::string> candidates;
  std::string all(path_template);
  for (size_t start = 0; start <= all.size();) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    candidates.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // The code set is the outer loop, so each directory is tried with the language's own set before
  // any is tried with "kmf".
  for (const char *set : {codeset.c_str(), "kmf"}) {
    for (const std::string &tmpl : candidates) {
      std::string path = expand_candidate(tmpl, name, lang, set);
      if (path.empty()) continue;
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) return fd;
    }
  }
  return -1;
}

kmfMsgFile *file_of(int descriptor) {
  for (kmfMsgFile *f = kmf_files; f; f = f->next)
    if (f->fd == descriptor) return f;
  return nullptr;
}

// Finds the leaf in a table of `file` and reports the entry's extent.
int scan_into(const kmfMsgFile *file, const uint8_t *table, int table_size, const char *leaf,
              kmfMsgFile **file_out, int32_t *offset, int32_t *size) {
  // The result is 0 for a message, 1 for a domain and -1 for failure; file_out is written only on
  // a hit.
  int r = kmf_scan_domain(table, table_size, leaf, offset, size);
  if (r >= 0 && file_out) *file_out = const_cast<kmfMsgFile *>(file);
  return r;
}

int find_token(const std::string &token, kmfMsgFile **file_out, int32_t *offset,
               int32_t *size) {
  // Splits at the last dot: "a.b.c" has domain "a.b" and leaf "c", while a token without a dot has
  // an empty domain.
  size_t dot = token.rfind('.');
  std::string domain = dot == std::string::npos ? std::string() : token.substr(0, dot);
  std::string leaf = dot == std::string::npos ? token : token.substr(dot + 1);

  // A known domain settles the matter: a miss in its table is final and the open files are not
  // searched.
  if (kmfDomain *d = kmf_known_domain(domain.c_str())) {
    if (d->flags & KMF_DOM_EMPTY) {
      kmf_errno = KMF_ENOTFOUND;
      return -1;
    }
    return scan_into(d->file, d->table, d->size, leaf.c_str(), file_out, offset, size);
  }

  std::vector<uint8_t> table;
  // Files opened last come first in the list, so their entries win over those of files opened
  // earlier.
  for (kmfMsgFile *f = kmf_files; f; f = f->next) {
    const kmfCatalog &h = f->header;
    if (domain == h.root_name && (h.flags & KMF_FLAG_DOMAIN)) {
      if (!kmf_read_table(f, h.offset, h.size, table)) return -1;
      int r = scan_into(f, table.data(), h.size, leaf.c_str(), file_out, offset, size);
      // Only a plain miss moves on to the next file; a damaged table ends the search with its own
      // error.
      if (r >= 0 || kmf_errno != KMF_ENOTFOUND) return r;
    }
    if (token == h.root_name) {
      if (file_out) *file_out = f;
      *offset = h.offset;
      *size = h.size;
      return (h.flags & KMF_FLAG_DOMAIN) ? 1 : 0;
    }
  }

  // Set before the dot test because an undotted token ends here with nothing left to try.
  kmf_errno = KMF_ENOTFOUND;
  if (dot == std::string::npos) return -1;
  kmfMsgFile *parent_file = nullptr;
  int32_t parent_offset = 0, parent_size = 0;
  // Each level drops one component, so the recursion ends at an undotted token. For "a.b.c" with
  // root "a", the inner call finds "b" in the root table, and the table it points to is then
  // scanned for "c".
  int r = find_token(domain, &parent_file, &parent_offset, &parent_size);
  if (r != 1) {
    // The parent exists but is a message, so it can have no children; on -1 the inner call's error
    // is kept.
    if (r == 0) kmf_errno = KMF_ENOTFOUND;
    return -1;
  }
  if (!kmf_read_table(parent_file, parent_offset, parent_size, table)) return -1;
  return scan_into(parent_file, table.data(), parent_size, leaf.c_str(), file_out, offset, size);
}

// Token prefixed by the current domain unless that is empty; false when too long.
bool full_token(const char *token, std::string &out) {
  // With current domain "app.errors" the token "open" becomes "app.errors.open". An empty current
  // domain adds no prefix.
  if (current_domain && !(current_domain->flags & KMF_DOM_EMPTY)) {
    out = std::string(current_domain->name) + "." + token;
    if (out.size() > KMF_TOKEN_MAX) {
      kmf_errno = KMF_ENOMEM;
      return false;
    }
  } else {
    out = token;
  }
  return true;
}

// Looks a message up; its extent in *file, *offset and *size. false with kmf_errno set.
bool find_message(const char *token, kmfMsgFile **file, int32_t *offset, int32_t *size) {
  if (!token || !*token) {
    kmf_errno = KMF_ENOTFOUND;
    return false;
  }
  std::string full;
  if (!full_token(token, full)) return false;
  int r = kmf_find_token(full.c_str(), file, offset, size);
  // A domain has an extent too, but its bytes are a table and not text.
  if (r == 1) kmf_errno = KMF_ENOTFOUND;
  if (r != 0) return false;
  // The extent comes from the file, so negative values are stopped here before they reach the size
  // of an allocation.
  if (*size < 0 || *offset < 0) {
    kmf_errno = KMF_EBADFILE;
    return false;
  }
  return true;
}

}  // namespace

bool kmf_read_table(const kmfMsgFile *file, int32_t offset, int32_t size,
                    std::vector<uint8_t> &table) {
  // A negative size gives an empty vector here and is then refused by read_at.
  table.assign(size > 0 ? static_cast<size_t>(size) : 0, 0);
  if (!file || !read_at(file->fd, offset, size, table.data())) {
    kmf_errno = KMF_EBADFILE;
    return false;
  }
  // Entries are stored little-endian and flipped once, right after reading, so kmf_scan_domain can
  // use their fields directly.
  if (host_is_big_endian) kmf_flip_domain(table.data(), size);
  return true;
}

int kmf_byteorder() { return big_endian_host() ? 1 : 0; }

// Rounds up to whole steps, so 513 bytes become 1024, and never shrinks. Even n = 0 yields a
// usable pointer; only a negative n gives null.
char *kmf_get_buffer(int n) {
  if (n < 0) return nullptr;
  size_t want = static_cast<size_t>(n);
  if (work_buffer.size() < want) work_buffer.resize((want + WORK_STEP - 1) / WORK_STEP * WORK_STEP);
  if (work_buffer.empty()) work_buffer.resize(WORK_STEP);
  return work_buffer.data();
}

// Swaps in place, so a second call on the same table would undo the first. The length is a single
// byte and needs no swap, which lets the walk step through entries not yet flipped.
void kmf_flip_domain(uint8_t *table, int table_size) {
  int pos = 0;
  while (pos + static_cast<int>(sizeof(kmfEntry)) <= table_size) {
    auto *e = reinterpret_cast<kmfEntry *>(table + pos);
    // Stops at the zero terminator as well as at a bad length; kmf_scan_domain tells the two apart
    // and reports the bad one.
    if (e->length < KMF_ENTRY_MIN || e->length > table_size - pos) break;
    e->size = static_cast<int16_t>(swap16(static_cast<uint16_t>(e->size)));
    e->offset = static_cast<int32_t>(swap32(static_cast<uint32_t>(e->offset)));
    pos += e->length;
  }
}

// Walks variable-length entries, each starting with its own length and ending with its name.
// Returns 0 for a message, 1 for a domain and -1 with kmf_errno set; offset and size are written
// only on a match.
int kmf_scan_domain(const uint8_t *table, int table_size, const char *name, int32_t *offset,
                    int32_t *size) {
  if (!table || !name) {
    kmf_errno = KMF_ENOTFOUND;
    return -1;
  }
  int pos = 0;
  while (pos < table_size) {
    // Read as signed, so bytes from 0x80 up become negative and fail the minimum check.
    int length = static_cast<int8_t>(table[pos]);
    if (length == 0) break;
    if (length < KMF_ENTRY_MIN || length > table_size - pos) {
      kmf_errno = KMF_EBADFILE;
      return -1;
    }
    kmfEntry e;
    // Copied out because an entry may start at any byte position, not just one aligned for
    // kmfEntry.
    memcpy(&e, table + pos, sizeof e);
    const char *entry_name = reinterpret_cast<const char *>(table + pos + sizeof e);
    size_t name_room = static_cast<size_t>(length) - sizeof e;
    // The name has to end inside its own entry, otherwise strcmp would run on into the next one or
    // past the table.
    if (memchr(entry_name, '\0', name_room) == nullptr) {
      kmf_errno = KMF_EBADFILE;
      return -1;
    }
    if (strcmp(entry_name, name) == 0) {
      *offset = e.offset;
      *size = e.size;
      return (e.flags & KMF_FLAG_DOMAIN) ? 1 : 0;
    }
    pos += length;
  }
  kmf_errno = KMF_ENOTFOUND;
  return -1;
}

int kmf_open_thisfile(const char *name, const char *lang, const char *path_template) {
  if (!name || !lang || !path_template) {
    kmf_errno = KMF_ENOMEM;
    return -1;
  }
  host_is_big_endian = big_endian_host();
  // "fr_FR.850" splits into language fr_FR and code set 850; without a dot the code set is 8859.
  std::string language(lang), codeset("8859");
  size_t dot = language.rfind('.');
  if (dot != std::string::npos) {
    codeset = language.substr(dot + 1);
    language.erase(dot);
  }
  // A language is a name, never a path.
  int fd = strchr(lang, '/') ? -1 : open_first_candidate(path_template, name, language, codeset);
  if (fd < 0) {
    kmf_errno = KMF_ENOFILE;
    return -1;
  }
  auto *f = new kmfMsgFile{};
  f->fd = fd;
  kmfCatalog &h = f->header;
  // The root name must hold a NUL because find_token compares it as a C string.
  if (!read_at(fd, 0, sizeof h, &h) || memcmp(h.magic, KMF_MAGIC, sizeof h.magic) != 0 ||
      memchr(h.root_name, '\0', sizeof h.root_name) == nullptr) {
    close(fd);
    delete f;
    kmf_errno = KMF_EBADFILE;
    return -1;
  }
  // Only the numeric fields used by lookups are swapped; the magic and the root name are plain
  // bytes.
  if (host_is_big_endian) {
    h.size = static_cast<int16_t>(swap16(static_cast<uint16_t>(h.size)));
    h.offset = static_cast<int32_t>(swap32(static_cast<uint32_t>(h.offset)));
  }
  // The list owns the object from here on, and the descriptor returned is the handle that
  // kmf_close_file expects.
  f->next = kmf_files;
  kmf_files = f;
  return fd;
}

// With LANG and NLSPATH both set, the order is: LANG's language with NLSPATH, the same language
// with the default template, the default language with NLSPATH, then both defaults. Empty
// variables count as unset. Judge success by the returned descriptor, since an earlier failed try
// may have left kmf_errno set.
int kmf_open_file(const char *name, const char *default_lang, const char *default_template) {
  if (!name || !default_lang || !default_template) {
    kmf_errno = KMF_ENOMEM;
    return -1;
  }
  host_is_big_endian = big_endian_host();
  const char *env_lang = getenv("LANG");
  const char *env_path = getenv("NLSPATH");
  const char *lang = env_lang && *env_lang ? env_lang : default_lang;
  const char *tmpl = env_path && *env_path ? env_path : default_template;
  int fd = kmf_open_thisfile(name, lang, tmpl);
  if (fd < 0 && tmpl != default_template) fd = kmf_open_thisfile(name, lang, default_template);
  if (fd < 0 && lang != default_lang) fd = kmf_open_thisfile(name, default_lang, tmpl);
  if (fd < 0 && (lang != default_lang || tmpl != default_template))
    fd = kmf_open_thisfile(name, default_lang, default_template);
  return fd;
}

int kmf_close_file(int descriptor) {
  kmfMsgFile *f = file_of(descriptor);
  if (!f) {
    kmf_errno = KMF_ENOFILE;
    return -1;
  }
  // An empty domain has no table of its own and a borrowed one belongs to someone else, so neither
  // may be freed here.
  auto owns_table = [](const kmfDomain *d) {
    return !(d->flags & (KMF_DOM_EMPTY | KMF_DOM_BORROWED));
  };
  // A domain can be on the stack and in the cache at once, so it is unlinked from both lists
  // before anything is freed.
  std::vector<kmfDomain *> doomed;
  // Walking by the address of the link lets the head be removed like any other node, which also
  // moves current_domain on to the next one left.
  for (kmfDomain **p = &current_domain; *p;) {
    if ((*p)->file == f) {
      doomed.push_back(*p);
      *p = (*p)->stack_next;
    } else {
      p = &(*p)->stack_next;
    }
  }
  for (kmfDomain **p = &domain_cache; *p;) {
    if ((*p)->file == f) {
      // Skips domains already collected from the stack, which would otherwise be freed twice.
      if (std::find(doomed.begin(), doomed.end(), *p) == doomed.end()) doomed.push_back(*p);
      *p = (*p)->cache_next;
    } else {
      p = &(*p)->cache_next;
    }
  }
  for (kmfDomain *d : doomed) {
    if (owns_table(d)) free(d->table);
    free(d->name);
    delete d;
  }
  for (kmfMsgFile **p = &kmf_files; *p; p = &(*p)->next) {
    if (*p == f) {
      *p = f->next;
      break;
    }
  }
  close(f->fd);
  delete f;
  return 0;
}

// The file argument may be null when the caller needs only the extent; offset and size are
// required.
int kmf_find_token(const char *token, kmfMsgFile **file, int32_t *offset, int32_t *size) {
  if (!kmf_files) {
    kmf_errno = KMF_ENOTOPEN;
    return -1;
  }
  if (!token || !offset || !size) {
    kmf_errno = KMF_ENOTFOUND;
    return -1;
  }
  return find_token(token, file, offset, size);
}

// The text lies in the shared work buffer, so the caller must not free it and should copy it
// before the next call. On any failure default_text itself comes back and kmf_errno tells why.
const char *kmf_get_message(const char *token, const char *default_text) {
  kmfMsgFile *file = nullptr;
  int32_t offset = 0, size = 0;
  if (!find_message(token, &file, &offset, &size)) return default_text;
  // One extra byte for the NUL, which is added here after the read.
  char *text = kmf_get_buffer(size + 1);
  if (!text) {
    kmf_errno = KMF_ENOMEM;
    return default_text;
  }
  if (!read_at(file->fd, offset, size, text)) {
    kmf_errno = KMF_EBADFILE;
    return default_text;
  }
  text[size] = '\0';
  kmf_message_length = size;
  kmf_errno = KMF_OK;
  return text;
}

// On success the caller owns the text and must free it. On failure the result is default_text
// itself, which was not allocated here, so check kmf_errno for KMF_OK before freeing.
char *kmf_get_message_copy(const char *token, const char *default_text) {
  kmfMsgFile *file = nullptr;
  int32_t offset = 0, size = 0;
  if (!find_message(token, &file, &offset, &size)) return const_cast<char *>(default_text);
  char *text = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
  if (!text) {
    kmf_errno = KMF_ENOMEM;
    return const_cast<char *>(default_text);
  }
  if (!read_at(file->fd, offset, size, text)) {
    free(text);
    kmf_errno = KMF_EBADFILE;
    return const_cast<char *>(default_text);
  }
  text[size] = '\0';
  kmf_message_length = size;
  kmf_errno = KMF_OK;
  return text;
}

const char *get_message_default(const char *token, const char *default_text) {
  const char *text = kmf_get_message(token, default_text);
  // Works because kmf_get_message sets KMF_OK only after a complete read; the default text is
  // still returned after the report.
  if (kmf_errno != KMF_OK)
    fprintf(stderr, "kmf_get_message %s kmf_errno=%d\n", token ? token : "", kmf_errno);
  return text;
}
