// The release of idle floppy and CD-ROM devices through two slots of the alarm
// multiplexer. The alarm's handler runs as a signal handler: it only closes
// descriptors and notes them; the server loop counts them out of desc_used and
// writes the log lines afterwards.
#include <csignal>

#include "core/mon_state.h"
#include "core/snooze.h"
#include "disk_unit.h"
#include "io/vdesc_table.h"

namespace {

struct ReleaseKind {
  uint32_t kind;
  int slot;  // vxl_snooze's first argument
  const char *name;
};
constexpr ReleaseKind KINDS[] = {{DF_PHYSFLOPPY, 0, "floppy"}, {DF_CDROM, -2, "CD-ROM"}};

// What the handler did, for the log; written only by the handler.
struct ReleaseNote {
  volatile sig_atomic_t closed;  // bit n: unit n closed
  volatile sig_atomic_t kept;    // bit n: unit n kept open by a format
};
ReleaseNote notes[2];

int kind_index(uint32_t kind) { return kind == DF_CDROM ? 1 : 0; }

int release_seconds(uint32_t kind) {
  return kind == DF_CDROM ? dosfs_settings.cd_release : dosfs_settings.floppy_release;
}

bool releasable(const dosfs_dev &u, uint32_t kind) {
  return u.d_fd >= 0 && (u.d_flags & kind) && (u.d_flags & DF_IDLE_RELEASE);
}

void release_kind(uint32_t kind) {
  ReleaseNote &note = notes[kind_index(kind)];
  for (int i = 0; i < DOSFS_UNITS; ++i) {
    dosfs_dev &u = dosfs_devs[i];
    if (!releasable(u, kind)) continue;
    if (u.d_format_keep_open) {
      note.kept = note.kept | (1 << i);
      continue;
    }
    dosfs_close_uncounted(&u);
    note.closed = note.closed | (1 << i);
  }
}

void floppy_release_catcher(int) { release_kind(DF_PHYSFLOPPY); }
void cd_release_catcher(int) { release_kind(DF_CDROM); }

}  // namespace

void dosfs_release_cancel(uint32_t kind) {
  vxl_snooze(KINDS[kind_index(kind)].slot, 0, nullptr, nullptr);
}

void dosfs_auto_release_schedule(uint32_t kind) {
  bool any = false;
  for (const dosfs_dev &u : dosfs_devs) any = any || releasable(u, kind);
  if (!any) return;
  void (*catcher)(int) = kind == DF_CDROM ? cd_release_catcher : floppy_release_catcher;
  vxl_snooze(KINDS[kind_index(kind)].slot, release_seconds(kind), catcher, nullptr);
}

void dosfs_release_log() {
  for (int k = 0; k < 2; ++k) {
    ReleaseNote &note = notes[k];
    if (note.closed == 0 && note.kept == 0) continue;
    // Taken with the alarm held off, so that a release meanwhile is not lost.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    sigprocmask(SIG_BLOCK, &block, &old);
    int closed = note.closed, kept = note.kept;
    note.closed = note.kept = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    for (int i = 0; i < DOSFS_UNITS; ++i) {
      if (closed & (1 << i)) desc_used--;
      if (kept & (1 << i))
        mon_log(MON_LOG_DISK, "dosfs_release_catcher: NOT closing dev %d due to d_format_keep_open\n", i);
      if (closed & (1 << i)) mon_log(MON_LOG_DISK, "dosfs_release_catcher: closed idle %s dev %d\n", KINDS[k].name, i);
    }
  }
}
