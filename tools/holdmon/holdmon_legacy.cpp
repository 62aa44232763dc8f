// The miscellaneous information and the table dumps of the three-segment form:
// rows begin with the entry's address, links are addresses.
#include <cstdio>
#include <cstring>

#include "holdmon_dump.h"
#include "dump_words.h"
#include "holdmon_text.h"
#include "rlock/legacy_tables.h"

namespace {

// Prints the listings of the three-segment form straight from the library's _rlMTables, which must
// have been attached or created before any of these functions runs. The table dumps walk the live
// entries, copy each with copy_of, and test and print the copy beside the address of the live
// entry. Links are shown as hex addresses that can be matched with the entry column of another row
// or table. Titles, column words, dump_title and hex8 are shared with the single-segment dumps,
// while the constants below have tokens of their own.
constexpr holdmonText M_OLD = {"HOLDMON_OLDST", "WARNING: Using old style memory -- now obsolete\n"};
constexpr holdmonText M_OPENS = {"HOLDMON29", "\topen file table entries\t\t%1 @ %2 bytes\n"};
constexpr holdmonText M_FHDRS = {"HOLDMON30", "\tfile header table entries\t%1 @ %2 bytes\n"};
constexpr holdmonText M_HASH = {"HOLDMON31", "\thashed file table entries\t%1 @ %2 bytes\n"};
constexpr holdmonText M_LOCKS = {"HOLDMON32", "\trecord lock table entries\t%1 @ %2 bytes\n"};
constexpr holdmonText M_OPEN_BASE = {"HOLDMON34", "\topen segment base\t\t%1\n"};
constexpr holdmonText M_FILE_BASE = {"HOLDMON35", "\tfile segment base\t\t%1\n"};
constexpr holdmonText M_LOCK_BASE = {"HOLDMON36", "\tlock segment base\t\t%1\n"};
constexpr holdmonText M_OPEN_TABLE = {"HOLDMON38", "\topen file table\t\t\t%1\n"};
constexpr holdmonText M_FHDR_TABLE = {"HOLDMON39", "\tfile header table\t\t%1\n"};
constexpr holdmonText M_HASH_TABLE = {"HOLDMON40", "\thashed file table\t\t%1\n"};
constexpr holdmonText M_LOCK_TABLE = {"HOLDMON41", "\trecord lock table\t\t%1\n"};
constexpr holdmonText M_FREE_OPEN = {"HOLDMON43", "\topen table free list\t\t%1\n"};
constexpr holdmonText M_FREE_FHDR = {"HOLDMON44", "\tfile table free list\t\t%1\n"};
constexpr holdmonText M_FREE_LOCK = {"HOLDMON45", "\tlock table free list\t\t%1\n"};

// Legacy entries are 16 bytes; the listing's chain entry size is 2.
constexpr int CHAIN_ENTRY_SIZE = 2;

// Takes one copy for both the test and the output, so a session that frees the entry in between
// cannot make a row contradict its own test.
template <typename Entry>
Entry copy_of(const Entry &live) {
  Entry e;
  memcpy(&e, &live, sizeof e);
  return e;
}

}  // namespace

// The entry counts are the constants of this form, not values read from a header. The three
// segment pointers are followed without a check, so main calls this only after a successful attach
// or create.
void dump_legacy_misc() {
  const rlMTables &t = _rlMTables;
  holdmon_say(M_TITLE);
  holdmon_say(M_OLD);
  fputs("\n", stdout);
  holdmon_say(M_OPENS, "%d%d", RLM_OPENS, static_cast<int>(sizeof(rlMOpen)));
  holdmon_say(M_FHDRS, "%d%d", RLM_HEADERS, static_cast<int>(sizeof(rlMFileHdr)));
  holdmon_say(M_HASH, "%d%d", RLM_CHAINS, CHAIN_ENTRY_SIZE);
  holdmon_say(M_LOCKS, "%d%d", RLM_LOCKS, static_cast<int>(sizeof(rlMLock)));
  fputs("\n", stdout);
  // Each address is printed before the next hex8 call overwrites the shared buffer.
  holdmon_say(M_OPEN_BASE, "%s", hex8(rlMAddr(t.openSeg)));
  holdmon_say(M_FILE_BASE, "%s", hex8(rlMAddr(t.fileSeg)));
  holdmon_say(M_LOCK_BASE, "%s", hex8(rlMAddr(t.lockSeg)));
  fputs("\n", stdout);
  holdmon_say(M_OPEN_TABLE, "%s", hex8(rlMAddr(t.openSeg->open)));
  holdmon_say(M_FHDR_TABLE, "%s", hex8(rlMAddr(t.fileSeg->hdr)));
  holdmon_say(M_HASH_TABLE, "%s", hex8(rlMAddr(t.fileSeg->chain)));
  holdmon_say(M_LOCK_TABLE, "%s", hex8(rlMAddr(t.lockSeg->lock)));
  fputs("\n", stdout);
  // The free list heads are addresses here, hence hex8, where the single segment prints indexes in
  // decimal.
  holdmon_say(M_FREE_OPEN, "%s", hex8(t.openSeg->freeHead));
  holdmon_say(M_FREE_FHDR, "%s", hex8(t.fileSeg->freeHead));
  holdmon_say(M_FREE_LOCK, "%s", hex8(t.lockSeg->freeHead));
  fputs("\n", stdout);
}

// An identity of 0 marks an unused entry. That column is a single decimal number, without the
// device and inode pair of the single segment; the links before it are hex.
void dump_legacy_file_headers(bool all) {
  static const dumpColumn columns[] = {{W_ENTRY, "%12s"}, {W_OPEN_LIST, "%12s"},
                                       {W_LOCK_LIST, "%12s"}, {W_HASH_LINK, "%12s"},
                                       {W_UNIQUE_ID, "%12s"}};
  dump_title(T_FILE_HEADERS, columns, 5);
  // The loop variable has to be a reference: the first column prints &live, the entry's place in
  // the segment, and a loop over values would print the address of a local copy.
  for (const rlMFileHdr &live : _rlMTables.fileSeg->hdr) {
    const rlMFileHdr e = copy_of(live);
    if (all || e.identity != 0)
      printf("%#12lx%#12lx%#12lx%#12lx%12ld\n", static_cast<unsigned long>(rlMAddr(&live)),
             static_cast<unsigned long>(e.openList), static_cast<unsigned long>(e.lockList),
             static_cast<unsigned long>(e.next), static_cast<long>(e.identity));
  }
}

// An empty chain is 0 here, not -1 as in the single segment, because the slot holds an address and
// not an index.
void dump_legacy_hash(bool all) {
  static const dumpColumn columns[] = {{W_ENTRY, "%12s"}, {W_FILE_HDR, "%12s"}};
  dump_title(T_HASH, columns, 2);
  for (const uint32_t &live : _rlMTables.fileSeg->chain) {
    const uint32_t e = copy_of(live);
    if (all || e != 0)
      printf("%#12lx%#12lx\n", static_cast<unsigned long>(rlMAddr(&live)),
             static_cast<unsigned long>(e));
  }
}

// As in dump_locks, only the last byte decides whether an entry is in use. The entry and its link
// print in hex, the locked range and the IDs in decimal.
void dump_legacy_locks(bool all) {
  static const dumpColumn columns[] = {{W_ENTRY, "%12s"},    {W_NEXT_LOCK, "%12s"},
                                       {W_LOCK_LOW, "%12s"}, {W_LOCK_HIGH, "%12s"},
                                       {W_SESS_ID, "%12s"},  {W_DOS_PID, "%12s"}};
  dump_title(T_LOCKS, columns, 6);
  for (const rlMLock &live : _rlMTables.lockSeg->lock) {
    const rlMLock e = copy_of(live);
    if (all || e.last != 0)
      printf("%#12lx%#12lx%12ld%12ld%12d%12d\n", static_cast<unsigned long>(rlMAddr(&live)),
             static_cast<unsigned long>(e.next), static_cast<long>(e.first),
             static_cast<long>(e.last), static_cast<int>(e.sessId), static_cast<int>(e.dosPid));
  }
}

// An entry is in use when its access mode is not 0, whereas dump_opens tests the link to the file
// header. The mode columns are eight wide here, so 0x42 is printed after four spaces.
void dump_legacy_opens(bool all) {
  static const dumpColumn columns[] = {{W_ENTRY, "%12s"},   {W_NEXT_OPEN, "%12s"},
                                       {W_HEADER, "%12s"},  {W_SESS_ID, "%12s"},
                                       {W_DOS_PID, "%12s"}, {W_ACC, "%8s"},
                                       {W_DENY, "%8s"}};
  dump_title(T_OPENS, columns, 7);
  for (const rlMOpen &live : _rlMTables.openSeg->open) {
    const rlMOpen e = copy_of(live);
    if (all || e.access != 0)
      printf("%#12lx%#12lx%#12lx%12d%12d%#8x%#8x\n", static_cast<unsigned long>(rlMAddr(&live)),
             static_cast<unsigned long>(e.next), static_cast<unsigned long>(e.fileHdr),
             static_cast<int>(e.sessId), static_cast<int>(e.dosPid),
             static_cast<unsigned>(e.access), static_cast<unsigned>(e.deny));
  }
}
