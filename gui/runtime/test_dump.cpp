// The test hook: a dump of every realized shell's widgets on SIGUSR1.
//
// The file (named by ORLAMO_TEST_DUMP) is written anew and renamed into place,
// so a reader never sees half a dump. Its first line is "# dump N" (N counts
// the dumps; dump 0 is written when the hook is ready, before the first
// window), then one line per widget, fields separated by tabs:
//   path  class  root-x  root-y  width  height  managed  sensitive  toggle  value  window
// path: resource names from the top-level shell joined by '.'; managed: 1/0
// (for a shell: whether its window is viewable); toggle: 1/0 for toggle
// buttons, '-' otherwise; value: a label's text, a text field's value or a
// list's items joined by '|' (selected ones in brackets), a scale's value,
// newlines as "\n";
// window: the X window in hexadecimal (0 for a gadget). After a list come
// its visible items as "<list path>.item<N>" (class ListItem, N from 1), with
// their bounds, 1 for selected in the toggle field and their text.
#include <X11/IntrinsicP.h>
#include <Xm/Label.h>
#include <Xm/LabelG.h>
#include <Xm/List.h>
#include <Xm/Scale.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/ToggleBG.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "main_loop.h"
#include "vxlenv.h"
#include "widget_helpers.h"

namespace {

int dumpPipe[2] = {-1, -1};
std::string dumpFile;
Widget root = nullptr;
int dumpCount = 0;

void onDumpSignal(int) {
  char byte = 0;
  if (write(dumpPipe[1], &byte, 1) < 0) {
    // A dump is already asked for.
  }
}

std::string escaped(const char *text) {
  std::string out;
  for (const char *p = text ? text : ""; *p; ++p) {
    if (*p == '\n') {
      out += "\\n";
    } else if (*p == '\t') {
      out += "\\t";
    } else if (*p == '\\') {
      out += "\\\\";
    } else {
      out += *p;
    }
  }
  return out;
}

std::string listValue(Widget list) {
  XmStringTable items = nullptr;
  int count = 0;
  XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
  std::string value;
  for (int i = 0; i < count; ++i) {
    char *text = xmStringToText(items[i]);
    bool selected = XmListPosSelected(list, i + 1);
    if (i) value += '|';
    value += selected ? "[" + escaped(text) + "]" : escaped(text);
    XtFree(text);
  }
  return value;
}

std::string widgetValue(Widget w) {
  if (XmIsText(w) || XmIsTextField(w)) {
    char *text = XmIsText(w) ? XmTextGetString(w) : XmTextFieldGetString(w);
    std::string v = escaped(text);
    XtFree(text);
    return v;
  }
  if (XmIsList(w)) return listValue(w);
  if (XmIsScale(w)) {
    int value = 0;
    XmScaleGetValue(w, &value);
    return std::to_string(value);
  }
  if (XmIsLabel(w) || XmIsLabelGadget(w)) {
    char *text = labelText(w);
    std::string v = escaped(text);
    XtFree(text);
    return v;
  }
  return "";
}

std::string toggleState(Widget w) {
  if (XmIsToggleButton(w) || XmIsToggleButtonGadget(w)) return XmToggleButtonGetState(w) ? "1" : "0";
  return "-";
}

// Root coordinates of a widget or gadget.
void rootPosition(Widget w, Position *x, Position *y) {
  Widget windowed = XtIsWidget(w) ? w : XtParent(w);
  Position ox = 0, oy = 0;
  if (!XtIsWidget(w)) XtVaGetValues(w, XmNx, &ox, XmNy, &oy, nullptr);
  XtTranslateCoords(windowed, ox, oy, x, y);
}

void dumpListItems(FILE *out, Widget list, const std::string &path, Position list_x, Position list_y) {
  XmStringTable items = nullptr;
  int count = 0;
  XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
  for (int i = 1; i <= count; ++i) {
    Position x = 0, y = 0;
    Dimension width = 0, height = 0;
    if (!XmListPosToBounds(list, i, &x, &y, &width, &height)) continue;
    char *text = xmStringToText(items[i - 1]);
    fprintf(out, "%s.item%d\tListItem\t%d\t%d\t%u\t%u\t1\t1\t%d\t%s\t0\n", path.c_str(), i, list_x + x,
            list_y + y, width, height, XmListPosSelected(list, i) ? 1 : 0, escaped(text).c_str());
    XtFree(text);
  }
}

bool viewable(Widget shell) {
  XWindowAttributes a;
  return XtWindow(shell) && XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) &&
         a.map_state == IsViewable;
}

void dumpWidget(FILE *out, Widget w, const std::string &parent_path) {
  std::string path = parent_path.empty() ? XtName(w) : parent_path + "." + XtName(w);
  if (XtIsShell(w) && !XtIsRealized(w)) return;
  Dimension width = 0, height = 0;
  XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
  Position x = 0, y = 0;
  if (XtIsRealized(XtIsWidget(w) ? w : XtParent(w))) rootPosition(w, &x, &y);
  bool managed = XtIsShell(w) ? viewable(w) : XtIsManaged(w);
  Window window = XtIsWidget(w) ? XtWindow(w) : 0;
  fprintf(out, "%s\t%s\t%d\t%d\t%u\t%u\t%d\t%d\t%s\t%s\t%lx\n", path.c_str(), XtClass(w)->core_class.class_name,
          x, y, width, height, managed ? 1 : 0, XtIsSensitive(w) ? 1 : 0, toggleState(w).c_str(),
          widgetValue(w).c_str(), window);
  if (XmIsList(w) && XtIsRealized(w)) dumpListItems(out, w, path, x, y);
  if (XtIsComposite(w)) {
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; ++i) dumpWidget(out, children[i], path);
  }
  if (XtIsWidget(w))
    for (Cardinal i = 0; i < w->core.num_popups; ++i) dumpWidget(out, w->core.popup_list[i], path);
}

void writeDump(XtPointer, int *, XtInputId *) {
  char drain[16];
  while (read(dumpPipe[0], drain, sizeof drain) > 0) {
  }
  std::string temp = dumpFile + ".new";
  FILE *out = fopen(temp.c_str(), "we");
  if (!out) return;
  fprintf(out, "# dump %d\n", dumpCount++);
  dumpWidget(out, root, "");
  if (fclose(out) == 0) rename(temp.c_str(), dumpFile.c_str());
}

}  // namespace

void installTestDump(XtAppContext app, Widget top_level) {
  const char *file = getVexalEnv(TEST_DUMP_SETTING);
  if (!file || !*file || dumpPipe[0] >= 0) return;
  if (pipe2(dumpPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  dumpFile = file;
  root = top_level;
  XtAppAddInput(app, dumpPipe[0], reinterpret_cast<XtPointer>(XtInputReadMask), writeDump, nullptr);
  struct sigaction sa = {};
  sa.sa_handler = onDumpSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
  // Blocked by a re-execution that had the hook on (testDumpAroundExec); one
  // that arrived meanwhile is delivered now.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
  // Dump 0: the hook is ready for SIGUSR1.
  writeDump(nullptr, nullptr, nullptr);
}

void testDumpAroundExec(bool before) {
  if (dumpPipe[0] < 0) return;
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(before ? SIG_BLOCK : SIG_UNBLOCK, &usr1, nullptr);
}
