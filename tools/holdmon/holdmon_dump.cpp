// The default configuration, the miscellaneous information and the table dumps
// of the single segment. Entries are copied out of the segment before use:
// sessions change it meanwhile.
#include "holdmon_dump.h"

#include <cstdio>
#include <cstring>

#include "dump_words.h"
#include "holdmon_text.h"
#include "set_cl_cfg.h"

namespace {

// Prints the default configuration from _rlCfgData and the listings of the single segment from a
// holdmonView. The table dumps share one pattern: dump_title prints title and column words, then a
// loop up to the count in the view's header copies each entry with entry_at, tests the copy for
// use and prints it. Row formats repeat the column widths by hand, so the two must be changed
// together. Numbers in hex pass through the one static buffer of hex8.
constexpr holdmonText D_TITLE = {"HOLDMON10", "\nDefault configuration information:\n\n"};
constexpr holdmonText D_ADDR_AUTO = {"HOLDMON11", "\tsegment attach address\t\t(program selected)\n"};
constexpr holdmonText D_ADDR = {"HOLDMON12", "\tsegment attach address\t\t%1\n"};
constexpr holdmonText D_SHM_KEY = {"HOLDMON14", "\tshared memory key\t\t%1\n"};
constexpr holdmonText D_LS_KEY = {"HOLDMON15", "\tlockset key\t\t\t%1\n"};
constexpr holdmonText D_OPENS = {"HOLDMON17", "\topen file table entries\t\t%1\n"};
constexpr holdmonText D_FHDRS = {"HOLDMON18", "\tfile header table entries\t%1\n"};
constexpr holdmonText D_HASH = {"HOLDMON19", "\thashed file table entries\t%1\n"};
constexpr holdmonText D_LOCKS = {"HOLDMON20", "\trecord lock table entries\t%1\n"};
constexpr holdmonText D_RECLOCKS = {"HOLDMON22", "\tindividual record locks\t\t%1\n"};
constexpr holdmonText D_CHANGE = {"HOLDMON24", "These data may be changed with these configurable"};
constexpr holdmonText D_NAMES = {"HOLDMON25", " parameter names:\n"};
constexpr holdmonText D_SETTING = {"HOLDMON27", "\t%1 - %2\n"};
constexpr holdmonText ALIGNMENT = {"HOLDMON65", "\talignment restriction factor\t%1\n"};

constexpr holdmonText M_OPENS = {"HOLDMON46", "\topen file table entries\t\t%1 @ %2 bytes\n"};
constexpr holdmonText M_FHDRS = {"HOLDMON47", "\tfile header table entries\t%1 @ %2 bytes\n"};
constexpr holdmonText M_HASH = {"HOLDMON48", "\thashed file table entries\t%1 @ %2 bytes\n"};
constexpr holdmonText M_LOCKS = {"HOLDMON49", "\trecord lock table entries\t%1 @ %2 bytes\n"};
constexpr holdmonText M_TOTAL = {"HOLDMON50", "\ttotal segment size\t\t%1 bytes\n"};
constexpr holdmonText M_RECLOCKS = {"HOLDMON52", "\tindividual record locks\t\t%1\n"};
constexpr holdmonText M_BASE = {"HOLDMON54", "\tattachment base\t\t\t%1"};
constexpr holdmonText M_BASE_AUTO = {"HOLDMON55", " (program selected)"};
constexpr holdmonText M_OPEN_TABLE = {"HOLDMON57", "\topen file table\t\t\t%1\n"};
constexpr holdmonText M_FHDR_TABLE = {"HOLDMON58", "\tfile header table\t\t%1\n"};
constexpr holdmonText M_HASH_TABLE = {"HOLDMON59", "\thashed file table\t\t%1\n"};
constexpr holdmonText M_LOCK_TABLE = {"HOLDMON60", "\trecord lock table\t\t%1\n"};
constexpr holdmonText M_FREE_OPEN = {"HOLDMON62", "\topen table free list index\t%1\n"};
constexpr holdmonText M_FREE_FHDR = {"HOLDMON63", "\tfile table free list index\t%1\n"};
constexpr holdmonText M_FREE_LOCK = {"HOLDMON64", "\tlock table free list index\t%1\n"};

unsigned long address_of(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Copies entry number index by bytes: entry 3 of an int16_t table starts at byte 6. The tables
// follow one another without padding, so an entry need not be aligned for its type, and memcpy
// does not need it to be. Testing and printing the same copy keeps a row consistent with its test
// even if a session changes the entry in between. The index is not checked here; callers stay
// below the header's count.
template <typename Entry>
Entry entry_at(const Entry *table, int index) {
  Entry e;
  memcpy(&e, reinterpret_cast<const char *>(table) + sizeof(Entry) * static_cast<size_t>(index),
         sizeof e);
  return e;
}

}  // namespace

// The result lasts until the next call, so one holdmon_say can take only one hex8 argument. The
// precision gives at least eight digits: 4096 becomes 0x00001000, while 0 becomes 00000000, as the
// # flag adds no prefix to zero. A 64-bit value needs at most 19 bytes with its terminator.
const char *hex8(unsigned long value) {
  static char text[24];
  snprintf(text, sizeof text, "%#.8lx", value);
  return text;
}

// Each word is printed before the next is looked up, because a looked-up text is valid only until
// then. The count must match the array, and each format must take exactly one string.
void dump_title(const holdmonText &title, const dumpColumn *columns, int count) {
  holdmon_say(title);
  for (int i = 0; i < count; ++i) printf(columns[i].format, holdmon_text(columns[i].word));
  fputs("\n", stdout);
}

// Reads _rlCfgData only and attaches nothing, so it works when no segment exists.
void dump_defaults() {
  const rlCfgData &c = _rlCfgData;
  holdmon_say(D_TITLE);
  // A null address leaves the choice to the system when the segment is attached.
  if (!c.attachAddr)
    holdmon_say(D_ADDR_AUTO);
  else
    holdmon_say(D_ADDR, "%s", hex8(address_of(c.attachAddr)));
  fputs("\n", stdout);
  holdmon_say(D_SHM_KEY, "%s", hex8(c.shmKey));
  holdmon_say(D_LS_KEY, "%s", hex8(c.lsKey));
  fputs("\n", stdout);
  holdmon_say(D_OPENS, "%d", c.nOpen);
  holdmon_say(D_FHDRS, "%d", c.nFHdr);
  holdmon_say(D_HASH, "%d", c.nHash);
  holdmon_say(D_LOCKS, "%d", c.nLock);
  fputs("\n", stdout);
  holdmon_say(D_RECLOCKS, "%d", c.reclocks);
  fputs("\n", stdout);
  holdmon_say(ALIGNMENT, "%d", 1);
  fputs("\n", stdout);
  holdmon_say(D_CHANGE);
  holdmon_say(D_NAMES);
  fputs("\n", stdout);
  const holdmonSetting *settings = holdmon_settings();
  for (int i = 0; i < HOLDMON_SETTINGS; ++i)
    holdmon_say(D_SETTING, "%s%s", settings[i].name, settings[i].description);
}

// Needs an attached view, as it reads through v.addr. Table sizes come from the header kept in the
// view, but the free list heads come from a fresh copy: sessions move them after the attach, and
// view_from_library fills them with 0.
void dump_misc(const holdmonView &v) {
  const rlShmHdr &h = v.header;
  rlShmHdr live;
  memcpy(&live, v.addr, sizeof live);
  holdmon_say(M_TITLE);
  holdmon_say(M_OPENS, "%d%d", h.nOpen, static_cast<int>(sizeof(rlOpenFile)));
  holdmon_say(M_FHDRS, "%d%d", h.nFHdr, static_cast<int>(sizeof(rlFileHdr)));
  holdmon_say(M_HASH, "%d%d", h.nHash, static_cast<int>(sizeof(int16_t)));
  holdmon_say(M_LOCKS, "%d%d", h.nLock, static_cast<int>(sizeof(rlRecLock)));
  holdmon_say(M_TOTAL, "%lu", static_cast<unsigned long>(v.size));
  fputs("\n", stdout);
  // Going through uint16_t undoes the sign of the 16-bit field: 40000 is held as -25536 and prints
  // as 40000 again.
  holdmon_say(M_RECLOCKS, "%d", static_cast<int>(static_cast<uint16_t>(h.reclocks)));
  fputs("\n", stdout);
  // This text has no newline, so that the note on a program-selected address can follow on the
  // same line; the fputs below ends it.
  holdmon_say(M_BASE, "%s", hex8(address_of(v.addr)));
  if (!_rlCfgData.attachAddr) holdmon_say(M_BASE_AUTO);
  fputs("\n", stdout);
  holdmon_say(M_OPEN_TABLE, "%s", hex8(address_of(v.open)));
  holdmon_say(M_FHDR_TABLE, "%s", hex8(address_of(v.fhdr)));
  holdmon_say(M_HASH_TABLE, "%s", hex8(address_of(v.hash)));
  holdmon_say(M_LOCK_TABLE, "%s", hex8(address_of(v.lock)));
  fputs("\n", stdout);
  holdmon_say(M_FREE_OPEN, "%d", live.freeOpen);
  holdmon_say(M_FREE_FHDR, "%d", live.freeFHdr);
  holdmon_say(M_FREE_LOCK, "%d", live.freeLock);
  fputs("\n", stdout);
  holdmon_say(ALIGNMENT, "%d", 1);
}

// An entry counts as used when its device is not 0. The last column joins device and inode, and
// only the device is padded: 2049 and 131 print as 2049,131 with eight spaces in front.
void dump_file_headers(const holdmonView &v, bool all) {
  static const dumpColumn columns[] = {{W_ENTRY, "%6s"}, {W_OPEN_INDEX, "%12s"},
                                       {W_LOCK_INDEX, "%12s"}, {W_HASH_INDEX, "%12s"},
                                       {W_UNIQUE_ID, "%12s"}};
  dump_title(T_FILE_HEADERS, columns, 5);
  for (int i = 0; i < v.header.nFHdr; ++i) {
    const rlFileHdr e = entry_at(v.fhdr, i);
    if (all || e.fhDevice != 0)
      printf("%6d%12ld%12ld%12ld%12ld,%ld\n", i, static_cast<long>(e.fhOpenList),
             static_cast<long>(e.fhLockList), static_cast<long>(e.fhHashLink),
             static_cast<long>(e.fhDevice), static_cast<long>(e.fhInode));
  }
}

// Here -1 marks an empty slot; 0 is a real link, to file header 0, and must be listed.
void dump_hash(const holdmonView &v, bool all) {
  static const dumpColumn columns[] = {{W_ENTRY, "%6s"}, {W_FILE_HDR, "%12s"}};
  dump_title(T_HASH, columns, 2);
  for (int i = 0; i < v.header.nHash; ++i) {
    const int16_t e = entry_at(v.hash, i);
    if (all || e != -1) printf("%6d%12ld\n", i, static_cast<long>(e));
  }
}

// Only rlLast decides whether an entry is in use. A first byte of 0 is ordinary: a lock from 0 to
// 99 is listed.
void dump_locks(const holdmonView &v, bool all) {
  static const dumpColumn columns[] = {{W_ENTRY, "%6s"},     {W_NEXT_INDEX, "%12s"},
                                       {W_OPEN_INDEX, "%12s"}, {W_LOCK_LOW, "%12s"},
                                       {W_LOCK_HIGH, "%12s"},  {W_SESS_ID, "%12s"},
                                       {W_DOS_PID, "%12s"}};
  dump_title(T_LOCKS, columns, 7);
  for (int i = 0; i < v.header.nLock; ++i) {
    const rlRecLock e = entry_at(v.lock, i);
    if (all || e.rlLast != 0)
      printf("%6d%12ld%12ld%12ld%12ld%12ld%12ld\n", i, static_cast<long>(e.rlNext),
             static_cast<long>(e.rlOpenIndex), static_cast<long>(e.rlFirst),
             static_cast<long>(e.rlLast), static_cast<long>(e.rlSessId),
             static_cast<long>(e.rlDosPid));
  }
}

// An entry is free when its file header index is -1, since index 0 is valid. The two modes print
// in hex six wide, so 2 shows as 0x2 and 0 as a plain 0.
void dump_opens(const holdmonView &v, bool all) {
  static const dumpColumn columns[] = {{W_ENTRY, "%6s"},     {W_NEXT_INDEX, "%12s"},
                                       {W_FHDR_INDEX, "%12s"}, {W_SESS_ID, "%12s"},
                                       {W_DOS_PID, "%12s"},    {W_FILE_DESC, "%12s"},
                                       {W_ACC, "%6s"},         {W_DENY, "%6s"}};
  dump_title(T_OPENS, columns, 8);
  for (int i = 0; i < v.header.nOpen; ++i) {
    const rlOpenFile e = entry_at(v.open, i);
    if (all || e.ofFHdrIndex != -1)
      printf("%6d%12ld%12ld%12ld%12ld%12ld%#6x%#6x\n", i, static_cast<long>(e.ofNext),
             static_cast<long>(e.ofFHdrIndex), static_cast<long>(e.ofSessId),
             static_cast<long>(e.ofDosPid), static_cast<long>(e.ofFileDesc),
             static_cast<unsigned>(e.ofAccMode), static_cast<unsigned>(e.ofDenyMode));
  }
}
