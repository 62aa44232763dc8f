// The range dialog "rangedialog": a lower and an upper hexadecimal bound
// within a type's limits.
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>

#include <initializer_list>
#include <string>

#include "base/token_entry_fields.h"
#include "dialogs/standard_dialogs.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/error_boxes.h"
#include "runtime/widget_helpers.h"
#include "token_dialogs.h"

namespace {

// One instance serves every use of the dialog. The widgets are created once by build; the limits,
// entered and client are replaced at each showRangedialog, and lower holds the last lower bound
// that passed the check in ok.
struct RangeState {
  Widget box, label, lowerLabel, lowerText, upperLabel, upperText;
  uint32_t min, max, lower;
  RangeEntered entered;
  void *client;
};
RangeState range;

// Only the piece being inserted is judged, not the whole field. Deletions arrive with no text or a
// length of zero and pass at once; a refused insertion is dropped whole by clearing doit.
void hexVerify(Widget w, XtPointer, XtPointer call_data) {
  auto *verify = static_cast<XmTextVerifyCallbackStruct *>(call_data);
  if (!verify->text || verify->text->length == 0) return;
  // The callback's text is delimited by its length, so it is copied into a terminated string
  // before the check.
  std::string insertion(verify->text->ptr, static_cast<size_t>(verify->text->length));
  if (hexInsertionAccepted(insertion.c_str())) return;
  verify->doit = False;
  XBell(XtDisplay(w), 100);
}

// Moves the focus back to the field and selects its whole text, so that the next typing replaces
// the refused value.
void refuse(Widget field, const char *text) {
  errorBox(orlamo.topLevel, text);
  XmProcessTraversal(field, XmTRAVERSE_CURRENT);
  XmTextSetSelection(field, 0, XmTextGetLastPosition(field), CurrentTime);
  XBell(XtDisplay(field), 100);
}

void ok(Widget, XtPointer, XtPointer) {
  char *lower = XmTextGetString(range.lowerText);
  char *upper = XmTextGetString(range.upperText);
  uint32_t accepted = range.lower;
  std::string text;
  RangeBounds result = checkRangeDialogBounds(range.min, range.max, lower, upper, &accepted, &text);
  XtFree(lower);
  XtFree(upper);
  // A refused lower bound returns before range.lower and the upper label are touched, so both
  // still show the last accepted state.
  if (result == RangeBounds::lower_out_of_range) {
    refuse(range.lowerText, "Lowerbound out of Range");
    return;
  }
  // The lower bound is kept even if the upper one is refused next. The upper label then names the
  // narrowed span: with limits 0 to ff and a lower bound of 10, it is built from 10 and ff.
  range.lower = accepted;
  setLabelText(range.upperLabel, boundLabelText("Upper Bound", range.lower, range.max, false).c_str());
  if (result == RangeBounds::upper_out_of_range) {
    refuse(range.upperText, "Upperbound out of Range");
    return;
  }
  // Without a callback the dialog just closes. A false answer leaves it up with the typed text,
  // which works because build turns XmNautoUnmanage off.
  if (!range.entered || range.entered(range.client, text.c_str())) XtUnmanageChild(range.box);
}

void cancel(Widget, XtPointer, XtPointer) { XtUnmanageChild(range.box); }

Widget boundField(Widget parent, const char *name) {
  Widget field = XtVaCreateManagedWidget(name, xmTextWidgetClass, parent, nullptr);
  XtAddCallback(field, XmNmodifyVerifyCallback, hexVerify, nullptr);
  return field;
}

void build(Widget parent) {
  Widget shell = makeDialogShell(parent, "rangedialog");
  XmString title = makeXmString(" "), okLabel = makeXmString("OK"), cancelLabel = makeXmString("Cancel");
  range.box = XtVaCreateWidget("rangedialog", xmMessageBoxWidgetClass, shell, XmNdialogType, XmDIALOG_TEMPLATE,
                               XmNautoUnmanage, False, XmNnoResize, True, XmNdialogTitle, title, XmNokLabelString,
                               okLabel, XmNcancelLabelString, cancelLabel, XmNdialogStyle,
                               XmDIALOG_FULL_APPLICATION_MODAL, nullptr);
  // The message box copies the strings while it is created, so the local ones are released here.
  for (XmString s : {title, okLabel, cancelLabel}) XmStringFree(s);
  Widget column = XtVaCreateManagedWidget("rowColumn4", xmRowColumnWidgetClass, range.box, nullptr);
  range.label = XtVaCreateManagedWidget("rangeLabel", xmLabelWidgetClass, column, nullptr);
  range.lowerLabel = XtVaCreateManagedWidget("rangeLBLabel", xmLabelWidgetClass, column, nullptr);
  setLabelText(range.lowerLabel, "Lower Bound");
  range.lowerText = boundField(column, "rangeLBtext");
  range.upperLabel = XtVaCreateManagedWidget("rangeUBLabel", xmLabelWidgetClass, column, nullptr);
  setLabelText(range.upperLabel, "Upper Bound");
  range.upperText = boundField(column, "rangeUBtext");
  setDialogFonts(range.box);
  XtAddCallback(range.box, XmNokCallback, ok, nullptr);
  XtAddCallback(range.box, XmNcancelCallback, cancel, nullptr);
}

// A 32-bit value needs at most eight digits, so 16 bytes suffice; 255 gives "ff".
std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

}  // namespace

void showRangedialog(Widget parent, const char *label, uint32_t min, uint32_t max, RangeEntered entered,
                     void *client) {
  // The parent counts only at the first use, when the widgets are built.
  if (!range.box) build(parent ? parent : orlamo.topLevel);
  range.min = min;
  range.max = max;
  range.lower = min;
  range.entered = entered;
  range.client = client;
  setLabelText(range.label, label ? label : "");
  XmTextSetString(range.lowerText, const_cast<char *>(hex(min).c_str()));
  XmTextSetString(range.upperText, const_cast<char *>(hex(max).c_str()));
  // Both labels are set again because ok may have rewritten the upper one during an earlier use.
  setLabelText(range.lowerLabel, boundLabelText("Lower Bound", min, max, true).c_str());
  setLabelText(range.upperLabel, boundLabelText("Upper Bound", min, max, true).c_str());
  XtManageChild(range.box);
}
