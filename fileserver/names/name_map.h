// Name mapping: the DOS name under which each host name is shown.
#pragma once

#include <cstddef>
#include <cstdint>

// Conversion-mode word (cvtMode) of name translation.
enum : uint32_t {
  FCVT_NONE = 0,          // no case folding, no mapping
  FCVT_8_3 = 0x0001,      // 8.3 client
  FCVT_LFN = 0x0002,      // long-name client
  FCVT_EXISTS = 0x0004,   // every component must exist
  FCVT_NO_DUPS = 0x0008,  // look every component up; two matches fail
  FCVT_NOCASE = 0x0010,   // with FCVT_8_3 (17) in the wildcard match: ignore case
  FCVT_KEEP_CASE = 0x0800,
};
constexpr uint32_t FCVT_MATCH_NOCASE = FCVT_8_3 | FCVT_NOCASE;

// Longest base and extension of an 8.3 name.
constexpr int DOS_BASE_MAX = 8;
constexpr int DOS_EXT_MAX = 3;

// Buffers: a path, one name.
constexpr size_t NAME_PATH_BUF = 4096;
constexpr size_t NAME_BUF = 256;

// Directory of the linked-style names inside a shared directory.
constexpr const char MAPPED_DIR[] = ".mappedfiles";

// Mapping styles.
enum : int { MAP_OLDSTYLE = 1, MAP_STANDARD = 2, MAP_LINKED = 3 };
void set_map_oldstyle();
void set_map_standard();
void set_map_win95();
int map_style();
// Length of generated unique strings (2 to 7; other values are ignored);
// answers the length in force.
int set_map_hash_len(int length);

// Case mapping of the current drive: host names with upper case are not
// valid 8.3 names, and plain DOS names are the lower-cased host names.
extern int case_mapping;

// 0 when name is a valid 8.3 name (out, when given, gets its upper-case form,
// NAME_BUF bytes); 1 when not.
int check_83_name(const char *name, char *out);
// Replaces what DOS cannot carry in a short name by '_' and upper-cases it,
// in place; 1 when anything changed.
int cover_illegal(char *name);
// name with the bytes a long-name client cannot carry replaced by '_' (at most
// NAME_PATH_BUF - 1 bytes into out).
void clean_long_name(const char *name, char *out, size_t out_size);

uint32_t name_hash(const char *name);
uint32_t unique_number(const char *name, uint32_t inode);
// The unique marker and digits for name (at most max bytes, NUL not counted,
// into out of NAME_BUF bytes); the length written.
int make_unique_string(const char *name, uint32_t number, int max, char *out);
// 1 when a marker with valid digits follows in the DOS name (*number gets the
// digits' value); 0 otherwise.
int parse_unique(const char *name, uint32_t *number);

// The generated short name of name in directory dir (NAME_BUF bytes into out);
// 1 done, 0 the name is not in the directory.
int map_unique_name(const char *dir, const char *name, char *out);
// Linked style: the ".mappedfiles/" link of name in dir (nullptr: the current
// directory); 1 found or, with create, made (out gets the link's name).
int mapit95(const char *dir, const char *name, char *out, int create);
// Target of the mapping link `link` in the opened mapping directory, when it
// is a plain name (no '/', not "." or ".."): a link is never trusted to lead
// out of its directory. false otherwise.
bool mapped_link_target(int mapdir_fd, const char *link, char *out, size_t out_size);
// Whether the mapping link `link` was made by someone the session trusts: the
// session's own user, root, or the owner of the current drive's root. A link
// of any other user is refused (and logged): it could name another file.
bool mapped_link_owner_trusted(int mapdir_fd, const char *link);
// Makes a new link for name in the mapping directory mapdir ("D/.mappedfiles/");
// 0, or -1 with errno set.
int create_mapname(const char *mapdir, const char *name, char *out);
// Linked style around opens and removals of the host file path.
int map_link_on_open(const char *path);
void unmap_link_on_remove(const char *path);

// Maps a host path in place (path_size bytes) to its DOS form; 0 done, -1 a
// component cannot be mapped, 1 no path. md_mapfilename drops the components
// of the current drive's root from an absolute path.
int mapfilename(uint32_t cvt_mode, const char *base, char *path, size_t path_size);
int md_mapfilename(uint32_t cvt_mode, const char *base, char *path, size_t path_size);
// Maps one directory entry in place (name_size bytes); 0, 1 no name.
int mapdirent(uint32_t cvt_mode, const char *dir, char *name, size_t name_size, uint32_t inode);
