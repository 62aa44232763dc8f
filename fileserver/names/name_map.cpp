// Short names: 8.3 validity, covering, unique strings and path mapping.
#include "name_map.h"

#include <cctype>
#include <cstring>
#include <dirent.h>

#include "kcs.h"
#include "name_nls.h"
#include "request/monitor_services.h"
#include "request/qpx_log.h"
#include "vxllog.h"

// Read by check_83_name: while nonzero, a host name with an upper-case letter fails the 8.3 check
// and needs a generated name, since Readme and readme would both show as README.
int case_mapping = 1;

namespace {

// The position is the digit's value: A is 0, Z is 25, 0 is 26 and 9 is 35. parse_unique computes
// the same values by arithmetic, so the two must change together.
constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr uint32_t BASE = 36;
constexpr int HASH_WEIGHTS[] = {17, 43, 13, 29, 19};
constexpr char MARK_WRITTEN = '\'';
constexpr char MARK_LINKED = '~';
constexpr int HASH_LEN_MIN = 2, HASH_LEN_MAX = 7;

// Decides which number unique_number uses, which mark parse_unique looks for and whether mapit95
// is tried, so switching it can change the short name of an unchanged file.
int style = MAP_STANDARD;
int hash_len = 5;

bool names_log() { return (dbgEnable & QPX_LOG_NAMES) != 0; }

// Characters that no 8.3 name holds; cover_illegal also replaces the apostrophe.
bool forbidden_in_83(uint16_t c) {
  return c < 33 || c == 127 || c == '"' || (c >= '*' && c <= ',') || c == '/' ||
         (c >= ':' && c <= '?') || (c >= '[' && c <= ']') || c == '|';
}

bool is_dot_name(const char *name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// Short form of name with unique string u: covered base cut to leave room for
// u, then the extension dot and at most 3 characters.
void form_short_name(const char *name, const char *u, char *out) {
  char covered[NAME_BUF];
  snprintf(covered, sizeof covered, "%s", name);
  // A successful covering leaves at most one dot, so the strrchr below finds the extension and the
  // base holds no other dot.
  cover_illegal(covered);
  char *dot = strrchr(covered, '.');
  char ext[1 + DOS_EXT_MAX + 1] = "";
  if (dot != nullptr) {
    snprintf(ext, sizeof ext, "%s", dot);
    *dot = '\0';
  }
  // With the five characters 'UN1N, room is 3 and longfilename.text becomes LON'UN1N.TEX. An
  // eight-character u leaves no room and the base disappears.
  int room = DOS_BASE_MAX - static_cast<int>(strlen(u));
  if (room < 0) room = 0;
  snprintf(out, NAME_BUF, "%.*s%s%s", room, covered, u, ext);
}

// Inode number of name in directory dir; false when it is not there.
bool find_inode(const char *dir, const char *name, uint32_t *inode) {
  // The link directory gets no generated name: map_unique_name then returns 0 and leaves its out
  // untouched.
  if (strcmp(name, MAPPED_DIR) == 0) return false;
  DIR *d = opendir(dir);
  if (d == nullptr) return false;
  bool found = false;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, name) == 0) {
      *inode = static_cast<uint32_t>(e->d_ino);
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// The DOS form of one component (out_size bytes); false when it cannot be mapped.
bool map_component(uint32_t cvt_mode, const char *curdir, const char *comp, char *out,
                   size_t out_size) {
  if (cvt_mode & FCVT_LFN) {
    clean_long_name(comp, out, out_size);
    return true;
  }
  // Dot names are copied here because check_83_name refuses a leading dot and would send them on
  // to the generated names.
  if (cvt_mode == FCVT_NONE || is_dot_name(comp)) {
    int n = snprintf(out, out_size, "%s", comp);
    return n >= 0 && static_cast<size_t>(n) < out_size;
  }
  // check_83_name and map_unique_name are not told out_size and may fill NAME_BUF bytes, so out
  // must be at least that large.
  if (check_83_name(comp, out) == 0) return true;
  if (style == MAP_LINKED && mapit95(curdir, comp, out, 1)) return true;
  return map_unique_name(curdir, comp, out) == 1;
}

// Appends s and a '/' to the text in buf (size bytes); false when it does not fit.
bool append_with_slash(char *buf, size_t size, const char *s) {
  size_t len = strlen(buf), n = strlen(s);
  if (len + n + 2 > size) return false;
  memcpy(buf + len, s, n);
  buf[len + n] = '/';
  buf[len + n + 1] = '\0';
  return true;
}

// Walks the path with two growing strings: out takes the mapped components, curdir the original
// host names, because the lookups need the real directory of each component. path is written only
// at the end, so every -1 leaves it as it was.
int map_path(uint32_t cvt_mode, const char *base, char *path, size_t path_size, bool drop_root) {
  if (path == nullptr) return 1;
  if (names_log()) debug_printf("mapfilename %d, %s %s\n", cvt_mode, base ? base : "", path);
  bool absolute = path[0] == '/';
  char out[NAME_PATH_BUF], curdir[NAME_PATH_BUF];
  snprintf(out, sizeof out, "%s", absolute ? "/" : "");
  snprintf(curdir, sizeof curdir, "%s/", absolute ? "" : (base ? base : ""));

  int skip = 0;
  // With a depth of 2, /srv/share/dir/readme.txt comes out as /DIR/README.TXT.
  if (drop_root && absolute) {
    skip = get_cur_drive_depth();
    if (names_log()) debug_printf("skip_count=%d\n", skip);
  }
  char work[NAME_PATH_BUF];
  snprintf(work, sizeof work, "%s", path);
  char *save = nullptr;
  for (char *comp = strtok_r(work, "/", &save); comp; comp = strtok_r(nullptr, "/", &save)) {
    if (skip > 0) {
      skip--;
    } else {
      char mapped[NAME_PATH_BUF];
      if (!map_component(cvt_mode, curdir, comp, mapped, sizeof mapped) ||
          !append_with_slash(out, sizeof out, mapped))
        return -1;
    }
    // Skipped components join curdir too, or the lookups would search the wrong directory.
    if (!append_with_slash(curdir, sizeof curdir, comp)) return -1;
  }
  size_t len = strlen(out);
  // Drops the slash after the last component, but a lone / stays as the root.
  if (len > 1 && out[len - 1] == '/') out[len - 1] = '\0';
  if (names_log()) debug_printf("  mapped to %s\n", out);
  if (strlen(out) >= path_size) return -1;
  memcpy(path, out, strlen(out) + 1);
  return 0;
}

}  // namespace

void set_map_oldstyle() { style = MAP_OLDSTYLE; }
void set_map_standard() { style = MAP_STANDARD; }
void set_map_win95() { style = MAP_LINKED; }
int map_style() { return style; }

int set_map_hash_len(int length) {
  if (length >= HASH_LEN_MIN && length <= HASH_LEN_MAX) hash_len = length;
  return hash_len;
}

int check_83_name(const char *name, char *out) {
  if (name == nullptr) return 0;
  size_t len = strlen(name);
  if (len == 0 || name[0] == '.' || name[len - 1] == '.') return 1;
  uint16_t wide[NAME_BUF], upper[NAME_BUF];
  int n = host_to_wide(name, wide, NAME_BUF);
  if (n < 0) return 1;
  int dot = -1;
  for (int i = 0; i < n; i++) {
    uint16_t c = wide[i];
    upper[i] = kcs_toupper(c);
    if (c == '.') {
      // A second dot fails, and so does a base longer than eight: the index of the dot is the
      // length of the base.
      if (dot >= 0 || i == 0 || i > DOS_BASE_MAX) return 1;
      dot = i;
      continue;
    }
    if ((case_mapping && kcs_isupper(c)) || forbidden_in_83(c)) return 1;
  }
  upper[n] = 0;
  if (n == 0) return 1;
  // README.TXT has n 10 and dot 6, so its extension counts 10 - 6 - 1 = 3 and passes.
  if (dot >= 0 ? n - dot - 1 > DOS_EXT_MAX : n > DOS_BASE_MAX) return 1;
  if (out != nullptr && host_from_wide(upper, out, NAME_BUF) < 0) return 1;
  return 0;
}

int cover_illegal(char *name) {
  uint16_t wide[NAME_BUF];
  int n = host_to_wide(name, wide, NAME_BUF);
  if (n < 0) {
    debug_printf("cover_illegal: errno %x convert in failed %s\n", kcs_errno, name);
    return 0;
  }
  int last_dot = -1;
  for (int i = 0; i < n; i++)
    if (wide[i] == '.') last_dot = i;
  bool changed = false;
  for (int i = 0; i < n; i++) {
    uint16_t c = wide[i], was = c;
    if (c == '.') {
      // Only a last dot with characters on both sides survives: a.b.c becomes A_B.C, .profile
      // becomes _PROFILE and file. becomes FILE_.
      if (i == 0 || i != last_dot || i == n - 1) c = '_';
    } else if (c == '\'' || forbidden_in_83(c)) {
      c = '_';
    } else if (kcs_islower(c)) {
      c = kcs_toupper(c);
    }
    wide[i] = c;
    changed |= c != was;
  }
  // The size is the old length plus the NUL, so the covered text cannot outgrow the caller's
  // buffer.
  if (host_from_wide(wide, name, static_cast<int>(strlen(name)) + 1) < 0) {
    debug_printf("cover_illegal: errno %x convert out failed %s\n", kcs_errno, name);
    return 0;
  }
  if (changed && names_log()) debug_printf("cover_illegal:  changed to %s\n", name);
  return changed ? 1 : 0;
}

void clean_long_name(const char *name, char *out, size_t out_size) {
  static const char kept[] = " .+,;=[]$%'-_@~`!()^#&";
  size_t limit = out_size > 0 ? out_size - 1 : 0;
  if (limit > NAME_PATH_BUF - 1) limit = NAME_PATH_BUF - 1;
  size_t i = 0;
  for (; i < limit && name[i] != '\0'; i++) {
    // A backslash is among the bytes replaced; left in, it would read as a separator in the DOS
    // path.
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool keep = isalnum(c) || c >= 129 || (c != '\0' && strchr(kept, c) != nullptr) ||
                ((c == '{' || c == '}') && style == MAP_LINKED);
    out[i] = keep ? static_cast<char>(c) : '_';
  }
  if (out_size > 0) out[i] = '\0';
}

uint32_t name_hash(const char *name) {
  uint32_t h = 0;
  for (size_t i = 0; name[i] != '\0'; i++) {
    int32_t c = static_cast<signed char>(name[i]);
    // Rotates h left by 9 bits and adds the weighted byte, modulo 2^32. For ab: 97 * 17 = 1649,
    // rotated to 844288, plus 98 * 43 gives 848502. Bytes above 127 count as negative; reading
    // them as unsigned would change the short names built from them.
    h = ((h >> 23) | (h << 9)) + static_cast<uint32_t>(c * HASH_WEIGHTS[i % 5]);
  }
  return h;
}

uint32_t unique_number(const char *name, uint32_t inode) {
  switch (style) {
    case MAP_OLDSTYLE: return inode;
    case MAP_STANDARD:
    case MAP_LINKED: return name_hash(name);
  }
  debug_printf("Unknown mapping %d, using default number\n", style);
  return 0;
}

int make_unique_string(const char *name, uint32_t number, int max, char *out) {
  // The old style skips this limit: with max 8 its seven digits hold any 32-bit inode number,
  // while a hash is cut to its low digits.
  if ((style == MAP_STANDARD || style == MAP_LINKED) && hash_len < max) max = hash_len;
  if (max <= 0) {
    debug_printf("No space for unique string, no translation\n");
    return 0;
  }
  uint32_t v = unique_number(name, number);
  char digits[16];
  int n = 0;
  // Least significant digit first: 848502 gives 18, 25, 6, 18, that is SZGS. The do-while writes
  // an A for zero.
  do {
    digits[n++] = DIGITS[v % BASE];
    v /= BASE;
  } while (v != 0);
  if (n > max - 1) n = max - 1;
  out[0] = MARK_WRITTEN;
  memcpy(out + 1, digits, n);
  out[n + 1] = '\0';
  return n + 1;
}

int parse_unique(const char *name, uint32_t *number) {
  const char *mark = strchr(name, style == MAP_LINKED ? MARK_LINKED : MARK_WRITTEN);
  if (mark == nullptr) return 0;
  uint32_t v = 0;
  for (const char *p = mark + 1; *p != '\0' && *p != '.' && *p != '/'; p++) {
    int digit;
    if (*p >= 'A' && *p <= 'Z') digit = *p - 'A';
    else if (*p >= 'a' && *p <= 'z') digit = *p - 'a';
    else if (*p >= '0' && *p <= '9') digit = 26 + (*p - '0');
    else return 0;
    // The first digit read weighs most, so BA is 1 * 36 + 0 = 36; long digit strings wrap modulo
    // 2^32. A mark with nothing after it passes with value 0.
    v = v * BASE + static_cast<uint32_t>(digit);
  }
  if (number != nullptr) *number = v;
  return 1;
}

int map_unique_name(const char *dir, const char *name, char *out) {
  uint32_t inode;
  if (!find_inode(dir, name, &inode)) return 0;
  char u[NAME_BUF];
  make_unique_string(name, inode, DOS_BASE_MAX, u);
  form_short_name(name, u, out);
  return 1;
}

int mapfilename(uint32_t cvt_mode, const char *base, char *path, size_t path_size) {
  return map_path(cvt_mode, base, path, path_size, false);
}

int md_mapfilename(uint32_t cvt_mode, const char *base, char *path, size_t path_size) {
  return map_path(cvt_mode, base, path, path_size, true);
}

// Chooses the name as map_component does, but the caller supplies the inode number, so the
// directory is not searched for it. FCVT_NONE has no branch here; cvt_fname_to_dos does not make
// this call in that mode.
int mapdirent(uint32_t cvt_mode, const char *dir, char *name, size_t name_size, uint32_t inode) {
  if (name == nullptr) return 1;
  if (names_log()) debug_printf("mapdirent %x %s %s %u\n", cvt_mode, dir ? dir : "", name, inode);
  char out[NAME_PATH_BUF];
  if (cvt_mode & FCVT_LFN) {
    clean_long_name(name, out, sizeof out);
  } else if (is_dot_name(name)) {
    snprintf(out, sizeof out, "%s", name);
  } else if (check_83_name(name, out) != 0 && !(style == MAP_LINKED && mapit95(dir, name, out, 1))) {
    char u[NAME_BUF];
    make_unique_string(name, inode, DOS_BASE_MAX, u);
    form_short_name(name, u, out);
  }
  snprintf(name, name_size, "%s", out);
  return 0;
}
