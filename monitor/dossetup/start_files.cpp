// Removal of the session's generated AUTOEXEC and CONFIG.SYS.
#include <unistd.h>

#include "autoexec.h"
#include "core/mon_state.h"
#include "io/fsio_monitor.h"

void vexal_cleanup() {
  mon_log(MON_LOG_NAMES, "vexal_cleanup()\n");
  for (std::string *name : {&session_autoexec, &session_config}) {
    if (name->empty()) continue;
    unlink(name->c_str());
    name->clear();
  }
}
