// The Devices panel: the COM and printer ports, the printer time-outs and the
// custom devices with their conflict status.
#include <Xm/Form.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <cstdint>
#include <string>

#include "base/field_limits.h"
#include "base/gui_text.h"
#include "maindialog.h"
#include "panels.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/widget_helpers.h"
#include "session_dialogs.h"
#include "window_parts.h"

namespace {

// The click brings only the button, so the window's context is looked up from it through
// WindowScope. Without a context nothing opens. The viewer works on devicesList, the row column
// that buildDevicesPanel creates.
void openDetailViewer(Widget button, XtPointer, XtPointer) {
  WindowScope scope(button);
  MaindialogContext *w = scope.window();
  if (w) showDetaildialog(w->maindialog, w->devicesList);
}

// Help topics of single controls that the help table does not hold.
constexpr int kLpt1NoneHelp = 101, kLpt2DownHelp = 102, kLpt2MenuHelp = 103, kLpt2UpHelp = 104,
              kLpt3MenuHelp = 105, kLpt3TextHelp = 106;
// Change for one arrow click: the up arrow passes 5, the down arrow -5, and TIMEOUT_RANGE goes
// along as the limits.
constexpr int kTimeoutStep = 5;
constexpr char kInitialTimeout[] = "15";

// Motif calls this before an edit takes effect, so digitsVerify gets the pending change in the
// callback structure, not the finished text.
void timeoutVerify(Widget field, XtPointer, XtPointer call_data) {
  digitsVerify(field, static_cast<XmTextVerifyCallbackStruct *>(call_data), TIMEOUT_RANGE.min, TIMEOUT_RANGE.max);
}

// One callback serves the arrows of the printer ports: the field to change comes from the arrow's
// userData, the signed step from the client data. An arrow without userData would hand stepValue a
// null field.
void timeoutStep(Widget arrow, XtPointer data, XtPointer) {
  WindowScope scope(arrow);
  Widget field = nullptr;
  XtVaGetValues(arrow, XmNuserData, &field, nullptr);
  stepValue(field, static_cast<int>(reinterpret_cast<intptr_t>(data)), TIMEOUT_RANGE.min, TIMEOUT_RANGE.max);
}

// The other widget names derive from name: "LPT2Menu" gives the pane "LPT2MenuPane" and the first
// entry "LPT2Button1", because the entry keeps just the first four characters.
TokenMenu tokenMenu(Widget form, const char *name, const char *label, intptr_t user_data) {
  TokenMenu m{};
  std::string n = name;
  m.menu = makeOptionMenu(form, name, label, (n + "Pane").c_str(), &m.pane);
  XtVaSetValues(m.menu, XmNuserData, reinterpret_cast<XtPointer>(user_data), nullptr);
  m.first = makeMenuEntry(m.pane, (n.substr(0, 4) + "Button1").c_str(), guiText.GUI_NONE_LABEL);
  return m;
}

// Builds one row in LPTform, left to right: menu, time-out field, up arrow, down arrow, with above
// as the upper neighbour. i indexes the name tables and w->lpt, so it must be 0 to 2.
void printerPort(MaindialogContext *w, int i, Widget above) {
  static const char *menus[] = {"LPT1Menu", "LPT2Menu", "LPT3Menu"};
  static const char *texts[] = {"LPT1Text", "LPT2Text", "LPT3Text"};
  static const char *ups[] = {"arrowButton", "LPT2upArrow", "LPT3upArrow"};
  static const char *downs[] = {"arrowButton2", "arrowButton4", "arrowButton6"};
  const char *labels[] = {guiText.GUI_LPT1_LABEL, guiText.GUI_LPT2_LABEL, guiText.GUI_LPT3_LABEL};
  PrinterPort &port = w->lpt[i];
  port.menu = tokenMenu(w->LPTform, menus[i], labels[i], 0);
  placeIn(port.menu.menu, above, nullptr, 0, 0);
  port.text = makeTextField(w->LPTform, texts[i], 4);
  // The starting value goes in before the two callbacks are added, so it passes neither
  // timeoutVerify nor changedCallback.
  XtVaSetValues(port.text, XmNmaxLength, TIMEOUT_FIELD_MAX_LENGTH, XmNvalue, kInitialTimeout, nullptr);
  placeIn(port.text, above, port.menu.menu, 2, 5);
  XtAddCallback(port.text, XmNmodifyVerifyCallback, timeoutVerify, nullptr);
  XtAddCallback(port.text, XmNvalueChangedCallback, changedCallback, nullptr);
  port.up = makeArrow(w->LPTform, ups[i], true);
  port.down = makeArrow(w->LPTform, downs[i], false);
  placeIn(port.up, above, port.text, 4, 2);
  placeIn(port.down, above, port.up, 4, 0);
  for (Widget arrow : {port.up, port.down}) XtVaSetValues(arrow, XmNuserData, port.text, nullptr);
  XtAddCallback(port.up, XmNactivateCallback, timeoutStep, reinterpret_cast<XtPointer>(intptr_t{kTimeoutStep}));
  XtAddCallback(port.down, XmNactivateCallback, timeoutStep, reinterpret_cast<XtPointer>(intptr_t{-kTimeoutStep}));
}

}  // namespace

// Widgets are created in the order in which they are attached to each other, since a form
// attachment needs an existing sibling. The ports make the left column, the custom devices the
// column to the right of LPTframe.
void buildDevicesPanel(MaindialogContext *w) {
  w->devicesForm = makePanelForm(w, "devicesForm", true);
  Widget panel = w->devicesForm;

  w->COMframe = makeFrame(panel, "COMframe");
  placeIn(w->COMframe, nullptr, nullptr, 5, 5);
  w->COMlabelG = frameHeading(w->COMframe, "COMlabelG", guiText.GUI_COM_PORTS_LABEL);
  w->COMform = frameForm(w->COMframe, "COMform");
  w->com[0] = tokenMenu(w->COMform, "COM1Menu", guiText.GUI_COM1_LABEL, 1);
  placeIn(w->com[0].menu, nullptr, nullptr, 0, 0);
  w->com[1] = tokenMenu(w->COMform, "COM2Menu", guiText.GUI_COM2_LABEL, 2);
  placeIn(w->com[1].menu, w->com[0].menu, nullptr, 0, 0);

  w->LPTframe = makeFrame(panel, "LPTframe");
  placeIn(w->LPTframe, w->COMframe, nullptr, 5, 5);
  w->LPTlabelG = frameHeading(w->LPTframe, "LPTlabelG", guiText.GUI_LPT_PORTS_LABEL);
  w->LPTform = frameForm(w->LPTframe, "LPTform");
  w->timeoutLabelG = makeLabel(w->LPTform, "timeoutLabelG", guiText.GUI_TIMEOUT_LABEL);
  Widget above = w->timeoutLabelG;
  // Each row hangs under the menu of the row before it; the first one hangs under the time-out
  // heading.
  for (int i = 0; i < 3; ++i) {
    printerPort(w, i, above);
    above = w->lpt[i].menu.menu;
  }
  // Left for last because the heading takes its left position from the LPT1 menu, while that menu
  // takes its top from the heading. Each direction holds one of the two references, so they form
  // no loop.
  placeIn(w->timeoutLabelG, nullptr, w->lpt[0].menu.menu, 0, 5);
  // Lines up the right edges of both frames, which is possible only once LPTframe exists.
  XtVaSetValues(w->COMframe, XmNrightAttachment, XmATTACH_OPPOSITE_WIDGET, XmNrightWidget, w->LPTframe, nullptr);
  addHelpTopic(w->lpt[0].menu.first, kLpt1NoneHelp);
  addHelpTopic(w->lpt[1].down, kLpt2DownHelp);
  addHelpTopic(w->lpt[1].menu.menu, kLpt2MenuHelp);
  addHelpTopic(w->lpt[1].up, kLpt2UpHelp);
  addHelpTopic(w->lpt[2].menu.menu, kLpt3MenuHelp);
  addHelpTopic(w->lpt[2].text, kLpt3TextHelp);

  w->devicesLabelG = makeLabel(panel, "devicesLabelG", guiText.GUI_DEVICES_LABEL);
  XtVaSetValues(w->devicesLabelG, XmNfontList, getFontList(orlamo.boldLabelFont), nullptr);
  placeIn(w->devicesLabelG, nullptr, w->LPTframe, 5, 10);
  w->devicesScrolledWindow = XtVaCreateManagedWidget(
      "devicesScrolledWindow", xmScrolledWindowWidgetClass, panel, XmNscrollingPolicy, XmAUTOMATIC, XmNwidth, 230, XmNheight, 150,
      nullptr);
  placeIn(w->devicesScrolledWindow, w->devicesLabelG, w->LPTframe, 2, 10);
  stretchRight(w->devicesScrolledWindow, 5);
  w->devicesList = makeRowColumn(w->devicesScrolledWindow, "devicesList", XmVERTICAL);
  w->devicesDetailButton = makeButton(panel, "devicesDetailButton", " Detail... ");
  placeIn(w->devicesDetailButton, w->devicesScrolledWindow, w->LPTframe, 5, 10);
  XtAddCallback(w->devicesDetailButton, XmNactivateCallback, openDetailViewer, nullptr);
  w->devicesStatusLabel = makeLabel(panel, "devicesStatusLabel", guiText.GUI_DEVICES_STATUS_MSG);
  placeIn(w->devicesStatusLabel, w->devicesDetailButton, w->LPTframe, 5, 10);
}
