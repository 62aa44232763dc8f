// The key dialog "speckey": one key of a table (or the key a configuration
// names that the table does not hold) and the ctrl, alt and shift modifiers.
#include <Xm/Form.h>
#include <Xm/RowColumn.h>
#include <Xm/SeparatoG.h>
#include <Xm/ToggleB.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/gui_text.h"
#include "base/hot_keys.h"
#include "binding.h"
#include "dialogs/standard_dialogs.h"
#include "maindialog.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/help.h"
#include "runtime/widget_helpers.h"
#include "session_dialogs.h"
#include "window_parts.h"

namespace {

constexpr int kHelpTopic = 36;

// The three texts of a key can differ: "Scroll_Lock" is stored, "configureScrolllockMenuItem"
// names the widget and "Scroll Lock" is shown. Comparing and storing must use the first one.
struct KeyRow {
  const char *key;     // as stored
  const char *toggle;  // widget name
  const char *label;
};

// A row's index is also its index in dialog.keys and the callback data of its toggle. Adding a key
// here is therefore enough to give it a toggle, and the order of the rows is the order on the
// screen.
constexpr KeyRow kKeys[] = {
    {"F1", "configureF1MenuItem", "F1"},       {"F2", "configureF2MenuItem", "F2"},
    {"F3", "configureF3MenuItem", "F3"},       {"F4", "configureF4MenuItem", "F4"},
    {"F5", "configureF5MenuItem", "F5"},       {"F6", "configureF6MenuItem", "F6"},
    {"F7", "configureF7MenuItem", "F7"},       {"F8", "configureF8MenuItem", "F8"},
    {"F9", "configureF9MenuItem", "F9"},       {"F10", "configureF10MenuItem", "F10"},
    {"F11", "configureF11MenuItem", "F11"},    {"F12", "configureF12MenuItem", "F12"},
    {"Tab", "configureTabMenuItem", "Tab"},    {"Scroll_Lock", "configureScrolllockMenuItem", "Scroll Lock"},
    {"BackSpace", "configureBackMenuItem", "Back Space"},
    {"Insert", "configureInsertMenuItem", "Insert"},
    {"Home", "configureHomeMenuItem", "Home"}, {"Page_Up", "configurePageUpMenuItem", "Page Up"},
    {"Delete", "configureDeleteMenuItem", "Delete"},
    {"End", "configureEndMenuItem", "End"},    {"Page_Down", "configurePageDownMenuItem", "Page Down"},
    {"Return", "configureReturnMenuItem", "Return"},
};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

// One instance serves every opening. The widgets are created once by build, while the parent,
// selector, stored and chosen values are set again by showSpeckey. The callbacks find everything
// here and get only a row number or modifier bit as data.
struct SpeckeyDialog {
  Widget shell, speckey, okButton, cancelButton, helpButton, message, separator, configureMenu;
  Widget keys[kKeyCount];
  Widget other, separator1, rowColumn, ctrl, alt, shift, separator2;
  Widget parent;
  int selector;
  // The key as it was at opening; ok compares the choice with it.
  hotKeyState stored;
  std::string chosenKey;
  uint32_t chosenMask;
  std::string otherKey;  // kept from one opening to the next
  bool sized;
};
SpeckeyDialog dialog = {};

// A radio box reports both the toggle going off and the one going on, so the first kind is
// ignored. Rows 0 to 21 are table keys; row 22, equal to kKeyCount, is the extra toggle and takes
// otherKey.
void keyChosen(Widget, XtPointer data, XtPointer call_data) {
  if (!static_cast<XmToggleButtonCallbackStruct *>(call_data)->set) return;
  intptr_t row = reinterpret_cast<intptr_t>(data);
  dialog.chosenKey = row < kKeyCount ? kKeys[row].key : dialog.otherKey;
}

void modifierFlipped(Widget, XtPointer data, XtPointer) {
  // Flipping stays right only while toggles and mask agree at the start, which showSpeckey
  // arranges. Two clicks on ctrl flip the bit twice and leave the mask as it was.
  dialog.chosenMask ^= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
}

void ok(Widget, XtPointer, XtPointer) {
  // Either a different key or a different set of modifiers counts as a change. With neither, no
  // setter is called.
  if (dialog.chosenKey != dialog.stored.keyname || dialog.chosenMask != dialog.stored.keyscanstate) {
    std::string text = hotKeyText(dialog.chosenMask, dialog.chosenKey.c_str());
    // The setter runs in the parent's scope, just as the getter did in showSpeckey, so both work
    // on the same window.
    WindowScope scope(dialog.parent);
    if (dialog.selector == SPECKEY_SHOW_MENU) {
      setShowMenuKey(text.c_str());
    } else {
      setUnzoomKey(text.c_str());
    }
  }
  // Unmanaging hides the dialog but keeps its widgets, which the next opening uses again.
  XtUnmanageChild(dialog.speckey);
}

void cancel(Widget, XtPointer, XtPointer) { XtUnmanageChild(dialog.speckey); }

// Returns the separator so that the next row can be attached below it.
Widget separator(const char *name, Widget above) {
  Widget s = XtVaCreateManagedWidget(name, xmSeparatorGadgetClass, dialog.speckey, nullptr);
  placeIn(s, above, nullptr, 5, 0);
  stretchRight(s, 0);
  return s;
}

Widget modifier(const char *name, const char *label, uint32_t bit) {
  Widget t = makeToggle(dialog.rowColumn, name, label);
  // The bit itself travels in the pointer-sized callback data, so there is nothing to allocate or
  // free.
  XtAddCallback(t, XmNvalueChangedCallback, modifierFlipped, reinterpret_cast<XtPointer>(uintptr_t{bit}));
  return t;
}

// Runs once, while dialog.shell is still null. Each row hangs below the one before it, so the
// separators and rows must be created from top to bottom. The three buttons are created early but
// can be attached only when separator2 exists.
void build(Widget parent) {
  dialog.shell = makeDialogShell(parent, "speckey");
  XmString title = makeXmString("Key Properties");
  // With XmNautoUnmanage off, pressing a button does not close the dialog by itself. ok and cancel
  // unmanage it, and Help leaves it open.
  dialog.speckey = XtVaCreateWidget("speckey", xmFormWidgetClass, dialog.shell, XmNdialogTitle, title,
                                    XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, XmNautoUnmanage, False,
                                    XmNmarginWidth, 10, XmNmarginHeight, 10, nullptr);
  XmStringFree(title);
  setDialogFonts(dialog.speckey);
  XtAddCallback(dialog.speckey, XmNhelpCallback, helpCallback, reinterpret_cast<XtPointer>(intptr_t{kHelpTopic}));

  dialog.okButton = makeButton(dialog.speckey, "speckeyOkButton", guiText.GUI_OK);
  dialog.cancelButton = makeButton(dialog.speckey, "speckeyCancelButton", guiText.GUI_CANCEL);
  dialog.helpButton = makeButton(dialog.speckey, "win95HelpButton", guiText.GUI_HELP);
  XtAddCallback(dialog.okButton, XmNactivateCallback, ok, nullptr);
  XtAddCallback(dialog.cancelButton, XmNactivateCallback, cancel, nullptr);
  XtAddCallback(dialog.helpButton, XmNactivateCallback, helpCallback,
                reinterpret_cast<XtPointer>(intptr_t{kHelpTopic}));

  dialog.message = makeLabel(dialog.speckey, "labelGadget1", "");
  placeIn(dialog.message, nullptr, nullptr, 0, 0);
  dialog.separator = separator("separator", dialog.message);
  // In a horizontal row column with XmPACK_COLUMN, XmNnumColumns counts rows. The 22 keys and the
  // extra toggle thus fill four rows of up to six, with F1 to F6 in the first.
  dialog.configureMenu = XtVaCreateManagedWidget("configureMenu", xmRowColumnWidgetClass, dialog.speckey,
                                                 XmNradioBehavior, True, XmNnumColumns, 4, XmNpacking,
                                                 XmPACK_COLUMN, XmNorientation, XmHORIZONTAL, nullptr);
  placeIn(dialog.configureMenu, dialog.separator, nullptr, 5, 0);
  // The loop runs one step past the table: the pass with i equal to kKeyCount makes the toggle for
  // a key outside it, whose label is set at opening.
  for (int i = 0; i <= kKeyCount; ++i) {
    Widget t = makeToggle(dialog.configureMenu, i < kKeyCount ? kKeys[i].toggle : "configureOtherMenuItem",
                          i < kKeyCount ? kKeys[i].label : "", true);
    XtAddCallback(t, XmNvalueChangedCallback, keyChosen, reinterpret_cast<XtPointer>(intptr_t{i}));
    if (i < kKeyCount) {
      dialog.keys[i] = t;
    } else {
      dialog.other = t;
    }
  }
  dialog.separator1 = separator("separator1", dialog.configureMenu);
  dialog.rowColumn = makeRowColumn(dialog.speckey, "rowColumn", XmHORIZONTAL);
  placeIn(dialog.rowColumn, dialog.separator1, nullptr, 5, 0);
  dialog.ctrl = modifier("cntlButton", "Crtl ", HOTKEY_SCAN_CTRL);
  dialog.alt = modifier("AltButton", "Alt ", HOTKEY_SCAN_ALT);
  dialog.shift = modifier("shiftButton", "Shift ", HOTKEY_SCAN_SHIFT);
  dialog.separator2 = separator("separator2", dialog.rowColumn);

  placeIn(dialog.okButton, dialog.separator2, nullptr, 10, 0);
  // Attaching OK to the bottom as well makes the form's height end at the button row.
  XtVaSetValues(dialog.okButton, XmNbottomAttachment, XmATTACH_FORM, nullptr);
  // XmATTACH_OPPOSITE_WIDGET lines up the top edges of the buttons. Position 38 puts Cancel's left
  // side at 38 hundredths of the form's width, as the form keeps its default fraction base of 100.
  XtVaSetValues(dialog.cancelButton, XmNtopAttachment, XmATTACH_OPPOSITE_WIDGET, XmNtopWidget, dialog.okButton,
                XmNleftAttachment, XmATTACH_POSITION, XmNleftPosition, 38, nullptr);
  XtVaSetValues(dialog.helpButton, XmNtopAttachment, XmATTACH_OPPOSITE_WIDGET, XmNtopWidget, dialog.okButton,
                XmNrightAttachment, XmATTACH_FORM, nullptr);
  // Lets the Return key work as OK and the cancel key as Cancel.
  XtVaSetValues(dialog.speckey, XmNdefaultButton, dialog.okButton, XmNcancelButton, dialog.cancelButton, nullptr);
}

// Compares the stored spelling exactly, including case, and gives -1 for a key the table does not
// hold.
int tableRow(const char *key) {
  for (int i = 0; i < kKeyCount; ++i)
    if (strcmp(kKeys[i].key, key) == 0) return i;
  return -1;
}

}  // namespace

void showSpeckey(Widget parent, const char *title, const char *message, const char *, int selector) {
  Widget owner = parent ? parent : orlamo.topLevel;
  if (!dialog.shell) build(owner);
  // Renewed at each opening, even when the shell exists already, because ok uses it for its scope.
  dialog.parent = owner;
  dialog.selector = selector;
  const char *text = nullptr;
  {
    WindowScope scope(owner);
    text = selector == SPECKEY_SHOW_MENU ? getShowMenuKey() : getUnzoomKey();
  }
  // A missing or empty setting becomes the default text. A text that storeState rejects with a
  // nonzero result is replaced by the same default just below.
  if (!text || !*text) text = HOTKEY_DEFAULT_TEXT;
  if (storeState(&dialog.stored, text, selector == SPECKEY_SHOW_MENU ? "ShowMenu" : "Unzoom") != 0)
    storeState(&dialog.stored, HOTKEY_DEFAULT_TEXT, selector == SPECKEY_SHOW_MENU ? "ShowMenu" : "Unzoom");
  // The choice starts equal to the stored key, so OK without any change stores nothing.
  dialog.chosenKey = dialog.stored.keyname;
  dialog.chosenMask = dialog.stored.keyscanstate;

  XmString s = makeXmString(title);
  XtVaSetValues(dialog.speckey, XmNdialogTitle, s, nullptr);
  XmStringFree(s);
  setLabelText(dialog.message, message);
  XtManageChild(dialog.speckey);

  for (Widget key : dialog.keys) XtSetSensitive(key, True);
  XtUnmanageChild(dialog.other);
  int row = tableRow(dialog.stored.keyname);
  // A key outside the table is remembered. If a later opening finds F1 stored, row is 0 and
  // otherKey keeps its earlier value, so the extra toggle still offers that key.
  if (row < 0) dialog.otherKey = dialog.stored.keyname;
  if (!dialog.otherKey.empty()) {
    setLabelText(dialog.other, dialog.otherKey.c_str());
    XtManageChild(dialog.other);
  }
  Widget stored_toggle = row >= 0 ? dialog.keys[row] : dialog.other;
  // Clears what the last opening left, without callbacks, before the stored key's toggle is set.
  for (Widget key : dialog.keys)
    if (key != stored_toggle) XmToggleButtonSetState(key, False, False);
  if (stored_toggle != dialog.other) XmToggleButtonSetState(dialog.other, False, False);
  // If this runs keyChosen, it only stores the key that chosenKey already holds.
  XmToggleButtonSetState(stored_toggle, True, True);
  // The modifiers must be set without notifying. Were ctrl in the mask and its callback run here,
  // modifierFlipped would take the bit out again while the toggle showed it on.
  XmToggleButtonSetState(dialog.ctrl, (dialog.chosenMask & HOTKEY_SCAN_CTRL) != 0, False);
  XmToggleButtonSetState(dialog.alt, (dialog.chosenMask & HOTKEY_SCAN_ALT) != 0, False);
  XmToggleButtonSetState(dialog.shift, (dialog.chosenMask & HOTKEY_SCAN_SHIFT) != 0, False);

  if (!dialog.sized) {
    equalWidths(3, dialog.okButton, dialog.cancelButton, dialog.helpButton);
    dialog.sized = true;
  }
  Dimension width = 0, height = 0;
  XtVaGetValues(dialog.shell, XmNwidth, &width, XmNheight, &height, nullptr);
  // Equal minimum and maximum sizes keep the user from resizing the dialog.
  XtVaSetValues(dialog.shell, XmNminWidth, width, XmNminHeight, height, XmNmaxWidth, width, XmNmaxHeight, height,
                nullptr);
}
