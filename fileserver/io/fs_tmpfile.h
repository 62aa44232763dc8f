// Temporary files of the open and create handlers: the session's private
// temporary directory, unique names made with O_EXCL, and the record of
// unique files that had to be made there instead of in the DOS directory.
#pragma once

#include <cstddef>
#include <cstdint>

// The session's own directory below the temporary directory (QPX_TMP), made
// with mode 0700 on first use; nullptr when it cannot be made.
const char *private_tmp_dir();
// Removes the private directory with everything in it (session end).
void private_tmp_cleanup();
// path (size bytes) becomes name in the private directory; false when it
// does not fit or there is no private directory.
bool private_tmp_path(const char *name, char *path, size_t size);

// DOS pipe files ("%pipe" names) live in the session's private directory,
// one name per session. pipe_path rewrites a host path (NAME_PATH_BUF bytes)
// to that file; false when it cannot.
constexpr char PIPE_PREFIX[] = "%pipe";
bool is_pipe_name(const char *host);
bool pipe_path(char *host);

// Creates a new file in dir named prefix and random digits, with O_EXCL;
// the name part (the file's last component) goes into name (size bytes).
// When a prefix is used up its last character is advanced ('0' to '9').
// 0, or -1 with errno set.
int make_unique_file(const char *dir, const char *prefix, char *name, size_t size);

// A unique file made in the private directory for a DOS directory that was
// not writable.
struct tmp_redirect {
  tmp_redirect *next;
  uint32_t dir_inode;
  uint32_t dir_device;
  char name[256];
};
extern tmp_redirect *tmp_redirects;  // newest first

// The record (from start, or from the head) that the DOS name means; nullptr when none.
tmp_redirect *find_redirected_tmp(uint32_t cvtMode, const char *dosName, tmp_redirect *start);
void drop_redirected_tmp(tmp_redirect *record);
// Adds a record at the head; false when no memory was available.
bool add_redirected_tmp(uint32_t dir_inode, uint32_t dir_device, const char *name);
