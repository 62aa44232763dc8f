// holdmon [-cdhmnrAFHLOV] [-o] [name=data ...]: creates, inspects and removes
// the record-lock shared memory of the sessions on this host.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "holdmon_dump.h"
#include "holdmon_text.h"
#include "rlock/legacy_tables.h"
#include "rlock/lockset.h"
#include "rlock/rlock.h"
#include "seg_view.h"
#include "set_cl_cfg.h"
#include "vxllog.h"

// Turns the options into a request, then creates, attaches or removes the record-lock memory and
// prints the listings asked for. The name=data settings are applied first, because the keys and
// the attach address are read from _rlCfgData afterwards. After a create or attach, main tries to
// hold the lock set, hands request and view to dump, and releases the set at the end. The single
// segment is read through a holdmonView, the old form through the library's tables.
const char *progName = "holdmon";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

constexpr holdmonText MSG_USAGE = {"HOLDMON_USAGE", "usage: %1 [-cdhmnrAFHLOV] [name=data] ...\n"};
constexpr holdmonText MSG_DETAIL = {
    "HOLDMON_DETAIL",
    "  -c  Create the shared memory segment.\n"
    "  -d  Show the default configuration (only).\n"
    "  -h  Display this information (only).\n"
    "  -m  Display miscellaneous existing segment information.\n"
    "  -n  Don't aquire the semaphore lock to dump information.\n"
    "  -r  Remove the shared memory segment.\n"
    "  -A  Display all (even unused) entries.\n"
    "  -F  Display the file header table.\n"
    "  -H  Display the hashed file header table.\n"
    "  -L  Display the record lock table.\n"
    "  -O  Display the open file table.\n"
    "  -V  Print the version/copyright (only).\n"
    "  name=data - Zero or more configuration settings.\n"};
constexpr holdmonText MSG_OLD_CONFIG = {"HOLDMON6",
                                        "Config is valid only with new style shared memory.\n"};
constexpr holdmonText MSG_UNABLE = {"HOLDMON7", "Unable to %1 common shared memory, "};
constexpr holdmonText MSG_SYSTEM = {"HOLDMON8", "(system error: %1).\n"};
constexpr holdmonText MSG_LIBRARY = {"HOLDMON9", "%1.\n"};

constexpr const char VERSION_1[] = "RLOCK Shared Memory Control,";
constexpr const char VERSION_2[] = " Version 1.3\n";
constexpr const char OLD_STYLE_1[] = "WARNING: Old-style shared memory is";
constexpr const char OLD_STYLE_2[] = " no longer supported.  It will be\n";
constexpr const char OLD_STYLE_3[] = "removed in a near-future release.\n";
constexpr const char NO_EXCLUSIVE[] = "Warning: Unable to gain exclusive access to RLOCK memory.\n";

// Sessions hold the lock set briefly; a holder that keeps it longer than this
// does not stop the dumps.
constexpr int LOCK_ATTEMPTS = 50;
// Between 50 attempts lie 49 pauses of 20 ms, so take_lock_set gives up after about one second.
// The value goes into tv_nsec and must stay below 1,000,000,000.
constexpr long LOCK_PAUSE_NS = 20 * 1000 * 1000;

enum class action { attach, create, remove };

// Without options that say otherwise, the existing single segment is attached and nothing is
// listed.
struct request {
  action what = action::attach;
  bool legacy = false;
  bool misc = false;
  bool no_lock = false;
  bool all = false;
  bool file_headers = false;
  bool hash = false;
  bool locks = false;
  bool opens = false;
};

void usage() {
  holdmon_say(MSG_USAGE, "%s", progName);
  holdmon_say(MSG_DETAIL);
}

// Reports a failed create, attach or remove, and ends with 1.
[[noreturn]] void unable(const char *verb) {
  // Saved first, because the lookup and output below may change errno before it is printed.
  const int err = errno;
  holdmon_say(MSG_UNABLE, "%s", verb);
  if (rlockErr == RLERR_SYSTEM)
    holdmon_say(MSG_SYSTEM, "%d", err);
  else
    holdmon_say(MSG_LIBRARY, "%s", rlockEString(rlockErr));
  fflush(stdout);
  exit(1);
}

// Takes the whole lock set exclusively without waiting for a holder that does
// not let go; nullptr when it cannot be had.
lockSet *take_lock_set(uint32_t key) {
  lockSet *set = lsUse(static_cast<int>(key));
  if (!set) return nullptr;
  for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    if (attempt > 0) {
      struct timespec pause = {0, LOCK_PAUSE_NS};
      nanosleep(&pause, nullptr);
    }
    // A set that counts three or more is asked for -1, -2 and -3 in one call, a smaller one for -1
    // alone. Any result but 0 leads to the next attempt, whatever its cause.
    const int rc = lsCount(set) >= 3 ? lsSet(set, LS_NOWAIT, -1, -2, -3, 0)
                                     : lsSet(set, LS_NOWAIT, -1, 0);
    if (rc == 0) return set;
  }
  lsUnuse(set);
  return nullptr;
}

// The listings come in this fixed order, so -OF still prints the file headers before the open
// files. The legacy branch must return before the view is used, since main leaves the view empty
// for that form.
void dump(const request &r, const holdmonView &view) {
  if (r.legacy) {
    if (r.misc) dump_legacy_misc();
    if (r.file_headers) dump_legacy_file_headers(r.all);
    if (r.hash) dump_legacy_hash(r.all);
    if (r.locks) dump_legacy_locks(r.all);
    if (r.opens) dump_legacy_opens(r.all);
    return;
  }
  if (r.misc) dump_misc(view);
  if (r.file_headers) dump_file_headers(view, r.all);
  if (r.hash) dump_hash(view, r.all);
  if (r.locks) dump_locks(view, r.all);
  if (r.opens) dump_opens(view, r.all);
}

}  // namespace

int main(int argc, char **argv) {
  progName = argv[0];
  holdmon_open_texts(progName);
  if (argc < 2) {
    usage();
    return 0;
  }
  request r;
  // Silences getopt's own message; the default case prints the usage instead.
  opterr = 0;
  for (int c; (c = getopt(argc, argv, "cdhmnorAFHLOV")) != -1;) {
    switch (c) {
      // Create and remove share one field, so the later of -c and -r wins.
      case 'c': r.what = action::create; break;
      case 'r': r.what = action::remove; break;
      // Returns from inside the option loop, so name=data arguments on the same command line have
      // not been applied to the values shown.
      case 'd': dump_defaults(); return 0;
      case 'h': usage(); return 0;
      case 'm': r.misc = true; break;
      case 'n': r.no_lock = true; break;
      case 'o':
        r.legacy = true;
        printf("%s%s%s", OLD_STYLE_1, OLD_STYLE_2, OLD_STYLE_3);
        break;
      case 'A': r.all = true; break;
      case 'F': r.file_headers = true; break;
      case 'H': r.hash = true; break;
      case 'L': r.locks = true; break;
      case 'O': r.opens = true; break;
      case 'V': printf("%s%s", VERSION_1, VERSION_2); return 0;
      default: usage(); return 1;
    }
  }
  if (r.legacy && optind < argc) {
    holdmon_say(MSG_USAGE, "%s", progName);
    holdmon_say(MSG_OLD_CONFIG);
    return 1;
  }
  // Must come before the switch: view_attach takes the key and address from _rlCfgData, and the
  // lock set's key is read there too. The first refused setting ends the run before any memory is
  // touched.
  for (int i = optind; i < argc; ++i)
    if (_rlSetCLCfg(argv[i]) < 0) return 1;

  holdmonView view{};
  switch (r.what) {
    // Ends here without taking the lock set, and listing options given with -r have no effect.
    case action::remove:
      if ((r.legacy ? _rlMRemove() : rlockRemove()) < 0) unable("remove");
      return 0;
    case action::create:
      if ((r.legacy ? _rlMCreate() : rlockCreate()) < 0) unable("initialize");
      if (!r.legacy) view_from_library(&view);
      break;
    case action::attach:
      if ((r.legacy ? _rlMAttach() : view_attach(&view)) < 0) unable("attach");
      break;
  }
  lockSet *held = nullptr;
  // A lock set that cannot be had costs only a warning; the dumps then read entries that sessions
  // may be changing.
  if (!r.no_lock) {
    held = take_lock_set(r.legacy ? RL_LS_KEY : _rlCfgData.lsKey);
    if (!held) fputs(NO_EXCLUSIVE, stdout);
  }
  dump(r, view);
  fflush(stdout);
  // The set is cleared before it is given up; held is null with -n or after the warning.
  if (held) {
    lsClr(held);
    lsUnuse(held);
  }
  return 0;
}
