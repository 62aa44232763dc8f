// Helpers shared by the modules of the legacy tables.
#pragma once

#include "legacy_tables.h"
#include "rlintern.h"

// The open entry of an index (nullptr with error 2 outside the table, 19 for a
// free entry), its index, and its file's header (nullptr with error 20).
rlMOpen *rlMFindOpen(int openIndex);
int rlMOpenIndex(const rlMOpen *o);
rlMFileHdr *rlMOpenHeader(const rlMOpen *o);

uint32_t rlMIdentity(const struct stat *st);
int rlMChain(uint32_t identity);

// Frees the locks of the file held by the session and DOS process (any DOS
// process for RLM_ANY_PID); the number freed.
constexpr int32_t RLM_ANY_PID = -1;
int rlMRemoveLocks(rlMFileHdr *hdr, uint16_t session, int32_t dosPid);
