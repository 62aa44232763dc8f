// Free drive letters and the personal drive's host path in the configuration
// being edited (edited_config.h).
#pragma once

// Answer of the pickers when no letter is free.
constexpr char NO_FREE_LETTER = '-';
// The "from" argument that means the CD-ROM start letter.
constexpr char CDROM_START_FROM = '+';
// The setting with the CD-ROM start letter, and the letter without it.
constexpr const char CDROM_START_SETTING[] = "VEXAL_CDROM_START";
constexpr char CDROM_START_DEFAULT = 'N';

// The CD-ROM start letter of the last "+" (initially 'N'); the drive dialog's
// arrows read it.
extern char cdromStartLetter;
// Reads the setting: its first character when it is an upper-case letter from C
// to Z, else 'N'; kept in cdromStartLetter.
char readCdromStart();

// The first letter from `from` to `to` (case ignored; from '+' for the CD-ROM
// start letter) whose slot is empty, in upper case; NO_FREE_LETTER when none.
char freeLetterFrom(char from, char to);
// Starting at current + step, moving by step within [from, to], the first free
// letter in upper case; NO_FREE_LETTER when none.
char nextFreeLetterAfter(char current, int step, char from, char to);

// The host path of the personal drive: its slot must be a host directory with a
// path, else "/". Relative paths start with "home"/"HOME" or a setting's name;
// a trailing '/' is removed. Kept until the next call; nullptr when out of memory.
const char *personalDrivePath();
