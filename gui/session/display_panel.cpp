// The Display panel: DOS font, scaling and display type, the colour map, the
// Windows 3.1 window size, the zoom and freeze options and the special keys.
#include <Xm/Form.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/ToggleB.h>

#include <cstdint>
#include <initializer_list>

#include "base/field_limits.h"
#include "base/gui_text.h"
#include "binding.h"
#include "maindialog.h"
#include "panels.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/widget_helpers.h"
#include "session_dialogs.h"
#include "window_parts.h"

namespace {

// Builds the panel's widgets inside one form and keeps each widget in the window's record, where
// the callbacks and getConfig find it again. The frames are attached to one another, so every
// builder relies on frames made by an earlier one. The callbacks look up the record through
// WindowScope and then change sensitivity, open a smaller dialog or mark the configuration as
// changed. None of them writes a setting: the widgets hold the user's choices until getConfig
// reads them.
constexpr char kShowMenuTitle[] = "Show Menu Key Properties";
constexpr char kShowMenuText[] =
    "View or change the Show Menu Key setting.\nOne key can be selected along with optional\ncontrol, alt or shift";
constexpr char kUnzoomTitle[] = "Unzoom Key Properties";
constexpr char kUnzoomText[] =
    "View or change the Unzoom Key setting.\nOne key can be selected along with optional\ncontrol, alt or shift";

// The allocation level matters only for the shared colormap, so colormapArmed passes true when the
// shared toggle is pressed and false for the private one. The level that was set stays set while
// the three are greyed out.
void setLevelsSensitive(MaindialogContext *w, bool sensitive) {
  for (Widget level : {w->colorHighButton, w->colorMediumButton, w->colorLowButton})
    XtSetSensitive(level, sensitive);
}

// The colour-map pair: pressing one member unsets the other; releasing it
// sets it again, so that the pair always has exactly one member set.
void colormapArmed(Widget toggle, XtPointer, XtPointer) {
  // Makes the record attached to the toggle's widget tree current until the function returns. The
  // callbacks carry no client data, so this is how they learn which window they belong to.
  WindowScope scope(toggle);
  MaindialogContext *w = scope.window();
  if (!w) return;
  bool shared = toggle == w->sharedColorButton;
  // The last False keeps the partner's value-changed callback from running, so one click marks the
  // change once, through the toggle that was pressed.
  XmToggleButtonSetState(shared ? w->privateColorButton : w->sharedColorButton, False, False);
  setLevelsSensitive(w, shared);
}

// A click on a toggle that is already set turns it off, and this turns it back on. Without it, a
// second click on Use Shared Colormap would leave both members unset, as colormapArmed has already
// unset the partner.
void colormapDisarmed(Widget toggle, XtPointer, XtPointer) { XmToggleButtonSetState(toggle, True, False); }

void windowSizeChosen(Widget toggle, XtPointer, XtPointer call_data) {
  WindowScope scope(toggle);
  MaindialogContext *w = scope.window();
  // A toggle reports going off as well as going on. Acting only on the one going on lets the
  // scales follow the new choice and marks a switch between Automatic and Custom once.
  if (!w || !static_cast<XmToggleButtonCallbackStruct *>(call_data)->set) return;
  bool custom = toggle == w->windowSizeCustomButton;
  XtSetSensitive(w->widthScale, custom);
  XtSetSensitive(w->heightScale, custom);
  markChanged();
}

// Hands the resize dialog the numbers the scales hold at this moment, not those in the
// configuration. Insensitive scales can still be read, so this also works under Automatic; a scale
// that was never moved or loaded gives its range minimum.
void manualResize(Widget button, XtPointer, XtPointer) {
  WindowScope scope(button);
  MaindialogContext *w = scope.window();
  if (!w) return;
  int width = 0, height = 0;
  XmScaleGetValue(w->widthScale, &width);
  XmScaleGetValue(w->heightScale, &height);
  showResize(w->maindialog, width, height);
}

void specialKey(Widget button, XtPointer, XtPointer) {
  WindowScope scope(button);
  MaindialogContext *w = scope.window();
  if (!w) return;
  // One callback serves both buttons, and whatever is not the Show Menu button is taken as Unzoom.
  // A third button would need a test of its own here.
  if (button == w->showmenuButton) {
    showSpeckey(w->maindialog, kShowMenuTitle, kShowMenuText, nullptr, SPECKEY_SHOW_MENU);
  } else {
    showSpeckey(w->maindialog, kUnzoomTitle, kUnzoomText, nullptr, SPECKEY_UNZOOM);
  }
}

// Adds the change mark to an entry of an option menu. Activation is reported even when the user
// picks the entry already shown, so that also counts as a change.
Widget menuEntry(Widget pane, const char *name, const char *label) {
  Widget entry = makeMenuEntry(pane, name, label);
  XtAddCallback(entry, XmNactivateCallback, changedCallback, nullptr);
  return entry;
}

// Makes a horizontal scale below the given widget. It starts insensitive, and windowSizeChosen
// enables it when Custom is chosen.
Widget sizeScale(Widget form, const char *name, const char *title, NumberRange range, Widget above) {
  XmString s = makeXmString(title);
  // The value is given along with the limits because the default of 0 would fall outside a range
  // whose minimum is higher.
  Widget scale = XtVaCreateManagedWidget(name, xmScaleWidgetClass, form, XmNorientation, XmHORIZONTAL,
                                         XmNshowValue, True, XmNminimum, range.min, XmNmaximum, range.max, XmNvalue,
                                         range.min, XmNscaleMultiple, 1, XmNtitleString, s, XmNsensitive, False,
                                         nullptr);
  // The scale keeps its own copy of the title, so the string is released here.
  XmStringFree(s);
  placeIn(scale, above, nullptr, 2, 0);
  stretchRight(scale, 0);
  // This callback comes when the slider is let go. Dragging has a separate callback list that is
  // left empty, so a drag marks one change and not one for every step.
  XtAddCallback(scale, XmNvalueChangedCallback, changedCallback, nullptr);
  return scale;
}

void buildDosSize(MaindialogContext *w, Widget panel) {
  w->dosSizeFrame = makeFrame(panel, "dosSizeFrame");
  placeIn(w->dosSizeFrame, nullptr, nullptr, 5, 5);
  // A form counts positions out of 100 by default, so 50 ends the frame at the middle of the panel
  // and leaves the right half to the colormap frame.
  XtVaSetValues(w->dosSizeFrame, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition, 50, nullptr);
  w->dosSizeLabelG = frameHeading(w->dosSizeFrame, "dosSizeLabelG", guiText.GUI_DOS_SIZE_LABEL);
  w->dosSizeRC = makeRowColumn(w->dosSizeFrame, "dosSizeRC", XmVERTICAL);
  // A frame lays out its heading and its contents as different kinds of child; this marks the
  // row-column as the contents.
  XtVaSetValues(w->dosSizeRC, XmNchildType, XmFRAME_WORKAREA_CHILD, nullptr);
  // The call also stores the menu's pane through its last argument. The entries are children of
  // that pane, so they can only be made afterwards.
  w->dosFontMenu = makeOptionMenu(w->dosSizeRC, "dosFontMenu", guiText.GUI_DOS_FONT_LABEL, "dosFontPane",
                                  &w->dosFontPane);
  // getConfig compares the chosen entry with these widgets: Automatic is stored as 0, Small as 1
  // and anything else as 2. An added entry would be stored as 2 until readDisplay tells it apart.
  w->autoFontButton = menuEntry(w->dosFontPane, "autoFontButton", guiText.GUI_AUTOMATIC_LABEL);
  w->smallFontButton = menuEntry(w->dosFontPane, "smallFontButton", guiText.GUI_SMALL_LABEL);
  w->mediumFontButton = menuEntry(w->dosFontPane, "mediumFontButton", guiText.GUI_MEDIUM_LABEL);
  w->scaleMenu = makeOptionMenu(w->dosSizeRC, "scaleMenu", guiText.GUI_SCALE_DOS_LABEL, "scalePane", &w->scalePane);
  w->scaleAutoButton = menuEntry(w->scalePane, "scaleAutoButton", guiText.GUI_AUTOMATIC_LABEL);
  w->scaleX1Button = menuEntry(w->scalePane, "scaleX1Button", guiText.GUI_X1_LABEL);
  w->scaleX2Button = menuEntry(w->scalePane, "scaleX2Button", guiText.GUI_X2_LABEL);
  w->displayMenu = makeOptionMenu(w->dosSizeRC, "displayMenu", guiText.GUI_DISPLAY_TYPE_LABEL, "displayPane",
                                  &w->displayPane);
  // The first four entries are stored as 0 to 3 in this order, and VGA as 4 because it matches
  // none of them.
  w->displayAutoButton = menuEntry(w->displayPane, "displayAutoButton", guiText.GUI_AUTOMATIC_LABEL);
  w->displayMDAButton = menuEntry(w->displayPane, "displayMDAButton", guiText.GUI_MDA_LABEL);
  w->displayHercButton = menuEntry(w->displayPane, "displayHercButton", guiText.GUI_HERCULES_LABEL);
  w->displayCGAButton = menuEntry(w->displayPane, "displayCGAButton", guiText.GUI_CGA_LABEL);
  w->displayVGAButton = menuEntry(w->displayPane, "displayVGAButton", guiText.GUI_VGA_LABEL);
}

void buildColormap(MaindialogContext *w, Widget panel) {
  w->frame4 = makeFrame(panel, "frame4");
  placeIn(w->frame4, nullptr, w->dosSizeFrame, 5, 5);
  stretchRight(w->frame4, 5);
  w->colormapLabelG = frameHeading(w->frame4, "colormapLabelG", "Colormap");
  w->colormapForm = frameForm(w->frame4, "colormapForm");
  w->sharedColorButton = makeToggle(w->colormapForm, "sharedColorButton", "Use Shared Colormap", true);
  placeIn(w->sharedColorButton, nullptr, nullptr, 0, 0);
  w->frame11 = makeFrame(w->colormapForm, "frame11");
  // The level frame is indented by 20 under the shared toggle, with the private toggle below it,
  // to show that the levels belong to the shared choice.
  placeIn(w->frame11, w->sharedColorButton, nullptr, 2, 20);
  stretchRight(w->frame11, 0);
  w->levelLabelG = frameHeading(w->frame11, "levelLabelG", "256 Color Allocation Level");
  XtVaSetValues(w->levelLabelG, XmNfontList, getFontList(orlamo.labelFont), nullptr);
  w->colorLevel = makeRowColumn(w->frame11, "colorLevel", XmHORIZONTAL, true);
  XtVaSetValues(w->colorLevel, XmNchildType, XmFRAME_WORKAREA_CHILD, nullptr);
  w->colorHighButton = makeToggle(w->colorLevel, "colorHighButton", "High", true);
  w->colorMediumButton = makeToggle(w->colorLevel, "colorMediumButton", "Medium", true);
  w->colorLowButton = makeToggle(w->colorLevel, "colorLowButton", "Low", true);
  // The index in this array becomes the stored level: Low is 0, Medium 1 and High 2. It runs
  // opposite to the order on screen, and readDisplay copies it from the user data into maxcolors,
  // so reordering the array would change the meaning of saved configurations.
  const Widget levels[] = {w->colorLowButton, w->colorMediumButton, w->colorHighButton};
  for (intptr_t i = 0; i < 3; ++i) {
    XtVaSetValues(levels[i], XmNuserData, reinterpret_cast<XtPointer>(i), nullptr);
    XtAddCallback(levels[i], XmNvalueChangedCallback, changedCallback, nullptr);
  }
  w->privateColorButton = makeToggle(w->colormapForm, "privateColorButton", "Use Private Colormap", true);
  placeIn(w->privateColorButton, w->frame11, nullptr, 2, 0);
  // The level frame stands between these two toggles in a plain form, so the arm and disarm
  // callbacks make the choice exclusive. The value-changed callback only marks the change.
  for (Widget pair : {w->sharedColorButton, w->privateColorButton}) {
    XtAddCallback(pair, XmNarmCallback, colormapArmed, nullptr);
    XtAddCallback(pair, XmNdisarmCallback, colormapDisarmed, nullptr);
    XtAddCallback(pair, XmNvalueChangedCallback, changedCallback, nullptr);
  }
}

void buildWindowSize(MaindialogContext *w, Widget panel) {
  w->win31SizeFrame = makeFrame(panel, "win31SizeFrame");
  placeIn(w->win31SizeFrame, w->dosSizeFrame, nullptr, 5, 5);
  XtVaSetValues(w->win31SizeFrame, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition, 50, nullptr);
  w->win31SizeLabelG = frameHeading(w->win31SizeFrame, "win31SizeLabelG", guiText.GUI_WINDOWS_SIZE_LABEL);
  w->win31SizeForm = frameForm(w->win31SizeFrame, "win31SizeForm");
  w->rowColumn5 = makeRowColumn(w->win31SizeForm, "rowColumn5", XmHORIZONTAL, true);
  placeIn(w->rowColumn5, nullptr, nullptr, 0, 0);
  w->windowSizeAutoButton = makeToggle(w->rowColumn5, "windowSizeAutoButton", guiText.GUI_AUTOMATIC_LABEL, true);
  w->windowSizeCustomButton = makeToggle(w->rowColumn5, "windowSizeCustomButton", guiText.GUI_CUSTOM_LABEL, true);
  // windowSizeChosen marks the change itself, so changedCallback is not added to these toggles.
  for (Widget t : {w->windowSizeAutoButton, w->windowSizeCustomButton})
    XtAddCallback(t, XmNvalueChangedCallback, windowSizeChosen, nullptr);
  // The width scale has to exist first, because the height scale is attached below it.
  w->widthScale = sizeScale(w->win31SizeForm, "widthScale", guiText.GUI_WIDTH_LABEL, WINDOW_WIDTH_RANGE,
                            w->rowColumn5);
  w->heightScale = sizeScale(w->win31SizeForm, "heightScale", guiText.GUI_HEIGHT_LABEL, WINDOW_HEIGHT_RANGE,
                             w->widthScale);
  // windowSizeChosen does not touch this button, so it can be pressed under Automatic and Custom
  // alike.
  w->pushButton4 = makeButton(w->win31SizeForm, "pushButton4", guiText.GUI_RESIZE_LABEL);
  placeIn(w->pushButton4, w->heightScale, nullptr, 5, 0);
  XtAddCallback(w->pushButton4, XmNactivateCallback, manualResize, nullptr);
}

void buildOptions(MaindialogContext *w, Widget panel) {
  w->frame14 = makeFrame(panel, "frame14");
  // Needs both the colormap frame above it and the window size frame to its left.
  placeIn(w->frame14, w->frame4, w->win31SizeFrame, 5, 5);
  stretchRight(w->frame14, 5);
  w->optionsLabelG = frameHeading(w->frame14, "optionsLabelG", guiText.GUI_OPTIONS_LABEL);
  w->frame14RC = makeRowColumn(w->frame14, "frame14RC", XmVERTICAL);
  XtVaSetValues(w->frame14RC, XmNchildType, XmFRAME_WORKAREA_CHILD, nullptr);
  w->startzoomButton = makeToggle(w->frame14RC, "startzoomButton", "Start Zoomed");
  w->autozoomButton = makeToggle(w->frame14RC, "autozoomButton", guiText.GUI_AUTOZOOM_LABEL);
  w->autofreezeButton = makeToggle(w->frame14RC, "autofreezeButton", "Autofreeze");
  w->clipboardButton = makeToggle(w->frame14RC, "clipboardButton", guiText.GUI_CLIPBOARD_LABEL);
  for (Widget t : {w->startzoomButton, w->autozoomButton, w->autofreezeButton})
    XtAddCallback(t, XmNvalueChangedCallback, changedCallback, nullptr);
}

void buildSpecialKeys(MaindialogContext *w, Widget panel) {
  w->frame64 = makeFrame(panel, "frame64");
  placeIn(w->frame64, w->frame14, w->win31SizeFrame, 5, 5);
  stretchRight(w->frame64, 5);
  w->specialKeysLabelG = frameHeading(w->frame64, "specialKeysLabelG", "Special Keys");
  w->form61 = frameForm(w->frame64, "form61");
  XtAddCallback(w->form61, XmNhelpCallback, panelHelp, nullptr);
  w->showmenuButton = makeButton(w->form61, "showmenuButton", "Show Menu...");
  placeIn(w->showmenuButton, nullptr, nullptr, 0, 0);
  w->unzoomButton = makeButton(w->form61, "unzoomButton", "Unzoom...");
  // Placed to the right of Show Menu, which must therefore be made first.
  placeIn(w->unzoomButton, nullptr, w->showmenuButton, 0, 10);
  for (Widget b : {w->showmenuButton, w->unzoomButton}) XtAddCallback(b, XmNactivateCallback, specialKey, nullptr);
}

}  // namespace

void buildDisplayPanel(MaindialogContext *w) {
  // The form gets no help callback of its own. Motif passes a help request up to the nearest
  // ancestor that has one, and the dialog form answers with panelHelp.
  w->displayForm = makePanelForm(w, "displayForm", false);
  // The order follows the attachments: the colormap and window size frames hang on the DOS frame,
  // the options frame on both of those, and the special keys on the options and window size
  // frames.
  buildDosSize(w, w->displayForm);
  buildColormap(w, w->displayForm);
  buildWindowSize(w, w->displayForm);
  buildOptions(w, w->displayForm);
  buildSpecialKeys(w, w->displayForm);
}
