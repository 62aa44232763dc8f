// Small services of the request handlers: site name, paths, limits, error
// texts and the temporary directory.
#pragma once

#include <cstddef>

// The host's node name cut at its first '.' and after 13 characters; "unix"
// when the host does not tell. Cached.
const char *get_site_name();

// name made absolute against directory (none counts as empty), with ".",
// ".." and repeated '/' folded; ".." never leaves the root. In a buffer of the
// function, valid until the next call; nullptr when the result would not fit
// in PATH_MAX bytes.
const char *make_fullpath(const char *name, const char *directory);

// Folds ".", ".." and repeated '/' of path in place; the first keep bytes (a
// root prefix ending at a component boundary) stay and ".." never climbs
// above them.
void fold_path_below(char *path, size_t keep);

// The host's open-file limit, asked once.
long get_open_max();

// "[number/text]" of a host error number, "(unknown)" for one without a text,
// "(no error)" for 0. In a buffer of the function.
const char *errno_text(int err);

// Path of file name in the temporary directory that setting names (the
// directory must exist; "/tmp" otherwise); the directory alone for a null
// name. Written into result (size bytes); nullptr when it does not fit.
char *mk_tmp(const char *setting, const char *name, char *result, size_t size);

// Removes name below the directory descriptor parent (AT_FDCWD: name is a
// path) with everything in it, following no links; a tree deeper than 32
// levels is left. false when anything could not be removed.
bool remove_tree_at(int parent, const char *name);
