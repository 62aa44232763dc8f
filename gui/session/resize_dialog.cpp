// The window-size dialog "resize": a window that looks like the session's,
// resized by the user to the wanted Windows 3.1 window size.
#include <Xm/CascadeB.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/RowColumn.h>

#include <string>

#include "base/gui_text.h"
#include "binding.h"
#include "maindialog.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/widget_helpers.h"
#include "session_dialogs.h"
#include "window_parts.h"

namespace {

// One dialog serves the whole process: showResize builds it at the first call, and OK and Cancel
// only unmanage it, so the widgets are used again.
struct ResizeDialog {
  Widget shell, resize, menuBar1, frame10, statusLabel, windowsArea, windowsAreaForm, resizeMsg, rowColumn4,
      labelHeight, labelWidth, heightValue, widthValue, resizeOK, resizeCancel;
  Widget parent;
  bool sized;  // the buttons were given equal widths
};
ResizeDialog dialog = {};

// As the dialog's help callback it ends the search for help there; without one, Motif would go on
// to the parents and run the first help callback it found.
void doNothing(Widget, XtPointer, XtPointer) {}

// A cascade of the imitated menu bar with one entry that does nothing.
Widget dummyCascade(const char *name, const char *label, const char *pane_name, const char *entry) {
  Widget pane = XmCreatePulldownMenu(dialog.menuBar1, const_cast<char *>(pane_name), nullptr, 0);
  makeMenuEntry(pane, "dummyEntry", entry);
  XmString s = makeXmString(label);
  Widget cascade = XtVaCreateManagedWidget(name, xmCascadeButtonWidgetClass, dialog.menuBar1, XmNlabelString, s,
                                           XmNsubMenuId, pane, nullptr);
  XmStringFree(s);
  return cascade;
}

// Runs when the drawing area changes size and is also called directly by showResize. The area does
// not lay out its children, so the form inside is given the new size by hand.
void areaResized(Widget area, XtPointer, XtPointer) {
  Dimension width = 0, height = 0;
  XtVaGetValues(area, XmNwidth, &width, XmNheight, &height, nullptr);
  setLabelText(dialog.widthValue, std::to_string(width).c_str());
  setLabelText(dialog.heightValue, std::to_string(height).c_str());
  XtVaSetValues(dialog.windowsAreaForm, XmNwidth, width, XmNheight, height, nullptr);
}

void resizeOk(Widget, XtPointer, XtPointer) {
  Dimension width = 0, height = 0;
  // The size is taken from the drawing area alone, without the imitated menu bar and status line,
  // so it is the size of the session's picture that gets stored.
  XtVaGetValues(dialog.windowsArea, XmNwidth, &width, XmNheight, &height, nullptr);
  {
    // The record is looked up through the widget given to showResize and not through the button.
    // If that widget has no record, nothing is stored, but the dialog still closes. The block ends
    // the scope before the dialog is unmanaged.
    WindowScope scope(dialog.parent);
    if (scope.window()) storeCustomSize(width, height);
  }
  XtUnmanageChild(dialog.resize);
}

// Nothing needs to be put back, because the next showResize sets the area's size again.
void resizeCancel(Widget, XtPointer, XtPointer) { XtUnmanageChild(dialog.resize); }

Widget whiteLabel(Widget parent, const char *name, const char *text, Pixel black, Pixel white) {
  Widget label = makeLabel(parent, name, text);
  XtVaSetValues(label, XmNbackground, black, XmNforeground, white, nullptr);
  return label;
}

// Runs once. The menu bar and the status frame are made before the drawing area, since the area is
// attached to both and takes up the room between them; dragging the window's border therefore
// resizes the area.
void build(Widget parent) {
  dialog.shell = makeDialogShell(parent, "resize");
  XtVaSetValues(dialog.shell, XmNx, 320, XmNy, 210, nullptr);
  XmString title = makeXmString(guiText.GUI_RESIZE_TITLE);
  // Created unmanaged, because managing the child of a dialog shell pops it up. XmNautoUnmanage is
  // off so that a button press does not close the dialog by itself; resizeOk and resizeCancel do
  // that.
  dialog.resize = XtVaCreateWidget("resize", xmFormWidgetClass, dialog.shell, XmNdialogTitle, title,
                                   XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, XmNautoUnmanage, False,
                                   XmNnoResize, False, XmNresizePolicy, XmRESIZE_ANY, nullptr);
  XmStringFree(title);
  XtAddCallback(dialog.resize, XmNhelpCallback, doNothing, nullptr);

  dialog.menuBar1 = XmCreateMenuBar(dialog.resize, const_cast<char *>("menuBar1"), nullptr, 0);
  XtVaSetValues(dialog.menuBar1, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                XmNrightAttachment, XmATTACH_FORM, nullptr);
  dummyCascade("menuBar_top_b3", fetchGuiText("VISPANE_FILE", "Window"), "menuBar_p3", "Dummy");
  dummyCascade("menuBar1_top_b2", fetchGuiText("VISPANE_OPTIONS", "Options"), "menuBar1_p2", "Dummy");
  Widget help = dummyCascade("dummyHelpWidget", "x", "menuBar1_p3", "dummy");
  // Motif sets the help cascade apart at the far end of the menu bar, which adds to the likeness
  // of a session window.
  XtVaSetValues(dialog.menuBar1, XmNmenuHelpWidget, help, nullptr);
  XtManageChild(dialog.menuBar1);

  dialog.frame10 = XtVaCreateManagedWidget("frame10", xmFrameWidgetClass, dialog.resize, XmNshadowType,
                                           XmSHADOW_ETCHED_OUT, XmNbottomAttachment, XmATTACH_FORM,
                                           XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                           nullptr);
  dialog.statusLabel = makeLabel(dialog.frame10, "statusLabel", guiText.GUI_STATUS_MSG);

  Pixel black = BlackPixelOfScreen(XtScreen(parent)), white = WhitePixelOfScreen(XtScreen(parent));
  dialog.windowsArea = XtVaCreateManagedWidget(
      "windowsArea", xmDrawingAreaWidgetClass, dialog.resize, XmNwidth, 640, XmNheight, 480, XmNbackground, black,
      XmNmarginWidth, 0, XmNmarginHeight, 0, XmNresizePolicy, XmRESIZE_NONE, XmNtopAttachment, XmATTACH_WIDGET,
      XmNtopWidget, dialog.menuBar1, XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, dialog.frame10,
      XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
  XtAddCallback(dialog.windowsArea, XmNresizeCallback, areaResized, nullptr);
  dialog.windowsAreaForm = XtVaCreateManagedWidget("windowsAreaForm", xmFormWidgetClass, dialog.windowsArea,
                                                   XmNbackground, black, XmNforeground, white, XmNwidth, 640,
                                                   XmNheight, 480, XmNresizePolicy, XmRESIZE_NONE, nullptr);
  dialog.resizeMsg = whiteLabel(dialog.windowsAreaForm, "resizeMsg", guiText.GUI_RESIZE_MESSAGE, black, white);
  placeIn(dialog.resizeMsg, nullptr, nullptr, 20, 20);
  // Vertical packing in two columns fills the first column before the second, so the order of
  // creation matters: the two labels come first and form the left column, then height and width
  // values form the right one in the same order.
  dialog.rowColumn4 = XtVaCreateManagedWidget("rowColumn4", xmRowColumnWidgetClass, dialog.windowsAreaForm,
                                              XmNnumColumns, 2, XmNpacking, XmPACK_COLUMN, XmNorientation,
                                              XmVERTICAL, XmNbackground, black, nullptr);
  placeIn(dialog.rowColumn4, dialog.resizeMsg, nullptr, 10, 20);
  dialog.labelHeight = whiteLabel(dialog.rowColumn4, "labelHeight", guiText.GUI_HEIGHT_LABEL, black, white);
  dialog.labelWidth = whiteLabel(dialog.rowColumn4, "labelWidth", guiText.GUI_WIDTH_LABEL, black, white);
  // The starting texts 480 and 640 match the area's first size; areaResized replaces them before
  // showResize returns.
  dialog.heightValue = whiteLabel(dialog.rowColumn4, "heightValue", "480", black, white);
  dialog.widthValue = whiteLabel(dialog.rowColumn4, "widthValue", "640", black, white);
  dialog.resizeOK = makeButton(dialog.windowsAreaForm, "resizeOK", guiText.GUI_OK);
  placeIn(dialog.resizeOK, dialog.rowColumn4, nullptr, 10, 20);
  dialog.resizeCancel = makeButton(dialog.windowsAreaForm, "resizeCancel", guiText.GUI_CANCEL);
  placeIn(dialog.resizeCancel, dialog.rowColumn4, dialog.resizeOK, 10, 10);
  XtAddCallback(dialog.resizeOK, XmNactivateCallback, resizeOk, nullptr);
  XtAddCallback(dialog.resizeCancel, XmNactivateCallback, resizeCancel, nullptr);
  XtVaSetValues(dialog.resize, XmNdefaultButton, dialog.resizeOK, XmNcancelButton, dialog.resizeCancel, nullptr);
}

}  // namespace

// Without a parent the top-level widget is the owner. The call returns while the dialog is open,
// so the chosen size arrives later through resizeOk and not through the returned widget.
Widget showResize(Widget parent, int width, int height) {
  Widget owner = parent ? parent : orlamo.topLevel;
  // The shell stays under the owner of the first call; a later call changes only dialog.parent,
  // the widget through which OK finds the window's record.
  if (!dialog.shell) build(owner);
  dialog.parent = owner;
  XtVaSetValues(dialog.windowsArea, XmNwidth, width, XmNheight, height, nullptr);
  XtManageChild(dialog.resize);
  if (!dialog.sized) {
    equalWidths(2, dialog.resizeOK, dialog.resizeCancel);
    dialog.sized = true;
  }
  // The resize callback does not run if the area already had the wanted size, so the numbers and
  // the inner form are brought up to date here. For a call with 800 and 600 the labels show the
  // size the area really got.
  areaResized(dialog.windowsArea, nullptr, nullptr);
  return dialog.resize;
}
