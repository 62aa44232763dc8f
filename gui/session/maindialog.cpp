// The window's frame: shell, session label, panel buttons, bottom row; the
// panel switch and the panel help; showMaindialog.
#include "maindialog.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/LabelG.h>
#include <Xm/SeparatoG.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/gui_text.h"
#include "binding.h"
#include "dialogs/standard_dialogs.h"
#include "panels.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/help.h"
#include "runtime/widget_helpers.h"
#include "window_parts.h"

namespace {

// Creates the window once, attaches its record to the widget tree and leads every callback back to
// that record. The pointer to the current record is shared by all the session code; WindowScope
// sets it for the length of a callback and then puts the old value back. showMaindialog allocates
// the record, builds the frame and the four panels, and lets openSelection decide whether the
// window appears. After that, the panel buttons swap the visible form, and the bottom buttons
// restore the loaded name before they act.
constexpr char kWindowTitle[] = "Personal Vexal Session Configuration";

// Help topics of the panels.
constexpr int kOptionsHelp = 2, kDrivesHelp = 3, kDevicesHelp = 4, kDisplayHelp = 5;

// Null until a window is first opened. Outside callbacks it stays on the window that
// showMaindialog opened last.
MaindialogContext *current = nullptr;
bool built = false;

// The name kept after loading, written back before an action runs.
void restoreName(MaindialogContext *w) {
  // Replaces whatever the label has become since loading, so the action below works under the name
  // the session was opened with.
  free(w->label);
  w->label = strdup(binding.loadedName.c_str());
}

void switchPanel(Widget button, XtPointer panel_data, XtPointer) {
  WindowScope scope(button);
  MaindialogContext *w = scope.window();
  Widget panel = static_cast<Widget>(panel_data);
  // Pressing the button of the visible panel must do nothing: the colours of that one button would
  // be swapped twice and the panel needlessly taken down.
  if (!w || panel == w->currentPanel) return;
  XtUnmanageChild(w->currentPanel);
  XtManageChild(panel);
  // The colours are swapped on the new button and on the previous one, so that the mark moves from
  // one to the other. This has to come before currentPanelButton is overwritten.
  swapColors(button);
  swapColors(w->currentPanelButton);
  w->currentPanel = panel;
  w->currentPanelButton = button;
  if (panel == w->drivesForm) drivesPanelShown(w);
}

void saveAction(Widget caller, XtPointer, XtPointer) {
  WindowScope scope(caller);
  if (!scope.window()) return;
  restoreName(scope.window());
  saveConfig(scope.window()->label);
}

void saveAsAction(Widget caller, XtPointer, XtPointer) {
  WindowScope scope(caller);
  if (!scope.window()) return;
  restoreName(scope.window());
  // The handler is set before the dialog opens, so that it is in place when the user confirms a
  // name.
  saveasSave = saveConfigAs;
  showSaveas(scope.window()->maindialog);
}

void startAction(Widget caller, XtPointer, XtPointer) {
  WindowScope scope(caller);
  if (!scope.window()) return;
  restoreName(scope.window());
  startSession();
}

void cancelAction(Widget caller, XtPointer, XtPointer) {
  WindowScope scope(caller);
  if (!scope.window()) return;
  restoreName(scope.window());
  cancelConfig();
}

Widget panelButton(MaindialogContext *w, const char *name, const char *text, Widget left) {
  Widget b = makeButton(w->form1, name, text);
  placeIn(b, nullptr, left, 0, 0);
  return b;
}

// Makes a button fixed to the bottom edge; the caller sets its horizontal place. Help is added to
// every one, so the help key works with the focus on any of them.
Widget bottomButton(MaindialogContext *w, const char *name, const char *text, XtCallbackProc action) {
  Widget b = makeButton(w->maindialog, name, text);
  XtVaSetValues(b, XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 5, nullptr);
  if (action) XtAddCallback(b, XmNactivateCallback, action, nullptr);
  XtAddCallback(b, XmNhelpCallback, panelHelp, nullptr);
  return b;
}

// Sets the left edge and not the middle of the button, in hundredths of the form's width: 50 makes
// the button begin at the centre.
void centreAt(Widget b, int position) {
  XtVaSetValues(b, XmNleftAttachment, XmATTACH_POSITION, XmNleftPosition, position, nullptr);
}

void build(MaindialogContext *w, Widget parent) {
  w->shell = makeDialogShell(parent, "maindialog");
  XmString title = makeXmString(kWindowTitle);
  // Created unmanaged, because managing the child of a dialog shell makes the window appear.
  // Automatic unmanaging is off, as Motif would otherwise close the dialog when one of its buttons
  // is pressed.
  w->maindialog = XtVaCreateWidget("maindialog", xmFormWidgetClass, w->shell, XmNdialogTitle, title,
                                   XmNautoUnmanage, False, XmNresizePolicy, XmRESIZE_GROW, XmNnoResize, False,
                                   nullptr);
  XmStringFree(title);
  setDialogFonts(w->maindialog);
  XtAddCallback(w->maindialog, XmNhelpCallback, panelHelp, nullptr);

  w->sessionLabel = makeLabel(w->maindialog, "sessionLabel", "Session Name");
  placeIn(w->sessionLabel, nullptr, nullptr, 10, 10);
  stretchRight(w->sessionLabel, 10);

  w->form1 = XtVaCreateManagedWidget("form1", xmFormWidgetClass, w->maindialog, nullptr);
  placeIn(w->form1, w->sessionLabel, nullptr, 10, 10);
  XtAddCallback(w->form1, XmNhelpCallback, panelHelp, nullptr);
  w->optionsButton = panelButton(w, "optionsButton", guiText.GUI_OPTIONS_BUTTON_LABEL, nullptr);
  w->drivesButton = panelButton(w, "drivesButton", "Drives & Filesystem", w->optionsButton);
  w->devicesButton = panelButton(w, "devicesButton", guiText.GUI_DEVICES_BUTTON_LABEL, w->drivesButton);
  w->displayButton = panelButton(w, "displayButton", "Display", w->devicesButton);

  w->separatorGadget2 = XtVaCreateManagedWidget("separatorGadget2", xmSeparatorGadgetClass, w->maindialog,
                                                nullptr);
  placeIn(w->separatorGadget2, w->form1, nullptr, 5, 0);
  stretchRight(w->separatorGadget2, 0);

  w->saveButton = bottomButton(w, "saveButton", guiText.GUI_SAVE_LABEL, saveAction);
  XtVaSetValues(w->saveButton, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10, nullptr);
  w->saveAsButton = bottomButton(w, "saveAsButton", guiText.GUI_SAVE_AS_LABEL, saveAsAction);
  centreAt(w->saveAsButton, 30);
  w->startButton = bottomButton(w, "startButton", guiText.GUI_START_LABEL, startAction);
  centreAt(w->startButton, 50);
  w->maindialogCancelButton = bottomButton(w, "maindialogCancelButton", guiText.GUI_CANCEL, cancelAction);
  centreAt(w->maindialogCancelButton, 71);
  w->maindialogHelpButton = bottomButton(w, "maindialogHelpButton", guiText.GUI_HELP, panelHelp);
  XtVaSetValues(w->maindialogHelpButton, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10, nullptr);
  // The Return key activates Save and the Escape key activates Cancel. Both buttons must exist by
  // now.
  XtVaSetValues(w->maindialog, XmNdefaultButton, w->saveButton, XmNcancelButton, w->maindialogCancelButton,
                nullptr);

  // Hangs on the top of the Save button, so it can only be made after the bottom row.
  w->separatorGadget3 = XtVaCreateManagedWidget(
      "separatorGadget3", xmSeparatorGadgetClass, w->maindialog, XmNleftAttachment, XmATTACH_FORM,
      XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, w->saveButton,
      XmNbottomOffset, 5, nullptr);

  buildOptionsPanel(w);
  buildDevicesPanel(w);
  buildDrivesPanel(w);
  buildDisplayPanel(w);
  // All four panels are stretched between the two separators and so share one area; switchPanel
  // shows another by unmanaging one form and managing the next.
  for (Widget panel : {w->optionsForm, w->devicesForm, w->drivesForm, w->displayForm}) {
    XtVaSetValues(panel, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, w->separatorGadget2, XmNbottomAttachment,
                  XmATTACH_WIDGET, XmNbottomWidget, w->separatorGadget3, XmNleftAttachment, XmATTACH_FORM,
                  XmNrightAttachment, XmATTACH_FORM, nullptr);
  }
  // The panel form travels as client data, which is why the buttons are connected only after the
  // panels are built.
  XtAddCallback(w->optionsButton, XmNactivateCallback, switchPanel, w->optionsForm);
  XtAddCallback(w->drivesButton, XmNactivateCallback, switchPanel, w->drivesForm);
  XtAddCallback(w->devicesButton, XmNactivateCallback, switchPanel, w->devicesForm);
  XtAddCallback(w->displayButton, XmNactivateCallback, switchPanel, w->displayForm);
}

}  // namespace

MaindialogContext *currentWindow() { return current; }

WindowScope::WindowScope(Widget caller) : saved_(current) {
  // A widget without an attached record leaves the current window as it was, so window() can
  // return the one from an outer scope, or null if there was none.
  if (auto *record = static_cast<MaindialogContext *>(getContext(caller))) current = record;
}

// Nested scopes unwind in reverse order, so a callback that sets off another gets its own window
// back afterwards.
WindowScope::~WindowScope() { current = saved_; }

MaindialogContext *WindowScope::window() const { return current; }

void panelHelp(Widget caller, XtPointer, XtPointer) {
  WindowScope scope(caller);
  MaindialogContext *w = scope.window();
  if (!w) return;
  // The Options topic also serves as the fallback when the current panel is none of the three
  // tested below.
  int topic = kOptionsHelp;
  if (w->currentPanel == w->drivesForm) topic = kDrivesHelp;
  if (w->currentPanel == w->devicesForm) topic = kDevicesHelp;
  if (w->currentPanel == w->displayForm) topic = kDisplayHelp;
  showHelp(topic, 0, 0, caller);
}

Widget makePanelForm(MaindialogContext *w, const char *name, bool help) {
  Widget panel = XtVaCreateManagedWidget(name, xmFormWidgetClass, w->maindialog, XmNmarginWidth, 5, XmNmarginHeight,
                                         5, nullptr);
  if (help) XtAddCallback(panel, XmNhelpCallback, panelHelp, nullptr);
  return panel;
}

void changedCallback(Widget caller, XtPointer, XtPointer) {
  WindowScope scope(caller);
  if (scope.window()) markChanged();
}

void addHelpTopic(Widget w, int topic) {
  // The number itself is stored in the pointer, widened first to pointer size; there is no memory
  // behind it to free.
  XtAddCallback(w, XmNhelpCallback, helpCallback, reinterpret_cast<XtPointer>(intptr_t{topic}));
}

// Returns the dialog form if the window came up, otherwise null.
Widget showMaindialog(Widget parent, const char *label) {
  auto *w = static_cast<MaindialogContext *>(allocContext(sizeof(MaindialogContext), 0));
  if (!w) return nullptr;
  MaindialogContext *saved = current;
  // Set before building and loading, because functions such as fillDriveList take their window
  // from currentWindow.
  current = w;
  w->parent = parent;
  w->label = strdup(label ? label : "");
  if (parent && !built) {
    build(w, parent);
    built = true;
    // Done once the tree is complete, so that the widgets of all four panels lead getContext to
    // this record. The destroy callback then gives the record up together with the shell.
    attachContextToTree(w->shell, w);
    XtAddCallback(w->shell, XmNdestroyCallback, freeContextLater, w);
    equalWidths(3, w->addButton, w->delButton, w->propertiesButton);
  }
  openSelection(parent, w);
  Widget shown = nullptr;
  // openSelection reports nothing, so success is judged by whether the dialog is managed. The
  // shell is tested first because without a parent nothing was built.
  if (w->shell && XtIsManaged(w->maindialog)) {
    shown = w->maindialog;
    // Remembers the name as it stands after loading; restoreName copies it back before each
    // bottom-row action.
    binding.loadedName = w->label;
    Dimension width = 0, height = 0;
    XtVaGetValues(w->shell, XmNwidth, &width, XmNheight, &height, nullptr);
    // The size at opening becomes the smallest size, so the user can enlarge the window but not
    // shrink it until widgets are cut off.
    XtVaSetValues(w->shell, XmNminWidth, width, XmNminHeight, height, nullptr);
  } else {
    // A window that did not open must not stay current; on success the new record is kept.
    current = saved;
    if (!parent) {  // nothing of the window was built: the record is attached to no widget
      free(w->label);
      free(w);
    }
  }
  return shown;
}
