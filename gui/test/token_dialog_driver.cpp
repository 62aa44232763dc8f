// Test driver of the device editor's small dialogs (not installed): opens one
// and prints each callback it receives on standard output, one line each.
//
//   token_dialog_driver newtoken CLASS... [--paste TEXT]
//       "chosen NAME CLASS ATTACH" or "cancelled"; then the next class's use
//   token_dialog_driver range LABEL MIN MAX [--refuse]   "range TEXT"
//   token_dialog_driver prompt LABEL [--refuse]          "word WORD" or "cancelled"
//   token_dialog_driver frame TYPE [--remap] [--items A;B] [--remapped A;B]
//       a range frame of the type (1, 2, 20, 24, 28) in a window of its own,
//       its lists filled with the items; "modified" after each change
//   token_dialog_driver custom [--vpippi]
//       the five range frames of a custom token under its configuration menu
//
// --paste inserts the text into the name field in one insertion, as a paste
// arrives; --refuse makes the first OK callback refuse its text.
#include <Xm/Form.h>
#include <Xm/Text.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/app_state.h"
#include "runtime/start_up.h"
#include "tokens/config_menu.h"
#include "tokens/range_frame.h"
#include "tokens/token_dialogs.h"
#include "vxllog.h"

const char *progName = "token_dialog_driver";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;
void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

std::vector<int> classes;
size_t nextClass = 0;
bool refuseOnce = false;

void say(const std::string &line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

void openNext();

void chosen(void *, const char *name, int devclass, int attachtype) {
  say("chosen " + std::string(name) + " " + std::to_string(devclass) + " " + std::to_string(attachtype));
  openNext();
}

void cancelled(void *) {
  say("cancelled");
  openNext();
}

void openNext() {
  if (nextClass < classes.size()) showNewtokendialog(orlamo.topLevel, classes[nextClass++], chosen, nullptr, cancelled, nullptr);
}

bool entered(const char *kind, const char *text) {
  say(std::string(kind) + " " + text);
  if (!refuseOnce) return true;
  refuseOnce = false;
  return false;
}

bool rangeEntered(void *, const char *text) { return entered("range", text); }
bool wordEntered(void *, const char *text) { return entered("word", text); }
void promptCancelled() { say("cancelled"); }
void modified() { say("modified"); }

std::vector<std::string> splitItems(const std::string &text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (!text.empty() && start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

void showFrame(Widget top, int type, bool with_remap, const ListItems &items) {
  Widget shell = XtVaCreatePopupShell("frame_shell", topLevelShellWidgetClass, top, nullptr);
  Widget form = XtVaCreateManagedWidget("frameForm", xmFormWidgetClass, shell, nullptr);
  Widget frame = buildRangeFrame(form, "custom", "Test", type, with_remap);
  XtManageChild(frame);
  rangeGroup *group = frameGroup(frame);
  fillRangeLists(group->mainList, group->remapList, items);
  rangeListChanged = modified;
  XtPopup(shell, XtGrabNone);
}

void showCustomFrames(Widget top, bool vpippi) {
  static const char *const kinds[RANGE_KINDS] = {"IRQ", "DMA", "IOPort", "MM", "UMB"};
  Widget shell = XtVaCreatePopupShell("frame_shell", topLevelShellWidgetClass, top, nullptr);
  Widget form = XtVaCreateManagedWidget("customForm", xmFormWidgetClass, shell, nullptr);
  Widget frames[RANGE_KINDS];
  for (int k = 0; k < RANGE_KINDS; k++)
    frames[k] = buildRangeFrame(form, "custom", kinds[k], rangeTypeOfKind(k), k != KIND_UMB);
  Widget menu = buildConfigMenu(form, frames);
  for (Widget frame : frames)
    XtVaSetValues(frame, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, menu, XmNleftAttachment, XmATTACH_FORM,
                  nullptr);
  setConfigRemap(menu, !vpippi);
  XtPopup(shell, XtGrabNone);
}

}  // namespace

int main(int argc, char **argv) {
  startProgram(&argc, argv);
  std::string dialog = argc > 1 ? argv[1] : "";
  std::vector<std::string> args(argv + (argc > 1 ? 2 : 1), argv + argc);
  std::string paste;
  bool with_remap = false;
  ListItems items;
  for (size_t i = 0; i < args.size(); i++) {
    if (args[i] == "--refuse") refuseOnce = true;
    if (args[i] == "--remap") with_remap = true;
    if (i + 1 >= args.size()) continue;
    if (args[i] == "--paste") paste = args[i + 1];
    if (args[i] == "--items") items.main = splitItems(args[i + 1]);
    if (args[i] == "--remapped") items.remap = splitItems(args[i + 1]);
  }
  Widget top = orlamo.topLevel;
  if (dialog == "newtoken" && !args.empty()) {
    for (const std::string &a : args) {
      if (a.rfind("--", 0) == 0) break;
      classes.push_back(atoi(a.c_str()));
    }
    openNext();
    if (!paste.empty()) {
      Widget text = XtNameToWidget(top, "*newTokenText");
      XmTextInsert(text, XmTextGetLastPosition(text), const_cast<char *>(paste.c_str()));
    }
  } else if (dialog == "range" && args.size() >= 3) {
    showRangedialog(top, args[0].c_str(), static_cast<uint32_t>(strtoul(args[1].c_str(), nullptr, 16)),
                    static_cast<uint32_t>(strtoul(args[2].c_str(), nullptr, 16)), rangeEntered, nullptr);
  } else if (dialog == "prompt" && !args.empty()) {
    showPrompt(top, args[0].c_str(), wordEntered, nullptr, promptCancelled);
  } else if (dialog == "custom") {
    showCustomFrames(top, !args.empty() && args[0] == "--vpippi");
  } else if (dialog == "frame" && !args.empty()) {
    showFrame(top, atoi(args[0].c_str()), with_remap, items);
  } else {
    fprintf(stderr, "usage: token_dialog_driver newtoken CLASS...|range LABEL MIN MAX|prompt LABEL|frame TYPE|custom\n");
    return 2;
  }
  XtAppMainLoop(orlamo.app);
  return 0;
}
