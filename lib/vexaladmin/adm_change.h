// Changing the token database: the tokens file opened and locked for one change,
// its lines as the reader sees them, and new files of the admin directory written
// under unique temporary names and renamed into place.
#pragma once

#include "vexaladmin.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Longest line text (newline not counted) the writer puts in a token file: the
// reader's buffer holds 255 characters with the newline.
constexpr size_t ADM_MAX_LINE_TEXT = ADM_LINE_SIZE - 2;
constexpr size_t ADM_NO_LINE = static_cast<size_t>(-1);

// The tokens file, locked against other writers while this lives.
struct admLockedTokens {
    int fd = -1;
    int dirfd = -1;                  // the admin directory
    std::vector<std::string> lines;  // the whole file, without newlines
    admLockedTokens() = default;
    admLockedTokens(const admLockedTokens&) = delete;
    admLockedTokens& operator=(const admLockedTokens&) = delete;
    ~admLockedTokens();  // closing the file releases the lock
};

// Opens the tokens file, locks it without waiting and reads it: 0, ADM_SYSERR, or
// ADM_LOCK when another process holds the lock.
int admLockTokens(admLockedTokens* db);

// The name and detail-file name of an entry line, as the reader splits it; false
// for a line the reader does not take as an entry (over-long ones included).
bool admSplitEntry(const std::string& line, std::string* name, std::string* detail);

// A class section: its header line, and the line after its last one.
struct admSection {
    size_t header;
    size_t end;
};
bool admFindSection(const admLockedTokens& db, int devclass, admSection* section);
// The line of the section's first entry of that name, or ADM_NO_LINE.
size_t admFindEntry(const admLockedTokens& db, const admSection& section, const char* name);
// Whether an entry of any class has that name.
bool admNameListed(const admLockedTokens& db, const char* name);
// Whether an entry other than the one on line `except` names that detail file.
bool admDetailNamed(const admLockedTokens& db, const std::string& detail, size_t except);
// A detail-file name that stays inside the admin directory.
bool admPlainName(const std::string& name);

// A new file of the admin directory, written under a unique temporary name; the
// temporary is removed unless the file was put in place.
struct admNewFile {
    std::string tmp;
    FILE* f = nullptr;
    bool placed = false;
    admNewFile() = default;
    admNewFile(const admNewFile&) = delete;
    admNewFile& operator=(const admNewFile&) = delete;
    ~admNewFile();
};
// Creates the temporary, a hidden name beginning with prefix (mode 0664, owner
// 2:3): 0 or ADM_SYSERR.
int admCreateFile(admNewFile* file, const char* prefix);
// Writes the text, flushes, syncs and closes the temporary: 0 or ADM_SYSERR.
int admFinishFile(admNewFile* file, const std::string& text);
// Renames the temporary to that name of the admin directory: 0 or ADM_SYSERR.
int admPlaceFile(admNewFile* file, const char* name);
// The text of a tokens file of these lines.
std::string admTokensText(const std::vector<std::string>& lines);
// Syncs the admin directory after renames into it.
void admSyncDirectory(const admLockedTokens& db);
