// The Options panel: the Windows type, memory, the two startup files and the
// command.
#include <Xm/CascadeB.h>
#include <Xm/Form.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/ToggleB.h>

#include <cstdint>
#include <cstdlib>

#include "base/field_limits.h"
#include "base/gui_text.h"
#include "base/startup_files.h"
#include "binding.h"
#include "dialogs/startup_dialogs.h"
#include "runtime/dialog_runtime.h"
#include "maindialog.h"
#include "panels.h"
#include "runtime/field_pickers.h"
#include "runtime/widget_helpers.h"
#include "window_parts.h"

namespace {

// Help topic of the command field, which the help table does not hold.
constexpr int kCommandHelp = 107;

// What an arrow steps: its field, the step and the field's range.
struct Step {
  Widget field;
  int step;
  NumberRange range;
};
// The four arrows of the memory and EMS fields (one window per process).
Step steps[4];
// Counts the entries handed out and never goes back. The two numberRow calls take two each and so
// fill all four, which means the panel may be built only once per process; a third row needs a
// larger array.
int stepCount = 0;

// One callback serves all four arrows: the client data says which field to step, and the sign of
// the step tells up (1) from down (-1).
void stepArrow(Widget arrow, XtPointer data, XtPointer) {
  WindowScope scope(arrow);
  const Step *s = static_cast<const Step *>(data);
  stepValue(s->field, s->step, s->range.min, s->range.max);
  markChanged();
}

// Xt keeps just the pointer given as client data, so the step is stored in the static array, where
// it outlives this call. The range is copied into the entry.
void addArrow(Widget arrow, Widget field, int step, NumberRange range) {
  Step *s = &steps[stepCount++];
  *s = {field, step, range};
  XtAddCallback(arrow, XmNactivateCallback, stepArrow, s);
}

// Attached to the Windows 3.1 and enhanced mode toggles. Loading also gets here, because
// fillWindowsType sets these toggles with notification; showWindow therefore clears the changed
// mark after putConfig has returned.
void windowsTypeChanged(Widget toggle, XtPointer, XtPointer) {
  WindowScope scope(toggle);
  if (!scope.window()) return;
  applyWindowsRules();
  markChanged();
}

// The memory and EMS fields keep their ranges when they lose the focus.
void clampNumberField(Widget field, XtPointer data, XtPointer) {
  // The range is the client data given by numberRow. The clamped value is compared with what
  // strtol reads from the text, and the field is rewritten only if the two differ or the field is
  // empty.
  const NumberRange *range = static_cast<const NumberRange *>(data);
  char *text = XmTextGetString(field);
  int value = clampFieldText(text, *range);
  long shown = text ? strtol(text, nullptr, 10) : 0;
  // An empty field reads as 0 here, so without this test it would stay blank whenever the clamped
  // value is 0 too. It must be worked out before the text is freed.
  bool digits = text && text[0] != '\0';
  XtFree(text);
  // XmTextSetString runs the value-changed callbacks, and watchEdits has put changedCallback among
  // them. Writing only on a difference keeps a mere pass of the focus through a valid field from
  // counting as an edit.
  if (!digits || shown != value) XmTextSetString(field, const_cast<char *>(std::to_string(value).c_str()));
}

// The Other field a file browser was opened for (one window per process).
Widget browsedField = nullptr;

// The browser hands back only a path, so the target field comes from browsedField. A null path
// leaves the field's text alone; a real one also runs the field's value-changed callback, so the
// choice counts as an edit.
void putChosenPath(const char *path) {
  if (browsedField && path) XmTextSetString(browsedField, const_cast<char *>(path));
}

// The field is noted before the browser is opened, so that putChosenPath finds it whenever it is
// called.
void browseAutoexec(Widget button, XtPointer, XtPointer) {
  WindowScope scope(button);
  if (!scope.window()) return;
  browsedField = scope.window()->autoexec.otherText;
  browseForField(browsedField, putChosenPath);
}

void browseConfigsys(Widget button, XtPointer, XtPointer) {
  WindowScope scope(button);
  if (!scope.window()) return;
  browsedField = scope.window()->configsys.otherText;
  browseForField(browsedField, putChosenPath);
}

// The Edit Files menus: the first kind of the file's three (system-wide),
// personal and other follow it.
struct EditMenu {
  // A pointer to member rather than a widget, so that the two menus can be constants made before a
  // window exists; the callbacks apply it to the record that is current when they run.
  StartupFileControls MaindialogContext::*controls;
  // The personal kind is reckoned as this value plus 1, so the two STARTUP_ constants of a file
  // must stay next to each other.
  int systemKind;
};
const EditMenu kAutoexecMenu = {&MaindialogContext::autoexec, STARTUP_SYSTEM_AUTOEXEC};
const EditMenu kConfigMenu = {&MaindialogContext::configsys, STARTUP_SYSTEM_CONFIG};

// Only a text without characters counts as empty; a single blank does not. XtFree accepts null, so
// both cases share the same way out.
bool otherTextEmpty(Widget text) {
  char *value = XmTextGetString(text);
  bool empty = !value || !*value;
  XtFree(value);
  return empty;
}

// Motif runs the cascading callback just before the pulldown appears, so the entries are judged
// anew at each opening and need no update while the user types in the Other field.
void editMenuOpening(Widget cascade, XtPointer data, XtPointer) {
  WindowScope scope(cascade);
  MaindialogContext *w = scope.window();
  if (!w) return;
  const EditMenu *menu = static_cast<const EditMenu *>(data);
  StartupFileControls &f = w->*(menu->controls);
  XtSetSensitive(f.systemEntry, canEditSystemFile(menu->systemKind));
  XtSetSensitive(f.personalEntry, True);
  XtSetSensitive(f.otherEntry, !otherTextEmpty(f.otherText));
}

// The kind follows from which entry called. In the CONFIG.SYS menu the system entry gives
// STARTUP_SYSTEM_CONFIG, the personal entry that value plus 1, and the remaining entry
// STARTUP_GIVEN_PATH with the text of the Other field.
void editEntryChosen(Widget entry, XtPointer data, XtPointer) {
  WindowScope scope(entry);
  MaindialogContext *w = scope.window();
  if (!w) return;
  const EditMenu *menu = static_cast<const EditMenu *>(data);
  StartupFileControls &f = w->*(menu->controls);
  int kind = entry == f.systemEntry ? menu->systemKind : entry == f.personalEntry ? menu->systemKind + 1
                                                                                  : STARTUP_GIVEN_PATH;
  char *other = kind == STARTUP_GIVEN_PATH ? XmTextGetString(f.otherText) : nullptr;
  // The path belongs to this function and is freed right after the call, so the pointer is valid
  // only until editStartup returns. For the system and personal kinds it is null.
  editStartup(w->maindialog, kind, other);
  XtFree(other);
}

// The callback also runs when the program sets the text, for instance from putChosenPath, and not
// only when the user types.
void watchEdits(Widget w) { XtAddCallback(w, XmNvalueChangedCallback, changedCallback, nullptr); }

// Builds label, field and two arrows, storing each widget through the caller's pointers. The down
// arrow is returned as the lowest widget of the row; the EMS row is placed under the arrow of the
// memory row in this way.
Widget numberRow(Widget form, Widget above, Widget *label, const char *label_name, const char *text,
                 Widget *field, const char *field_name, Widget *up, const char *up_name, Widget *down,
                 const char *down_name, const NumberRange *range) {
  *label = makeLabel(form, label_name, text);
  placeIn(*label, above, nullptr, 10, 5);
  *field = makeTextField(form, field_name, 4);
  placeIn(*field, above, *label, 5, 5);
  // Replaces the attachment to the label made just before. With a fixed position the fields of
  // both rows start at the same place, however long the translated labels are.
  XtVaSetValues(*field, XmNleftAttachment, XmATTACH_POSITION, XmNleftPosition, 45, nullptr);
  *up = makeArrow(form, up_name, true);
  placeIn(*up, above, *field, 3, 2);
  *down = makeArrow(form, down_name, false);
  placeIn(*down, *up, *field, 0, 2);
  addArrow(*up, *field, 1, *range);
  addArrow(*down, *field, -1, *range);
  // Here the range is passed by address, unlike the copy in addArrow, so it must live as long as
  // the field; the callers give MEMORY_RANGE and EMS_RANGE. The cast only satisfies XtPointer, and
  // clampNumberField does not write through it.
  XtAddCallback(*field, XmNlosingFocusCallback, clampNumberField, const_cast<NumberRange *>(range));
  watchEdits(*field);
  return *down;
}

// Serves both files. The prefix starts most widget names, so "auto" gives autoSystemButton and
// autoOtherText, while the browse button and the menu bar have fixed names picked by comparing the
// prefix with "auto". The entries must come in the order system, personal, other.
void buildStartupFile(Widget panel, StartupFileControls *f, const char *prefix, const char *frame_name,
                      const char *heading, Widget above, Widget left, const char *cascade_name,
                      const char *mnemonic, const char *entries[3], XtCallbackProc browse,
                      const EditMenu *menu) {
  std::string p = prefix;
  f->frame = makeFrame(panel, frame_name);
  placeIn(f->frame, above, left, 5, 5);
  f->heading = frameHeading(f->frame, (p + "LabelG").c_str(), heading);
  f->form = frameForm(f->frame, (p + "Form").c_str());
  f->system = makeToggle(f->form, (p + "SystemButton").c_str(), guiText.GUI_RUN_SYS_LABEL);
  placeIn(f->system, nullptr, nullptr, 0, 0);
  f->personal = makeToggle(f->form, (p + "PersonalButton").c_str(), guiText.GUI_PERSONAL_LABEL);
  placeIn(f->personal, f->system, nullptr, 0, 0);
  f->other = makeToggle(f->form, (p + "OtherButton").c_str(), guiText.GUI_OTHER_LABEL);
  placeIn(f->other, f->personal, nullptr, 0, 0);
  f->otherText = makeTextField(f->form, (p + "OtherText").c_str(), 8);
  placeIn(f->otherText, f->personal, f->other, 0, 5);
  stretchRight(f->otherText, 0);
  f->browse = makeButton(f->form, p == "auto" ? "autoBrowse" : "configBrowse", "Select File...");
  placeIn(f->browse, f->otherText, nullptr, 5, 0);
  XtAddCallback(f->browse, XmNactivateCallback, browse, nullptr);
  // The three toggles are not in a radio box: each is set on its own, and fillStartupFile can load
  // more than one as on.
  for (Widget w : {f->system, f->personal, f->other}) XtAddCallback(w, XmNvalueChangedCallback, changedCallback,
                                                                   nullptr);
  watchEdits(f->otherText);

  // The Edit Files menu: its entries open the startup file editor.
  f->menuBar = XmCreateMenuBar(f->form, const_cast<char *>(p == "auto" ? "autoMenu" : "configMenu"), nullptr, 0);
  placeIn(f->menuBar, f->browse, nullptr, 5, 0);
  XtVaSetValues(f->menuBar, XmNmarginHeight, 0, XmNmarginWidth, 0, nullptr);
  f->pane = XmCreatePulldownMenu(f->menuBar, const_cast<char *>((p + "MenuPane").c_str()), nullptr, 0);
  XmString s = makeXmString(guiText.GUI_EDIT_LABEL);
  f->cascade = XtVaCreateManagedWidget(cascade_name, xmCascadeButtonWidgetClass, f->menuBar, XmNlabelString, s,
                                       XmNsubMenuId, f->pane, XmNmnemonic, XStringToKeysym(mnemonic), nullptr);
  XmStringFree(s);
  // Addresses of the record's fields, so that the loop stores each new entry where editEntryChosen
  // later compares it with its caller. The order has to match names and entries.
  Widget *items[] = {&f->systemEntry, &f->personalEntry, &f->otherEntry};
  const char *names[] = {"SystemMenuButton", "PersonalMenuButton", "OtherMenuButton"};
  for (int i = 0; i < 3; ++i) {
    *items[i] = makeMenuEntry(f->pane, (p + names[i]).c_str(), entries[i]);
    XtAddCallback(*items[i], XmNactivateCallback, editEntryChosen, const_cast<EditMenu *>(menu));
  }
  XtAddCallback(f->cascade, XmNcascadingCallback, editMenuOpening, const_cast<EditMenu *>(menu));
  XtManageChild(f->menuBar);
}

}  // namespace

// Frames are made in the order in which they lean on each other, since an attachment needs an
// existing widget: Windows type on the left, memory to its right, the two startup files below
// them, and the command under AUTOEXEC.BAT.
void buildOptionsPanel(MaindialogContext *w) {
  w->optionsForm = makePanelForm(w, "optionsForm", true);
  Widget panel = w->optionsForm;

  w->winSelectionFrame = makeFrame(panel, "winSelectionFrame");
  placeIn(w->winSelectionFrame, nullptr, nullptr, 5, 5);
  XtVaSetValues(w->winSelectionFrame, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition, 50, nullptr);
  w->winSelectionLabelG = frameHeading(w->winSelectionFrame, "winSelectionLabelG", guiText.GUI_WINDOWS_SELECT_LABEL);
  w->winSelectionForm = frameForm(w->winSelectionFrame, "winSelectionForm");
  w->winSelectionRC = makeRowColumn(w->winSelectionForm, "winSelectionRC", XmVERTICAL, true);
  placeIn(w->winSelectionRC, nullptr, nullptr, 0, 0);
  w->win95Button = makeToggle(w->winSelectionRC, "win95Button", "Windows 95/98", true);
  w->win31Button = makeToggle(w->winSelectionRC, "win31Button", "Windows 3.1", true);
  w->enhModeButton = makeToggle(w->winSelectionForm, "enhModeButton", guiText.GUI_ENH_MODE_LABEL);
  placeIn(w->enhModeButton, w->winSelectionRC, nullptr, 0, 20);
  w->pagingButton = makeToggle(w->winSelectionForm, "pagingButton", guiText.GUI_PAGING_LABEL);
  placeIn(w->pagingButton, w->enhModeButton, nullptr, 0, 20);
  // Choosing between the two Windows types changes the state of this toggle either way, so the
  // rules hang on it alone and the Windows 95/98 toggle merely marks an edit.
  XtAddCallback(w->win31Button, XmNvalueChangedCallback, windowsTypeChanged, nullptr);
  XtAddCallback(w->win95Button, XmNvalueChangedCallback, changedCallback, nullptr);
  XtAddCallback(w->enhModeButton, XmNvalueChangedCallback, windowsTypeChanged, nullptr);
  XtAddCallback(w->pagingButton, XmNvalueChangedCallback, changedCallback, nullptr);

  w->frame1 = makeFrame(panel, "frame1");
  placeIn(w->frame1, nullptr, w->winSelectionFrame, 5, 5);
  stretchRight(w->frame1, 5);
  // Ties the bottom edge to that of the Windows type frame, so that the two frames side by side
  // end at the same height.
  XtVaSetValues(w->frame1, XmNbottomAttachment, XmATTACH_OPPOSITE_WIDGET, XmNbottomWidget, w->winSelectionFrame,
                nullptr);
  w->memoryLabelG = frameHeading(w->frame1, "memoryLabelG", guiText.GUI_MEMORY_LABEL);
  w->memoryForm = frameForm(w->frame1, "memoryForm");
  numberRow(w->memoryForm, nullptr, &w->standardLabelG, "standardLabelG", guiText.GUI_STANDARD_LABEL,
            &w->standardMemTextF, "standardMemTextF", &w->arrowButton3, "arrowButton3", &w->arrowButton5,
            "arrowButton5", &MEMORY_RANGE);
  numberRow(w->memoryForm, w->arrowButton5, &w->EMSLabelGadget, "EMSLabelGadget", guiText.GUI_EMS_LABEL,
            &w->EMSMemTextF, "EMSMemTextF", &w->EMSIncArrow, "EMSIncArrow", &w->EMSDecArrow, "EMSDecArrow",
            &EMS_RANGE);

  const char *auto_entries[] = {guiText.GUI_SYS_AUTO_LABEL, guiText.GUI_PERSONAL_AUTO_LABEL,
                                guiText.GUI_OTHER_AUTO_LABEL};
  buildStartupFile(panel, &w->autoexec, "auto", "autoexecFrame", guiText.GUI_AUTOEXEC_LABEL, w->winSelectionFrame,
                   nullptr, "menuBar_top_b1", guiText.GUI_AUTOEXEC_MNEMONIC, auto_entries, browseAutoexec,
                   &kAutoexecMenu);
  XtVaSetValues(w->autoexec.frame, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition, 50, nullptr);
  const char *config_entries[] = {guiText.GUI_SYS_CONFIG_LABEL, guiText.GUI_PERSONAL_CONFIG_LABEL,
                                  guiText.GUI_OTHER_CONFIG_LABEL};
  buildStartupFile(panel, &w->configsys, "config", "configsysFrame", "CONFIG.SYS", w->winSelectionFrame,
                   w->autoexec.frame, "menuBar_top_b2", guiText.GUI_CONFIG_MNEMONIC, config_entries,
                   browseConfigsys, &kConfigMenu);
  stretchRight(w->configsys.frame, 5);

  w->frame9 = makeFrame(panel, "frame9");
  placeIn(w->frame9, w->autoexec.frame, nullptr, 5, 5);
  stretchRight(w->frame9, 5);
  w->commandLabelG = frameHeading(w->frame9, "commandLabelG", guiText.GUI_COMMAND_LABEL);
  w->commandText = makeTextField(w->frame9, "commandText", 40);
  // The frame holds a heading as well, so the field is named as its work area; it sits directly in
  // the frame without a form between.
  XtVaSetValues(w->commandText, XmNchildType, XmFRAME_WORKAREA_CHILD, nullptr);
  watchEdits(w->commandText);
  addHelpTopic(w->commandText, kCommandHelp);
}
