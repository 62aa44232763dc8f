/*
 * Takes the Windows session lock and attaches the record-lock tables, and turns a failure of
 * either into a fatal message. lock_win_session lets win_lock_message translate the library's
 * result into a message id, where null means that the lock is held. set_rlock_options hands over
 * its options before the attach, because the attach address is one of them.
 */
#include "session_locks.h"

#include <cstring>

#include "core/mon_state.h"
#include "printmsg.h"
#include "rlock/rlock.h"
#include "vexalconfig.h"
#include "vxlenv.h"

constexpr uintptr_t RLOCK_ATTACH_ADDRESS = 0x1c000000;

const char *win_lock_message(int result) {
  switch (result) {
    case 1: return nullptr;
    case 0: return "WIN_LOCKED";
    case -1:
    case -2:
    case -3: return "WIN_LOCKERR_DISALLOW";
    case -4: return "WIN_LOCKERR_FAIL";
    case -5: return "MEMORY_ERR";
  }
  return "WIN_LOCKERR_BAD";
}

void lock_win_session() {
  if (!sess.config || sess.config->session == CFG_SESSION_DOS) return;
  int result = VexalLockWinSession(sess.config);
  mon_log(MON_LOG_GENERAL, "VexalLockWinSession ret %d\n", result);
  const char *id = win_lock_message(result);
  if (!id) return;
  // Only the WIN_LOCKERR messages get the lock path as an argument; WIN_LOCKED and MEMORY_ERR are
  // printed without one.
  if (strncmp(id, "WIN_LOCKERR", 11) == 0)
    printmsg(id, PM_FATAL, stderr, "%s", VexalWinSessionLockPath());
  else
    printmsg(id, PM_FATAL, stderr, nullptr);
}

namespace {
// 0 when the setting is "off", else 1.
uintptr_t on_unless_off(const char *name) {
  // An unset name and any text other than exactly "off" count as on.
  const char *value = getVexalEnv(name);
  bool off = value && strcmp(value, "off") == 0;
  mon_log(MON_LOG_GENERAL, "%s: %d\n", name, off ? 0 : 1);
  return off ? 0 : 1;
}
}  // namespace

void set_rlock_options() {
  rlockOption options[] = {
      {RLOPT_ATTACH_ADDR, RLOCK_ATTACH_ADDRESS},
      {RLOPT_CREATE_LOCKDIR, on_unless_off("VEXAL_AUTOCREATE_LOCKDIR")},
      {RLOPT_FLAG2, on_unless_off("VEXAL_LMC_FCNTL")},
      {RLOPT_FLAG3, on_unless_off("VEXAL_LMC_USE_LOCKDIR")},
  };
  for (rlockOption &o : options) rlockSetOption(&o);
  if (rlockAttach() != 0) printmsg("SHAREINIT", PM_FATAL, stderr, "%d%s", rlockErr, rlockEString(rlockErr));
}
