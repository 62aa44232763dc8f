// The dumps' view of the single record-lock segment.
#include "seg_view.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

#include "holdmon_text.h"

namespace {

// Builds the holdmonView that the dumps read, either by attaching the configured segment read-only
// or from the segment the library has just created. An attached header is copied once and checked,
// and the table pointers are set from that copy, so later changes to the live header cannot move
// them.
constexpr holdmonText MSG_BAD_HEADER = {
    "HOLDMON_BAD_HDR",
    "The segment's header describes %1 bytes of tables; the segment holds %2 bytes.\n"};

// The tables follow the header without gaps, in the order open, file header, hash, lock.
// view_tables_size must add up the same parts.
void place_tables(holdmonView *v) {
  const char *at = v->addr + sizeof(rlShmHdr);
  v->open = reinterpret_cast<const rlOpenFile *>(at);
  at += sizeof(rlOpenFile) * static_cast<size_t>(v->header.nOpen);
  v->fhdr = reinterpret_cast<const rlFileHdr *>(at);
  at += sizeof(rlFileHdr) * static_cast<size_t>(v->header.nFHdr);
  v->hash = reinterpret_cast<const int16_t *>(at);
  at += sizeof(int16_t) * static_cast<size_t>(v->header.nHash);
  v->lock = reinterpret_cast<const rlRecLock *>(at);
}

int fail(int code) {
  rlockErr = code;
  return -1;
}

}  // namespace

size_t view_tables_size(const rlShmHdr &h) {
  return sizeof(rlShmHdr) + sizeof(rlOpenFile) * static_cast<size_t>(h.nOpen) +
         sizeof(rlFileHdr) * static_cast<size_t>(h.nFHdr) +
         sizeof(int16_t) * static_cast<size_t>(h.nHash) +
         sizeof(rlRecLock) * static_cast<size_t>(h.nLock);
}

int view_attach(holdmonView *v) {
  *v = holdmonView{};
  // Size 0 and no flags look up an existing segment and never create one.
  const int id = shmget(static_cast<key_t>(_rlCfgData.shmKey), 0, 0);
  if (id < 0) return fail(errno == EACCES ? RLERR_PERM : RLERR_IPCID);
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) < 0) return fail(RLERR_SYSTEM);
  void *addr = shmat(id, _rlCfgData.attachAddr, SHM_RDONLY);
  if (addr == reinterpret_cast<void *>(-1))
    return fail(errno == EINVAL ? RLERR_ADDRESS : errno == EACCES ? RLERR_PERM : RLERR_SYSTEM);
  v->addr = static_cast<const char *>(addr);
  v->size = ds.shm_segsz;
  // Checked before the copy, which would otherwise read past a segment smaller than the header.
  if (v->size < sizeof(rlShmHdr)) return fail(RLERR_CORRUPT);
  memcpy(&v->header, v->addr, sizeof v->header);
  const rlShmHdr &h = v->header;
  if (h.version != RL_VERSION) return fail(RLERR_FORMAT);
  // Must precede the size sum: a count of -1 would turn into a huge size_t there.
  if (h.nOpen <= 0 || h.nFHdr <= 0 || h.nHash <= 0 || h.nLock <= 0) return fail(RLERR_CORRUPT);
  const size_t claimed = view_tables_size(h);
  if (claimed > v->size) {
    holdmon_say(MSG_BAD_HEADER, "%lu%lu", static_cast<unsigned long>(claimed),
                static_cast<unsigned long>(v->size));
    return fail(RLERR_CORRUPT);
  }
  place_tables(v);
  return 0;
}

void view_from_library(holdmonView *v) {
  *v = holdmonView{};
  v->addr = static_cast<const char *>(_holdmon.segAddr);
  v->size = _holdmon.segSize;
  // The free list heads are set to 0 here; dump_misc reads them from the segment itself.
  v->header = rlShmHdr{RL_VERSION, static_cast<int16_t>(_holdmon.reclocks), _holdmon.nOpen,
                       _holdmon.nFHdr, _holdmon.nHash, _holdmon.nLock, 0, 0, 0};
  place_tables(v);
}
