/*
 * Lists the configurations that were found after two fixed entries, and opens or deletes the
 * selected one. showConfig resets the shared record, builds and sizes the widgets, then fills the
 * list; the callbacks work on that record, so one chooser is in use at a time. A selection stores
 * the entry's text, from which OK and Delete derive the name through entryName. A personal
 * configuration is opened by running the program again with its name, while the fixed entries lead
 * to showMaindialog in this process. After a deletion the program runs again without a name, so
 * that the list is read afresh.
 */
#include "chooser.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/LabelG.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/ScrolledW.h>
#include <Xm/SeparatoG.h>

#include <cstdint>
#include <initializer_list>
#include <cstring>
#include <string>

#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/error_boxes.h"
#include "base/gui_text.h"
#include "runtime/help.h"
#include "kmf.h"
#include "admin/admin_dialogs.h"
#include "dialogs/standard_dialogs.h"
#include "vexalconfig.h"
#include "runtime/widget_helpers.h"

namespace {

constexpr int kChooserHelpTopic = 1;
// Starting width of the shell; fitWidth later gives the form its final width.
constexpr int kFormWidth = 275;

struct Chooser {
  Widget shell, form, label, list, ok, remove, exit, help;
  // Empty until something is selected, and ok does nothing while it is.
  std::string entry;  // the selected entry's text
};
Chooser chooser = {};

// The configuration an entry names; the administration entry names itself too.
std::string entryName(const std::string &entry) {
  // The prefix followed by "office" gives "office". An entry shorter than the prefix simply
  // compares unequal. Whatever matches neither test, even an empty entry, counts as the
  // system-wide administration, so a new fixed entry needs its own line here.
  size_t prefix = strlen(PERSONAL_CONFIG_PREFIX);
  if (entry.compare(0, prefix, PERSONAL_CONFIG_PREFIX) == 0) return entry.substr(prefix);
  if (entry == PERSONAL_WINDOWS_ENTRY) return entry;
  return CHOOSER_ADMIN_ENTRY;
}

// The two fixed entries stand for no configuration, and "dos" and "win" are kept from deletion.
// Names are compared whole, so "dos2" can be deleted.
bool deletable(const std::string &name) {
  return name != CHOOSER_ADMIN_ENTRY && name != "dos" && name != "win" && name != PERSONAL_WINDOWS_ENTRY;
}

void selected(Widget, XtPointer, XtPointer call_data) {
  auto *cbs = static_cast<XmListCallbackStruct *>(call_data);
  char *text = xmStringToText(cbs->item);
  // Copied because the list's item is only good during the callback, while OK and Delete are
  // pressed later.
  chooser.entry = text ? text : "";
  XtFree(text);
  XtSetSensitive(chooser.ok, True);
  // Set anew at each selection, so Delete turns off again when the user moves from a deletable
  // entry to a fixed one.
  XtSetSensitive(chooser.remove, deletable(entryName(chooser.entry)));
}

// OK on a personal configuration: the program runs again with its name. A name
// beginning with '-' would be taken for an option (the toolkit removes its own
// anywhere in the vector), so it is never put on a command line.
void openConfiguration(const std::string &name) {
  if (name.empty() || name[0] == '-') {
    cfgErrorBox(chooser.form, CFG_BAD_NAME);
    return;
  }
  XtUnmanageChild(chooser.form);
  // The unmapping must reach the server before the process is replaced, or the old window could
  // linger.
  XFlush(XtDisplay(chooser.form));
  reexecProgram(name.c_str());
  // Reached only when the program could not be run again; the chooser then comes back.
  XtManageChild(chooser.form);
}

void ok(Widget, XtPointer, XtPointer) {
  // A double click in the list also ends up here, not just the OK button.
  if (chooser.entry.empty()) return;
  std::string name = entryName(chooser.entry);
  if (name == PERSONAL_WINDOWS_ENTRY || name == CHOOSER_ADMIN_ENTRY) {
    // The administration menu shows the chooser again when it closes.
    XtUnmanageChild(chooser.form);
    waitingDialog = chooser.form;
    showMaindialog(nullptr, name.c_str());
  } else {
    openConfiguration(name);
  }
}

// Works from chooser.entry, as the question passes no name along. Zero from VexalConfigDelete
// means deleted.
void deleteConfirmed() {
  std::string name = entryName(chooser.entry);
  if (VexalConfigDelete(name.c_str()) == 0) {
    reexecProgram(nullptr);
    // The program could not be run again: a fresh chooser in this process.
    XtDestroyWidget(chooser.shell);
    // showConfig clears the record, so the old shell has to be destroyed first, while its widget
    // is still known.
    showConfig(orlamo.topLevel);
    return;
  }
  // Set before the box, whose OK then ends the program.
  orlamo.fatalExit = 1;
  errorBox(chooser.form, guiText.GUI_DELETE_CONFIG_ERROR);
}

void remove(Widget, XtPointer, XtPointer) {
  char question[256];
  kmf_format_string(question, sizeof question,
                    fetchGuiText("GUI_ASK_DELETE", "Are you sure you want to delete \"%1\"."), "%s",
                    entryName(chooser.entry).c_str());
  showQuestion(chooser.form, question, deleteConfirmed, nullptr);
}

void exitChooser(Widget, XtPointer, XtPointer) { exitApp(0); }

// With a null left the button starts at the form's edge, otherwise beside the given button; the
// row must therefore be built from left to right.
Widget button(const char *name, const char *text, Widget left) {
  XmString s = makeXmString(text);
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, chooser.form, XmNlabelString, s,
                                     XmNfontList, getFontList(orlamo.labelFont), XmNbottomAttachment,
                                     XmATTACH_FORM, XmNbottomOffset, 5, XmNleftAttachment,
                                     left ? XmATTACH_WIDGET : XmATTACH_FORM, XmNleftWidget, left, XmNleftOffset,
                                     5, nullptr);
  XmStringFree(s);
  return b;
}

void build(Widget parent) {
  chooser.shell = XtVaCreatePopupShell("config_shell", xmDialogShellWidgetClass, parent, XmNwidth, kFormWidth,
                                       XmNtitle, "config", XmNunitType, XmPIXELS, XmNallowShellResize, True,
                                       nullptr);
  XmString title = makeXmString(guiText.GUI_CONFIG_TITLE);
  chooser.form = XtVaCreateWidget("config", xmFormWidgetClass, chooser.shell, XmNdialogTitle, title,
                                  XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, XmNautoUnmanage, False,
                                  XmNresizePolicy, XmRESIZE_ANY, nullptr);
  XmStringFree(title);
  XtAddCallback(chooser.form, XmNhelpCallback, helpCallback, reinterpret_cast<XtPointer>(intptr_t{kChooserHelpTopic}));

  XmString inst = makeXmString(guiText.GUI_CONFIGINST_LABEL);
  chooser.label = XtVaCreateManagedWidget(
      "configInstLabel", xmLabelGadgetClass, chooser.form, XmNlabelString, inst, XmNfontList,
      getFontList(orlamo.labelFont), XmNalignment, XmALIGNMENT_CENTER, XmNtopAttachment, XmATTACH_FORM,
      XmNtopOffset, 5, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 5, XmNrightAttachment, XmATTACH_FORM,
      XmNrightOffset, 5, nullptr);
  XmStringFree(inst);

  // The bottom row comes before the separator and the list, because the separator is attached to
  // the OK button and the list window to the separator.
  chooser.ok = button("configModifyButton", guiText.GUI_OK, nullptr);
  chooser.remove = button("configDeleteButton", guiText.GUI_DELETE, chooser.ok);
  chooser.exit = button("configCancelButton", guiText.GUI_EXIT, chooser.remove);
  chooser.help = button("configHelpButton", guiText.GUI_HELP, chooser.exit);
  // Nothing is selected yet; the first selection enables OK and, where allowed, Delete.
  XtSetSensitive(chooser.ok, False);
  XtSetSensitive(chooser.remove, False);
  XtAddCallback(chooser.ok, XmNactivateCallback, ok, nullptr);
  XtAddCallback(chooser.remove, XmNactivateCallback, remove, nullptr);
  XtAddCallback(chooser.exit, XmNactivateCallback, exitChooser, nullptr);
  XtAddCallback(chooser.help, XmNactivateCallback, helpCallback, reinterpret_cast<XtPointer>(intptr_t{kChooserHelpTopic}));
  XtVaSetValues(chooser.form, XmNdefaultButton, chooser.ok, XmNcancelButton, chooser.exit, nullptr);

  Widget separator = XtVaCreateManagedWidget("separatorGadget1", xmSeparatorGadgetClass, chooser.form,
                                             XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                             XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, chooser.ok,
                                             XmNbottomOffset, 5, nullptr);
  Widget window = XtVaCreateManagedWidget(
      "configListWindow", xmScrolledWindowWidgetClass, chooser.form, XmNscrollingPolicy, XmAPPLICATION_DEFINED,
      XmNscrollBarDisplayPolicy, XmSTATIC, XmNshadowThickness, 0, XmNtopAttachment, XmATTACH_WIDGET,
      XmNtopWidget, chooser.label, XmNtopOffset, 5, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 5,
      XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 5, XmNbottomAttachment, XmATTACH_WIDGET,
      XmNbottomWidget, separator, XmNbottomOffset, 5, nullptr);
  // The constant size policy keeps long names from widening the list, so the width stays the one
  // set by fitWidth.
  chooser.list = XtVaCreateManagedWidget("configList", xmListWidgetClass, window, XmNfontList,
                                         getFontList(orlamo.labelFont), XmNvisibleItemCount, 10,
                                         XmNlistSizePolicy, XmCONSTANT, XmNselectionPolicy, XmBROWSE_SELECT,
                                         nullptr);
  XtAddCallback(chooser.list, XmNbrowseSelectionCallback, selected, nullptr);
  // The first click of a double click has already run selected, so ok finds the entry stored.
  XtAddCallback(chooser.list, XmNdefaultActionCallback, ok, nullptr);
}

// The larger of the buttons' widths plus 25 and the label's text plus ten
// digits, measured in the list's font.
void fitWidth() {
  // Must come before the widths are added up, because it changes them.
  equalWidths(4, chooser.ok, chooser.remove, chooser.exit, chooser.help);
  Dimension buttons = 0;
  for (Widget b : {chooser.ok, chooser.remove, chooser.exit, chooser.help}) {
    Dimension w = 0;
    XtVaGetValues(b, XmNwidth, &w, nullptr);
    buttons = static_cast<Dimension>(buttons + w);
  }
  XmFontList font = getFontList(orlamo.labelFont);
  XmString text = makeXmString(guiText.GUI_CONFIGINST_LABEL), digits = makeXmString("1234567890");
  Dimension label = static_cast<Dimension>(XmStringWidth(font, text) + XmStringWidth(font, digits));
  XmStringFree(text);
  XmStringFree(digits);
  // The 25 covers the offset of 5 before each of the four buttons and 5 more at the right. Four
  // buttons of 60 need 240 + 25 = 265; a label of 200 with digits of 70 needs 270, so the form
  // becomes 270 wide.
  Dimension width = static_cast<Dimension>(buttons + 25);
  XtVaSetValues(chooser.form, XmNwidth, label > width ? label : width, nullptr);
}

void append(const std::string &entry) {
  XmString s = makeXmString(entry.c_str());
  // Position 0 adds at the end, so entries keep the order of the calls.
  XmListAddItemUnselected(chooser.list, s, 0);
  XmStringFree(s);
}

}  // namespace

Widget showConfig(Widget parent) {
  if (!parent) parent = orlamo.topLevel;
  // Forgets an earlier chooser's widgets and selection without destroying them; that is left to
  // the caller, as in deleteConfirmed.
  chooser = {};
  build(parent);
  fitWidth();
  char **names = nullptr;
  int count = 0;
  int r = VexalConfigList(&names, &count);
  if (r != 0) {
    // The box hangs on the parent, since the form has not been shown and stays unmanaged.
    cfgErrorBox(parent, r);
    return nullptr;
  }
  append(CHOOSER_ADMIN_ENTRY);
  append(PERSONAL_WINDOWS_ENTRY);
  // entryName removes the same prefix again, so the two must use the same constant.
  for (int i = 0; i < count; ++i) append(std::string(PERSONAL_CONFIG_PREFIX) + names[i]);
  freeStringArray(names, count);
  XtManageChild(chooser.form);
  return chooser.form;
}
