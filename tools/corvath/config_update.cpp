/*
 * Reads each listed configuration, applies the printer rules if it is old enough, writes it back
 * and then tries to make its personal drive. Control starts in update_configurations, which calls
 * move_old_printers between the read and the write; that function changes the record in memory and
 * saves nothing itself. Its passes depend on their order: empty ports first, then the old tokens,
 * then the Windows 9x or "doslp" rule.
 */
#include "config_update.h"

#include <cstdlib>
#include <cstring>

#include "personal_drive.h"
#include "vxllog.h"

namespace {

constexpr char NO_PRINTER[] = "none";
constexpr char DOS_PRINTER[] = "doslp";

struct oldPrinter {
  const char *token;
  const char *custom_device;
};
constexpr oldPrinter OLD_PRINTERS[] = {
    {"lpx1", "lpx1"},
    {"lpx2", "lpx2"},
    {"lp0", "lp1"},
    {"lp2", "lp2"},
};

// Both members point into the configuration, so clearing a port changes the record itself.
struct printerPort {
  char **token;
  int32_t *number;
};

void clear_port(const printerPort &port) {
  char *none = strdup(NO_PRINTER);
  if (!none) return;  // the port keeps its token
  free(*port.token);
  *port.token = none;
  *port.number = 0;
}

// A token can still be null after the first pass of move_old_printers, because clear_port changes
// nothing when strdup fails.
bool is_token(const printerPort &port, const char *token) {
  return *port.token && strcmp(*port.token, token) == 0;
}

bool has_custom_device(const VexalConfig *c, const char *device) {
  for (int i = 0; i < c->customdevcount; ++i)
    if (c->customdev[i] && strcmp(c->customdev[i], device) == 0) return true;
  return false;
}

}  // namespace

void move_old_printers(VexalConfig *c) {
  const printerPort ports[] = {{&c->lpt1, &c->lpt1timeout}, {&c->lpt2, &c->lpt2timeout},
                               {&c->lpt3, &c->lpt3timeout}};
  for (const printerPort &port : ports)
    if (!*port.token || !**port.token) clear_port(port);
  for (const printerPort &port : ports) {
    for (const oldPrinter &old : OLD_PRINTERS) {
      if (!is_token(port, old.token)) continue;
      if (!has_custom_device(c, old.custom_device)) VexalConfigAddCustomDev(c, old.custom_device);
      clear_port(port);
      break;
    }
  }
  if (c->session == CFG_SESSION_WIN9X) {
    for (const printerPort &port : ports) clear_port(port);
    return;
  }
  // Tested after the old tokens are gone and before either port is cleared. With "doslp", "lp0",
  // "doslp" the second port is already "none", so just the third is dropped; with three "doslp"
  // the second and third both go.
  bool lpt1_dos = is_token(ports[0], DOS_PRINTER), lpt2_dos = is_token(ports[1], DOS_PRINTER);
  bool drop_lpt3 = is_token(ports[2], DOS_PRINTER) && (lpt1_dos || lpt2_dos);
  bool drop_lpt2 = lpt1_dos && lpt2_dos;
  if (drop_lpt3) clear_port(ports[2]);
  if (drop_lpt2) clear_port(ports[1]);
}

int update_configurations(const char *dos_root) {
  if (logFile) debug_printf("update_files\n");
  char **names = nullptr;
  int count = 0;
  if (int code = VexalConfigList(&names, &count)) {
    if (logFile) debug_printf("Could not get a list of configurations\n");
    return code;
  }
  if (logFile) debug_printf("config_names_count=%d\n", count);
  int result = 0;
  // The first failed write ends the loop and leaves the later configurations untouched, while one
  // that cannot be read is skipped.
  for (int i = 0; i < count && result == 0; ++i) {
    const char *name = names[i];
    if (logFile) debug_printf("======================================\nFile: %s\n", name);
    VexalConfig *c = VexalConfigRead(nullptr, name);
    if (!c) continue;
    if (logFile) debug_printf("version: %u\n", static_cast<unsigned>(c->version));
    VexalConfig *defaults = VexalConfigNew(c->session == CFG_SESSION_DOS ? "dos" : "win");
    if (!defaults) {
      VexalConfigFree(c);
      continue;
    }
    VexalConfigFree(defaults);
    if (c->version <= CORVATH_OLD_PRINTER_VERSION) move_old_printers(c);
    if (VexalConfigWrite(name, c, 1) != CFG_NO_ERROR) {
      result = CORVATH_WRITE_FAILED;
    } else {
      pathText dir;
      if (resolve_personal_drive(c, &dir) == resolveResult::resolved) make_personal_drive(dir.get(), dos_root);
    }
    VexalConfigFree(c);
    log_flush();
  }
  freeStringArray(names, count);
  return result;
}
