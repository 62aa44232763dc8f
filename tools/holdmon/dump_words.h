// Title and column words of the dumps, shared by both forms of the tables.
#pragma once

#include "holdmon_text.h"

// Pairs the titles and column words of the dumps with a catalogue token and a built-in default
// text. dump_title looks the column words up and prints them through the printf format of their
// column, so they carry no padding of their own. They are inline constants because the dumps of
// both forms include them.
inline constexpr holdmonText W_ENTRY = {"HOLDMON100", "entry"};
inline constexpr holdmonText W_OPEN_INDEX = {"HOLDMON101", "open-index"};
inline constexpr holdmonText W_LOCK_INDEX = {"HOLDMON102", "lock-index"};
inline constexpr holdmonText W_HASH_INDEX = {"HOLDMON103", "hash-index"};
inline constexpr holdmonText W_UNIQUE_ID = {"HOLDMON104", "unique-ID"};
inline constexpr holdmonText W_FILE_HDR = {"HOLDMON105", "file-hdr"};
inline constexpr holdmonText W_NEXT_INDEX = {"HOLDMON106", "next-index"};
inline constexpr holdmonText W_LOCK_LOW = {"HOLDMON108", "lock-low"};
inline constexpr holdmonText W_LOCK_HIGH = {"HOLDMON109", "lock-high"};
inline constexpr holdmonText W_SESS_ID = {"HOLDMON110", "sess-ID"};
inline constexpr holdmonText W_DOS_PID = {"HOLDMON111", "dos-PID"};
inline constexpr holdmonText W_FHDR_INDEX = {"HOLDMON112", "fhdr-index"};
inline constexpr holdmonText W_FILE_DESC = {"HOLDMON113", "file-desc"};
inline constexpr holdmonText W_ACC = {"HOLDMON114", "acc"};
inline constexpr holdmonText W_DENY = {"HOLDMON115", "deny"};
// From here to W_HEADER the words head columns that hold addresses in the three-segment tables.
inline constexpr holdmonText W_OPEN_LIST = {"HOLDMON116", "open-list"};
inline constexpr holdmonText W_LOCK_LIST = {"HOLDMON117", "lock-list"};
inline constexpr holdmonText W_HASH_LINK = {"HOLDMON118", "hash-link"};
inline constexpr holdmonText W_NEXT_LOCK = {"HOLDMON119", "next-lock"};
inline constexpr holdmonText W_NEXT_OPEN = {"HOLDMON120", "next-open"};
inline constexpr holdmonText W_HEADER = {"HOLDMON121", "header"};
inline constexpr holdmonText M_TITLE = {"HOLDMON28", "\nMiscellaneous existing memory information:\n\n"};
// dump_title prints these ahead of the column line; the leading newline leaves a blank line before
// the table.
inline constexpr holdmonText T_FILE_HEADERS = {"HOLDMON66", "\nFile header table entries:\n"};
inline constexpr holdmonText T_HASH = {"HOLDMON70", "\nHashed file header table entries:\n"};
inline constexpr holdmonText T_LOCKS = {"HOLDMON75", "\nRecord locking table entries:\n"};
inline constexpr holdmonText T_OPENS = {"HOLDMON80", "\nOpen file table entries:\n"};
