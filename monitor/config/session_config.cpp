/*
 * Loads the configuration chosen by the options into sess and keeps the DOS memory size in
 * kilobytes. The option words must be scanned first, because 'k', 'm' and 'x' are consulted here.
 */
#include "session_config.h"

#include <cstdlib>
#include <cstring>

#include "core/mon_state.h"
#include "options.h"
#include "printmsg.h"
#include "vexalconfig.h"
#include "vxllog.h"

namespace {
bool tmp_deleted = false;

bool is_tmp_name() { return sess.config_given.compare(0, 4, ".tmp") == 0; }

void delete_config() {
  // Set before the attempt, so a failed deletion is logged once and not repeated by
  // delete_tmp_config.
  tmp_deleted = true;
  if (VexalConfigDelete(sess.config_name.c_str()) != 0)
    debug_printf("Cannot delete the configuration %s\n", sess.config_name.c_str());
}
}  // namespace

void read_session_config() {
  tmp_deleted = false;
  if (!opt_given('k')) {
    sess.config_name = sess.use_win ? "win" : "dos";
    sess.config_given = sess.config_name;
    sess.config_user.clear();
  }
  const char *user = sess.config_user.empty() ? nullptr : sess.config_user.c_str();
  cfgUseUserNames = user ? 1 : 0;
  config_errno = 0;
  VexalConfig *c = VexalConfigRead(user, sess.config_name.c_str());
  if (!c) {
    int code = cfgErrno;
    printmsg("CONFIG_READ_FAIL", PM_FATAL, stderr, "%s%s%d%s", user ? user : "", sess.config_name.c_str(), code,
             VexalConfigErrorText(code));
  }
  sess.config = c;
  if (config_errno != 0) {
    debug_printf("Error in reading configuration file config_errno = %d\n", config_errno);
    printmsg("MCONFIG_ERR", 0, stderr, nullptr);
  }
  // "-x" wins over the XVEXAL variable. A kept temporary configuration is left for
  // delete_tmp_config.
  bool keep = (opt_plus('x') || getenv("XVEXAL")) && !opt_minus('x');
  if (is_tmp_name() && !keep) delete_config();
  if (!*opt_value('m') && (c->memory < 1 || c->memory > 64)) printmsg("MEM_OOR", PM_FATAL, stderr, "%d%d", 64, 1);
}

void delete_tmp_config() {
  if (tmp_deleted || !sess.config || !is_tmp_name()) return;
  delete_config();
}

void set_dosmemsize(const char *text, int configured_mb) {
  int n = text && *text ? atoi(text) : configured_mb;
  // "16" gives 16384; 1, 0 or 65 falls back to 1088, the smallest size get_dosmemsize_k accepts.
  sess.dosmem_k = n >= 2 && n <= 64 ? n * 1024 : 1088;
}

int get_dosmemsize_k() {
  if (sess.dosmem_k < 1088) printmsg("INTERNAL_ERR", PM_FATAL, stderr, "%s%d", "get_dosmemsize_k", sess.dosmem_k);
  return sess.dosmem_k;
}

void set_dosmemsize_k(int kb) { sess.dosmem_k = kb; }
