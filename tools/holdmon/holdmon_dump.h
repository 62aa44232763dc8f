// holdmon's listings: the default configuration, the miscellaneous segment
// information and the four table dumps, of the single segment and of the
// three-segment form.
#pragma once

#include "holdmon_text.h"
#include "seg_view.h"

void dump_defaults();

void dump_misc(const holdmonView &view);
void dump_file_headers(const holdmonView &view, bool all);
void dump_hash(const holdmonView &view, bool all);
void dump_locks(const holdmonView &view, bool all);
void dump_opens(const holdmonView &view, bool all);

// The three-segment tables attached by the library (_rlMTables).
void dump_legacy_misc();
void dump_legacy_file_headers(bool all);
void dump_legacy_hash(bool all);
void dump_legacy_locks(bool all);
void dump_legacy_opens(bool all);

// Title and column line of a dump: words with their printf formats.
struct dumpColumn {
  holdmonText word;
  const char *format;
};
void dump_title(const holdmonText &title, const dumpColumn *columns, int count);
// An address or number in "%#.8lx" form.
const char *hex8(unsigned long value);
