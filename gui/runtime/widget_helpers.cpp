/*
 * Wraps the Motif calls that dialogs repeat: text is taken out of compound strings, worked on as
 * plain C strings and written back. xmStringToText is the common base of labelText,
 * selectedItemText and addSortedItem, and the strings these readers return belong to the caller.
 * The only shared state is loadingConfig, which digitsVerify consults here.
 */
#include "widget_helpers.h"

#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog_runtime.h"
#include "vexaldiag.h"

int loadingConfig = 0;

namespace {

bool isTextField(Widget w) { return XmIsTextField(w) || XmIsText(w); }

// The number a label or text field shows.
long shownNumber(Widget w) {
  char *text = isTextField(w) ? XmTextGetString(w) : labelText(w);
  // Text that does not start with a number counts as 0, so stepping an empty field by 1 gives 1.
  long n = text ? strtol(text, nullptr, 10) : 0;
  XtFree(text);
  return n;
}

}  // namespace

char *labelText(Widget label) {
  XmString s = nullptr;
  XtVaGetValues(label, XmNlabelString, &s, nullptr);
  char *text = s ? xmStringToText(s) : nullptr;
  // Motif hands out a copy of the label string, so it has to be freed here.
  if (s) XmStringFree(s);
  return text;
}

void setLabelText(Widget label, const char *text) {
  XmString s = makeXmString(text);
  XtVaSetValues(label, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

void stepValue(Widget w, int step, int min, int max) {
  long n = shownNumber(w) + step;
  // For example, 98 with step 5 and a maximum of 100 gives 103: the bell rings and 98 stays.
  if (n < min || n > max) {
    XBell(XtDisplay(w), 0);
    return;
  }
  std::string text = std::to_string(n);
  if (isTextField(w)) {
    XmTextSetString(w, const_cast<char *>(text.c_str()));
  } else {
    setLabelText(w, text.c_str());
  }
}

void digitsVerify(Widget w, XmTextVerifyCallbackStruct *verify, int min, int max) {
  if (loadingConfig || !verify) return;
  // A deletion carries no inserted text; it passes the digit loop and is judged only by the number
  // that remains.
  const char *inserted = verify->text && verify->text->ptr ? verify->text->ptr : "";
  int length = verify->text ? verify->text->length : 0;
  for (int i = 0; i < length; ++i) {
    if (!isdigit(static_cast<unsigned char>(inserted[i]))) {
      verify->doit = False;
      XBell(XtDisplay(w), 0);
      return;
    }
  }
  // The callback runs before the widget changes, so this is still the old text and the result must
  // be worked out by hand.
  char *current = XmTextGetString(w);
  std::string text = current ? current : "";
  XtFree(current);
  size_t start = static_cast<size_t>(verify->startPos), end = static_cast<size_t>(verify->endPos);
  if (start > text.size()) start = text.size();
  if (end > text.size()) end = text.size();
  // Replaces the range from start to end: "250" with start 1, end 2 and "7" inserted becomes
  // "270".
  text = text.substr(0, start) + std::string(inserted, static_cast<size_t>(length)) + text.substr(end);
  long n = text.empty() ? 0 : strtol(text.c_str(), nullptr, 10);
  // Emptied text counts as 0, so with a minimum above 0 the last digit cannot be deleted. The
  // length limit of 10 also counts leading zeros.
  if (text.size() > 10 || n < min || n > max) {
    verify->doit = False;
    XBell(XtDisplay(w), 0);
  }
}

void equalWidths(int count, ...) {
  va_list ap;
  Dimension widest = 0;
  va_start(ap, count);
  for (int i = 0; i < count; ++i) {
    Dimension width = 0;
    XtVaGetValues(va_arg(ap, Widget), XmNwidth, &width, nullptr);
    if (width > widest) widest = width;
  }
  va_end(ap);
  // The first pass used up the argument list, so it is started again to visit the same widgets.
  va_start(ap, count);
  for (int i = 0; i < count; ++i) XtVaSetValues(va_arg(ap, Widget), XmNwidth, widest, nullptr);
  va_end(ap);
}

char *selectedItemText(Widget list) {
  XmStringTable items = nullptr;
  int count = 0;
  XtVaGetValues(list, XmNselectedItems, &items, XmNselectedItemCount, &count, nullptr);
  if (count != 1) {
    VEXAL_DIAG_ERROR("item count is not 1.\n");
    return nullptr;
  }
  // The items array still belongs to the list and is not freed; only the converted text is new.
  return xmStringToText(items[0]);
}

void addSortedItem(Widget list, const char *item) {
  XmStringTable items = nullptr;
  int count = 0;
  XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
  int position = 0;  // 0 appends
  for (int i = 0; i < count; ++i) {
    char *text = xmStringToText(items[i]);
    bool before = text && strcmp(item, text) <= 0;
    XtFree(text);
    if (before) {
      // List positions count from 1: adding "b" to "a", "c" stops at i = 1 and inserts at position
      // 2.
      position = i + 1;
      break;
    }
  }
  XmString s = makeXmString(item);
  XmListAddItemUnselected(list, s, position);
  XmStringFree(s);
}

char *xmStringToText(XmString s) {
  if (!s) return nullptr;
  XmStringContext context;
  if (!XmStringInitContext(&context, s)) return nullptr;
  std::string joined;
  char *text = nullptr;
  XmStringCharSet charset = nullptr;
  XmStringDirection direction;
  Boolean separator;
  while (XmStringGetNextSegment(context, &text, &charset, &direction, &separator)) {
    if (text) joined += text;
    if (separator) joined += '\n';
    XtFree(text);
    XtFree(charset);
    text = nullptr;
    charset = nullptr;
  }
  XmStringFreeContext(context);
  // An empty compound string gives an empty new string; nullptr is kept for a null argument or a
  // failed context.
  return XtNewString(joined.c_str());
}

void setMenuHistory(Widget option_menu, Widget button) {
  XtVaSetValues(option_menu, XmNmenuHistory, button, nullptr);
  Widget pulldown = nullptr;
  XtVaGetValues(option_menu, XmNsubMenuId, &pulldown, nullptr);
  if (pulldown) XtVaSetValues(pulldown, XmNuserData, button, nullptr);
}

void swapColors(Widget w) {
  Pixel foreground = 0, background = 0;
  XtVaGetValues(w, XmNforeground, &foreground, XmNbackground, &background, nullptr);
  XtVaSetValues(w, XmNforeground, background, XmNbackground, foreground, nullptr);
}

Widget makeBrowseList(Widget parent, const char *name, int visible_items) {
  Arg args[2];
  XtSetArg(args[0], XmNvisibleItemCount, visible_items);
  XtSetArg(args[1], XmNselectionPolicy, XmBROWSE_SELECT);
  Widget list = XmCreateScrolledList(parent, const_cast<char *>(name), args, 2);
  XtManageChild(list);
  return list;
}
