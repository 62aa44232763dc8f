/*
 * Turns a topic number into a page through the table and hands the page's path to the help
 * browser. One record holds the switch, program name and table; while it is off, showHelp does
 * nothing beyond a trace message.
 */
#include "help.h"

#include <cstdint>
#include <string>

#include "error_boxes.h"
#include "vxllog.h"

namespace {

struct HelpState {
  bool on;
  std::string program;
  const helpTopic *table;
  int rows;
};
HelpState help = {false, "", nullptr, 0};

}  // namespace

void initHelp(const char *program, Widget, const helpTopic *table, int rows) {
  // The table pointer is kept, not copied, so the caller's rows must outlive their use here.
  help = {true, program, table, rows};
}

void showHelp(int topic, int, int, Widget) {
  if (!help.on) {
    if (dbgEnable & LOG_LIB_TRACE) debug_printf("Help system not available\n");
    return;
  }
  const char *page = findHelpPage(help.table, help.rows, topic);
  if (!page) {
    helpErrorBox(0);
    return;
  }
  int r = runHelpBrowser(helpPagePath(help.program.c_str(), page));
  if (r != 0 && (dbgEnable & LOG_LIB_TRACE)) debug_printf("Help display failed %d\n", r);
}

void helpOff() { help.on = false; }

void helpCallback(Widget w, XtPointer topic, XtPointer) {
  showHelp(static_cast<int>(reinterpret_cast<intptr_t>(topic)), 0, 0, w);
}
