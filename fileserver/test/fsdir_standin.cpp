// STAND-IN for the session monitor services of fsdir_monitor.h.
#include "fsdir_standin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dirs/fsdir_monitor.h"
#include "monitor_standin.h"
#include "request/monitor_services.h"

namespace {

std::string label;
int invalidations;
int exit_code = -1;

}  // namespace

void standin_set_label(const char *text) { label = text != nullptr ? text : ""; }
int standin_cwd_invalidations() { return invalidations; }
int standin_exit_code() { return exit_code; }

void get_cur_drive_label(char *buf, int size) {
  if (size <= 0) return;
  std::string text = label;
  if (text.empty()) {
    const char *root = get_cur_drive_root();
    const char *home = getenv("HOME");
    size_t hl = home != nullptr ? strlen(home) : 0;
    if (strcmp(root, "/") == 0) text = std::string(1, static_cast<char>('A' + standin_current_drive() - 1));
    else if (hl > 1 && strncmp(root, home, hl) == 0 && (root[hl] == '/' || root[hl] == '\0'))
      text = std::string("~") + (root + hl);
    else text = root;
  }
  snprintf(buf, static_cast<size_t>(size), "%s", text.c_str());
}

void cwd_invalidate() { invalidations++; }
// fromfunny of the stand-in substitutes no device names, so there is nothing to put back.
void tofunny(char *) {}
void save_exit_code(int code) { exit_code = code; }
