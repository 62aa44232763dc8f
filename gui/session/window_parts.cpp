/*
 * Creates Motif widgets with the settings the window and its dialogs share, and attaches them
 * inside forms. The builders return widgets that are already managed, so a caller only has to
 * position them. Those that take a text turn it into an XmString for the creation call and free it
 * afterwards, as Motif keeps its own copy. In a form, a widget is created first and then placed
 * with placeIn, and with stretchRight if it should fill the width. An option menu is made before
 * its entries, which go into the pulldown it hands back.
 */
#include "window_parts.h"

#include <Xm/ArrowB.h>
#include <Xm/CascadeB.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/LabelG.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"

Widget makeFrame(Widget parent, const char *name) {
  return XtVaCreateManagedWidget(name, xmFrameWidgetClass, parent, XmNshadowType, XmSHADOW_ETCHED_IN, nullptr);
}

Widget frameHeading(Widget frame, const char *name, const char *text) {
  XmString s = makeXmString(text);
  Widget w = XtVaCreateManagedWidget(name, xmLabelGadgetClass, frame, XmNlabelString, s, XmNfontList,
                                     getFontList(orlamo.boldLabelFont), XmNchildType, XmFRAME_TITLE_CHILD,
                                     XmNchildVerticalAlignment, XmALIGNMENT_CENTER, nullptr);
  XmStringFree(s);
  return w;
}

Widget frameForm(Widget frame, const char *name) {
  // A frame shows a single work area, so further contents belong inside this form and not directly
  // in the frame.
  return XtVaCreateManagedWidget(name, xmFormWidgetClass, frame, XmNchildType, XmFRAME_WORKAREA_CHILD,
                                 XmNmarginWidth, 5, XmNmarginHeight, 5, nullptr);
}

Widget makeLabel(Widget parent, const char *name, const char *text) {
  XmString s = makeXmString(text);
  Widget w = XtVaCreateManagedWidget(name, xmLabelGadgetClass, parent, XmNlabelString, s, XmNalignment,
                                     XmALIGNMENT_BEGINNING, nullptr);
  XmStringFree(s);
  return w;
}

Widget makeButton(Widget parent, const char *name, const char *text) {
  XmString s = makeXmString(text);
  Widget w = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, XmNlabelString, s, nullptr);
  XmStringFree(s);
  return w;
}

Widget makeToggle(Widget parent, const char *name, const char *text, bool radio) {
  XmString s = makeXmString(text);
  Widget w = XtVaCreateManagedWidget(name, xmToggleButtonWidgetClass, parent, XmNlabelString, s,
                                     XmNhighlightThickness, 0, XmNindicatorType,
                                     radio ? XmONE_OF_MANY : XmN_OF_MANY, nullptr);
  XmStringFree(s);
  return w;
}

Widget makeTextField(Widget parent, const char *name, int columns) {
  return XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, parent, XmNcolumns, columns, nullptr);
}

Widget makeArrow(Widget parent, const char *name, bool up) {
  return XtVaCreateManagedWidget(name, xmArrowButtonWidgetClass, parent, XmNarrowDirection,
                                 up ? XmARROW_UP : XmARROW_DOWN, XmNwidth, 20, XmNheight, 20, nullptr);
}

Widget makeRowColumn(Widget parent, const char *name, unsigned char orientation, bool radio) {
  return XtVaCreateManagedWidget(name, xmRowColumnWidgetClass, parent, XmNorientation, orientation,
                                 XmNradioBehavior, radio ? True : False, XmNradioAlwaysOne, radio ? True : False,
                                 XmNpacking, XmPACK_TIGHT, nullptr);
}

Widget makeOptionMenu(Widget parent, const char *name, const char *label, const char *pane_name, Widget *pane) {
  *pane = XmCreatePulldownMenu(parent, const_cast<char *>(pane_name), nullptr, 0);
  // The pulldown has to exist by now because the option menu refers to it through XmNsubMenuId. It
  // is left unmanaged, since Motif shows it when the menu is opened; only the option menu is
  // managed below.
  XmString s = makeXmString(label);
  Arg args[2];
  XtSetArg(args[0], XmNlabelString, s);
  XtSetArg(args[1], XmNsubMenuId, *pane);
  Widget menu = XmCreateOptionMenu(parent, const_cast<char *>(name), args, 2);
  XmStringFree(s);
  XtManageChild(menu);
  return menu;
}

Widget makeMenuEntry(Widget pane, const char *name, const char *label) { return makeButton(pane, name, label); }

// A null neighbour switches that side to the form's own edge, and the offset then counts from
// there. With a widget above, no left neighbour and offsets 5 and 0, the child sits 5 units below
// that widget, flush with the form's left side. Neighbours must be children of the same form.
void placeIn(Widget w, Widget above, Widget left, int top_offset, int left_offset) {
  XtVaSetValues(w, XmNtopAttachment, above ? XmATTACH_WIDGET : XmATTACH_FORM, XmNtopWidget, above,
                XmNtopOffset, top_offset, XmNleftAttachment, left ? XmATTACH_WIDGET : XmATTACH_FORM,
                XmNleftWidget, left, XmNleftOffset, left_offset, nullptr);
}

void stretchRight(Widget w, int offset) {
  // Together with the left attachment from placeIn, this makes the width follow the form's.
  XtVaSetValues(w, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, offset, nullptr);
}
