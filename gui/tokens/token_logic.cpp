// The device definition editor's field logic: token menus filled from the
// database, a token shown in its class frame and read back from it, and the
// token buttons (save, save as, delete, undo, new) through the token writer.
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/drive_token_path.h"
#include "base/gui_text.h"
#include "config_menu.h"
#include "dialogs/standard_dialogs.h"
#include "dialogs/volume_dialogs.h"
#include "range_frame.h"
#include "runtime/app_state.h"
#include "runtime/error_boxes.h"
#include "runtime/widget_helpers.h"
#include "token_dialogs.h"
#include "token_editor.h"
#include "vexalconfig.h"

namespace {

// Root edits the fields; the token buttons also need a dialog not opened to
// select a token.
bool editable(TokenDialog *td) { return orlamo.isRoot && !td->select; }

// A null widget gives null, which lets recordOf and shownRecord be called when no token is shown.
XtPointer userData(Widget w) {
  XtPointer data = nullptr;
  if (w) XtVaGetValues(w, XmNuserData, &data, nullptr);
  return data;
}

// COM1 and COM2 share one frame, so a caller comparing frames sees no change between them. Values
// not listed fall to the drive frame.
Widget classFrameOf(TokenDialog *td, int devclass) {
  switch (devclass) {
    case ADM_CLASS_PRINTER: return td->w.printerFrame;
    case ADM_CLASS_COM1:
    case ADM_CLASS_COM2: return td->w.COM1Frame;
    case ADM_CLASS_CUSTOM: return td->w.customFrame;
    default: return td->w.driveFrame;
  }
}

void show(Widget w, bool shown) {
  if (shown)
    XtManageChild(w);
  else
    XtUnmanageChild(w);
}

// Motif returns an allocated copy from either kind of text widget; it is freed once it has been
// moved into the string.
std::string textOf(Widget w) {
  char *value = XmIsTextField(w) ? XmTextFieldGetString(w) : XmTextGetString(w);
  std::string text = value ? value : "";
  XtFree(value);
  return text;
}

void setText(Widget w, const std::string &text) {
  if (XmIsTextField(w))
    XmTextFieldSetString(w, const_cast<char *>(text.c_str()));
  else
    XmTextSetString(w, const_cast<char *>(text.c_str()));
}

std::string labelOf(Widget w) {
  char *text = labelText(w);
  std::string label = text ? text : "";
  XtFree(text);
  return label;
}

Widget menuHistory(Widget option_menu) {
  Widget current = nullptr;
  XtVaGetValues(option_menu, XmNmenuHistory, &current, nullptr);
  return current;
}

// Runs when a token button is destroyed and releases all that its record owns. A record must not
// be used after its button is gone.
void freeTokenRecord(Widget, XtPointer data, XtPointer) {
  auto *record = static_cast<tokenRecord *>(data);
  free(record->description);
  VexalAdminFreeDevInfo(record->info);
  free(record);
}

// Makes the button's dialog the current one first, since the question's answers and
// markTokenModified work on tokenDialog.
void tokenPressed(Widget w, XtPointer, XtPointer) {
  auto *td = static_cast<TokenDialog *>(getContext(w));
  if (!td) return;
  tokenDialog = td;
  chooseToken(td, w);
}

// The widget's name is the token's name, which saving and the duplicate check read back with
// XtName. The record passes to the button and is freed by its destroy callback.
Widget addTokenButton(TokenDialog *td, int devclass, const char *name, tokenRecord *record) {
  XmString label = makeXmString(name);
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, td->w.tokenPulldown[devclass], XmNlabelString,
                                     label, XmNuserData, record, XmNfontList, getFontList(orlamo.labelFont), nullptr);
  XmStringFree(label);
  XtAddCallback(b, XmNactivateCallback, tokenPressed, nullptr);
  XtAddCallback(b, XmNdestroyCallback, freeTokenRecord, record);
  saveContext(b, td);
  return b;
}

// Copies the description but takes over info. The flags start at zero, meaning that nothing is
// unsaved.
tokenRecord *newRecord(const char *description, devInfo *info) {
  auto *record = static_cast<tokenRecord *>(calloc(1, sizeof(tokenRecord)));
  record->description = description ? strdup(description) : nullptr;
  record->info = info;
  return record;
}

// A managed token button of any class's menu with the name.
bool tokenNameShown(TokenDialog *td, const char *name) {
  for (Widget pulldown : td->w.tokenPulldown) {
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(pulldown, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    // Only managed buttons count. Xt can delay the destruction of a widget until the running
    // callback is over, so a removed button may still be among the children.
    for (Cardinal i = 0; i < count; i++)
      if (XtIsManaged(children[i]) && strcmp(XtName(children[i]), name) == 0) return true;
  }
  return false;
}

std::string existsText(const char *name) { return std::string("Token '") + name + "' already exists."; }

void updateTokenButtons(TokenDialog *td) {
  tokenRecord *record = shownRecord(td);
  TokenButtons b = tokenButtons(editable(td), record ? record->flags : 0);
  // Without a shown token only New can stay enabled, whatever tokenButtons answered for flags of
  // 0.
  if (!record) b.remove = b.undo = b.save = b.saveAs = false;
  XtSetSensitive(td->w.tokenNew, b.newToken);
  XtSetSensitive(td->w.tokenDelete, b.remove);
  XtSetSensitive(td->w.tokenUndo, b.undo);
  XtSetSensitive(td->w.tokenSave, b.save);
  XtSetSensitive(td->w.tokenSaveAs, b.saveAs);
}

// Sensitivity that stays for the dialog's life: only root edits.
void setEditing(TokenDialog *td) {
  bool root = orlamo.isRoot != 0;
  for (Widget t : {td->w.adminDescription, td->w.COM1PPITextF, td->w.customVPITextF, td->w.customPPITextF,
                   td->w.driveText, td->w.printerCmd})
    XtVaSetValues(t, XmNeditable, root ? True : False, nullptr);
  for (Widget w : {td->w.userAccessMenu, td->w.failureActionMenu, td->w.COM1VPIMenu, td->w.driveBrowse,
                   td->w.driveRelativePath, td->w.driveFullPath, td->w.driveReadOnly, td->w.driveExclusive})
    XtSetSensitive(w, root);
  // A dialog opened to select a token has its class and token menus fixed, so these are disabled
  // for everyone, root included.
  bool choosing = !td->select;
  for (int c = 0; c < TOKEN_CLASSES; c++) {
    XtSetSensitive(td->w.classButton[c], choosing);
    XtSetSensitive(td->w.tokenMenu[c], choosing);
  }
}

// The VPI device menu's button with the label, added before "Other..." when new.
Widget vpiButton(TokenDialog *td, const char *device) {
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(td->w.vpiPulldown, XmNchildren, &children, XmNnumChildren, &count, nullptr);
  // The "Other..." button is skipped by identity, so a device of the same label would not be
  // mistaken for it.
  for (Cardinal i = 0; i < count; i++)
    if (children[i] != td->w.COM1VPIOther && labelOf(children[i]) == device) return children[i];
  short other = 0;
  // Creating the new button at the index of "Other..." pushes that one back, which keeps it behind
  // the added devices.
  XtVaGetValues(td->w.COM1VPIOther, XmNpositionIndex, &other, nullptr);
  XmString label = makeXmString(device);
  Widget b = XtVaCreateManagedWidget("vpi_device", xmPushButtonWidgetClass, td->w.vpiPulldown, XmNlabelString, label,
                                     XmNpositionIndex, other, XmNfontList, getFontList(orlamo.labelFont), nullptr);
  XmStringFree(label);
  // The handler only marks the token as changed; the chosen device is read from the option menu's
  // history when the token is stored.
  XtAddCallback(b, XmNactivateCallback, [](Widget w, XtPointer, XtPointer) {
    if (getContext(w)) markTokenModified();
  }, nullptr);
  saveContext(b, td);
  return b;
}

// A null device is treated as an empty label, which gets a button like any other text.
void selectVpi(TokenDialog *td, const char *device) {
  setMenuHistory(td->w.COM1VPIMenu, vpiButton(td, device ? device : ""));
}

void setListsOf(Widget frame, const TokenFields &f, int kind) {
  rangeGroup *group = frameGroup(frame);
  fillRangeLists(group->mainList, group->remapList, ListItems{f.main[kind], f.remap[kind]});
}

std::vector<std::string> itemsOf(Widget list) { return list ? listItemTexts(list) : std::vector<std::string>{}; }

// A frame without a remap list yields an empty remap vector rather than leaving the old one.
void readListsOf(Widget frame, TokenFields *f, int kind) {
  rangeGroup *group = frameGroup(frame);
  f->main[kind] = itemsOf(group->mainList);
  f->remap[kind] = itemsOf(group->remapList);
}

void setCommonField(TokenDialog *td, tokenRecord *record) {
  setText(td->w.adminDescription, record->description ? record->description : "");
  // Any access value other than ADM_ACCESS_ROOT is shown as access for all.
  setMenuHistory(td->w.userAccessMenu,
                 record->info->useraccess == ADM_ACCESS_ROOT ? td->w.userAccessRoot : td->w.userAccessAll);
  Widget failure = nullptr;
  switch (record->info->failureaction) {
    case ADM_FAILURE_ABORT: failure = td->w.errorAbort; break;
    case ADM_FAILURE_WARN: failure = td->w.errorWarn; break;
    case ADM_FAILURE_IGNORE: failure = td->w.errorIgnore; break;
    // An unknown value is reported and leaves failure null, so no button is named to the menu
    // below.
    default: printf("setCommonField: ERROR: unknow failure action\n"); break;
  }
  setMenuHistory(td->w.failureActionMenu, failure);
}

// A spooler token shows the command, others the IRQ and port frames. The hidden fields are filled
// too, so they do not keep values of the token shown before.
void showPrinterFields(TokenDialog *td, const TokenFields &f) {
  bool spooler = f.attachtype == ADM_ATTACH_SPOOLER;
  show(td->w.printerCmdLabel, spooler);
  show(td->w.printerCmd, spooler);
  show(td->w.printerIRQFrame, !spooler);
  show(td->w.printerIOPortFrame, !spooler);
  setText(td->w.printerCmd, f.printercommand);
  setListsOf(td->w.printerIRQFrame, f, KIND_IRQ);
  setListsOf(td->w.printerIOPortFrame, f, KIND_IOPORT);
}

void showComFields(TokenDialog *td, const TokenFields &f) {
  bool vpippi = f.attachtype == ADM_ATTACH_VPIPPI;
  for (Widget w : {td->w.COM1VPIMenu, td->w.COM1PPILabel, td->w.COM1PPITextF}) show(w, vpippi);
  // Skipped for other attach types, because an empty device name would add a blank entry to the
  // menu.
  if (vpippi) selectVpi(td, f.vpidevice.c_str());
  setText(td->w.COM1PPITextF, f.ppidevice);
  // With the VPI and PPI fields hidden, the range frames move up to the top of the form; with them
  // shown, they hang below the PPI text.
  for (Widget frame : {td->w.COM1IRQFrame, td->w.COM1IOPortFrame})
    XtVaSetValues(frame, XmNtopAttachment, vpippi ? XmATTACH_WIDGET : XmATTACH_FORM, XmNtopWidget,
                  td->w.COM1PPITextF, nullptr);
  setListsOf(td->w.COM1IRQFrame, f, KIND_IRQ);
  setListsOf(td->w.COM1IOPortFrame, f, KIND_IOPORT);
}

// Fills every range frame, then shows the remap parts for tokens that are not vpippi and hides
// them for those that are.
void showCustomFields(TokenDialog *td, const TokenFields &f) {
  bool vpippi = f.attachtype == ADM_ATTACH_VPIPPI;
  for (Widget w : {td->w.customVPILabel, td->w.customVPITextF, td->w.customPPILabel, td->w.customPPITextF})
    show(w, vpippi);
  setText(td->w.customVPITextF, f.vpidevice);
  setText(td->w.customPPITextF, f.ppidevice);
  XtVaSetValues(td->w.customConfigMenu, XmNtopAttachment, vpippi ? XmATTACH_WIDGET : XmATTACH_FORM, XmNtopWidget,
                td->w.customPPITextF, nullptr);
  for (int k = 0; k < RANGE_KINDS; k++) setListsOf(td->w.customRangeFrame[k], f, k);
  setConfigRemap(td->w.customConfigMenu, !vpippi);
}

void showDriveFields(TokenDialog *td, const TokenFields &f) {
  setText(td->w.driveText, f.drivetext);
  // An empty path is neither relative nor full, so both toggles are off. The False in these calls
  // keeps the toggles' callbacks from running.
  bool relative = f.drivetext.empty() ? false : f.driverelative;
  XmToggleButtonSetState(td->w.driveRelativePath, relative, False);
  XmToggleButtonSetState(td->w.driveFullPath, !relative && !f.drivetext.empty(), False);
  XmToggleButtonSetState(td->w.driveReadOnly, (f.driveoptions & ADM_DRIVEOPT_READONLY) != 0, False);
  XmToggleButtonSetState(td->w.driveExclusive, (f.driveoptions & ADM_DRIVEOPT_EXCLUSIVE) != 0, False);
}

// setTokenField: shows the button's token in its class frame.
void setTokenField(TokenDialog *td, Widget button) {
  // The class comes from td, not from the button, so shownClass must already be the button's
  // class.
  int c = td->shownClass;
  tokenRecord *record = recordOf(button);
  setMenuHistory(td->w.tokenMenu[c], button);
  if (!record || !record->info) {
    printf("setTokenField: ERROR: can't get devices info.\n");
    return;
  }
  // Setting the fields can trigger their change callbacks. While filling is true,
  // markTokenModified and driveTextChanged ignore them, so loading a token does not mark it as
  // edited.
  td->filling = true;
  setCommonField(td, record);
  TokenFields f = tokenFieldsOf(record->info, record->description);
  switch (c) {
    case ADM_CLASS_PRINTER: showPrinterFields(td, f); break;
    case ADM_CLASS_COM1:
    case ADM_CLASS_COM2: showComFields(td, f); break;
    case ADM_CLASS_CUSTOM: showCustomFields(td, f); break;
    case ADM_CLASS_DOSDRIVE: showDriveFields(td, f); break;
    default: printf("setTokenField: ERROR: unknown class %d\n", c); break;
  }
  td->filling = false;
  // The fields now equal the record, so only the modified flag is cleared; a new or deleted token
  // keeps its other flags. The updates below depend on the flags and must follow.
  record->flags &= ~TOKEN_MODIFIED;
  updateTokenButtons(td);
  updateFailureMenu(td);
  updateDriveCreate(td);
}

// storeTokenField: the fields read back into a new record (nullptr after
// the error box when a check fails).
devInfo *storeTokenField(TokenDialog *td, tokenRecord *record, std::string *description) {
  // The class and attach type cannot be edited here, so they come from the record; the rest is
  // read from the widgets. The fields must therefore be showing this very record.
  TokenFields f = {};
  f.devclass = record->info->devclass;
  f.attachtype = record->info->attachtype;
  f.description = textOf(td->w.adminDescription);
  f.useraccess = menuHistory(td->w.userAccessMenu) == td->w.userAccessRoot ? ADM_ACCESS_ROOT : ADM_ACCESS_ANY;
  // Each failure-action button carries its value in userData; with no button chosen the result is
  // 0.
  f.failureaction = static_cast<int>(reinterpret_cast<intptr_t>(userData(menuHistory(td->w.failureActionMenu))));
  switch (f.devclass) {
    case ADM_CLASS_PRINTER:
      f.printercommand = textOf(td->w.printerCmd);
      readListsOf(td->w.printerIRQFrame, &f, KIND_IRQ);
      readListsOf(td->w.printerIOPortFrame, &f, KIND_IOPORT);
      break;
    case ADM_CLASS_COM1:
    case ADM_CLASS_COM2:
      if (f.attachtype == ADM_ATTACH_VPIPPI) f.vpidevice = labelOf(menuHistory(td->w.COM1VPIMenu));
      f.ppidevice = textOf(td->w.COM1PPITextF);
      readListsOf(td->w.COM1IRQFrame, &f, KIND_IRQ);
      readListsOf(td->w.COM1IOPortFrame, &f, KIND_IOPORT);
      break;
    case ADM_CLASS_CUSTOM:
      f.vpidevice = textOf(td->w.customVPITextF);
      f.ppidevice = textOf(td->w.customPPITextF);
      for (int k = 0; k < RANGE_KINDS; k++) readListsOf(td->w.customRangeFrame[k], &f, k);
      // The remap lists are hidden for this attach type, so whatever they hold is not stored.
      if (f.attachtype == ADM_ATTACH_VPIPPI)
        for (auto &remap : f.remap) remap.clear();
      break;
    case ADM_CLASS_DOSDRIVE:
      f.drivetext = textOf(td->w.driveText);
      f.driverelative = XmToggleButtonGetState(td->w.driveRelativePath);
      f.driveoptions = (XmToggleButtonGetState(td->w.driveReadOnly) ? ADM_DRIVEOPT_READONLY : 0) |
                       (XmToggleButtonGetState(td->w.driveExclusive) ? ADM_DRIVEOPT_EXCLUSIVE : 0);
      break;
    default: break;
  }
  // On success the caller owns the returned info and must free it or hand it to a record. The
  // description is written only in that case.
  StoredFields stored = storeTokenFields(f);
  switch (stored.check) {
    case FieldsCheck::ok: *description = f.description; return stored.info;
    case FieldsCheck::duplicate: errorBox(td->w.dialog, guiText.GUI_TOKEN_DUPLICATE_ITEM); break;
    case FieldsCheck::overlap: errorBox(td->w.dialog, guiText.GUI_TOKEN_RANGE_OVERLAP); break;
    case FieldsCheck::missing_device:
      // The check does not say which device is missing, so an empty VPI name picks the VPI message
      // and otherwise the PPI one.
      errorBox(td->w.dialog, VexalAdminErrorText(f.vpidevice.empty() ? ADM_MISSING_VPI_DEV : ADM_MISSING_PPI_DEV));
      break;
    case FieldsCheck::refused: errorBox(td->w.dialog, VexalAdminErrorText(stored.admCode)); break;
    case FieldsCheck::unknown_class: break;
  }
  return nullptr;
}

// A code of zero is success; another code is shown in an error box here, so callers need not
// report it again.
bool commit(TokenDialog *td, int flags, int devclass, const char *name, const char *description,
            const devInfo *info) {
  int code = commitToken(flags, devclass, name, description, info);
  if (code) errorBox(td->w.dialog, VexalAdminErrorText(code));
  return code == 0;
}

// The class's frame (or the no-token notice in its place) and its token.
void showClass(TokenDialog *td, int c) {
  // Also called for the class already shown, to refresh it after its last token went. The colour
  // swaps are therefore skipped when the class stays the same.
  int previous = td->shownClass;
  if (previous >= 0) {
    XtUnmanageChild(td->w.tokenMenu[previous]);
    if (previous != c) swapColors(td->w.classButton[previous]);
    // The no-token notice keeps in its userData the class frame it replaces; null means that the
    // notice is not up.
    Widget standing = static_cast<Widget>(userData(td->w.noTokenFrame));
    if (standing) {
      XtUnmanageChild(td->w.noTokenFrame);
      XtVaSetValues(td->w.noTokenFrame, XmNuserData, nullptr, nullptr);
    }
    // Going from COM1 to COM2 keeps the shared frame managed, which avoids taking it down and
    // putting it up again.
    if (classFrameOf(td, previous) != classFrameOf(td, c)) XtUnmanageChild(classFrameOf(td, previous));
  }
  if (previous != c) swapColors(td->w.classButton[c]);
  // Must be set before the lines below, since shownTokenButton and setTokenField both work on
  // shownClass.
  td->shownClass = c;
  XtVaSetValues(td->w.form1, XmNuserData, td->w.classButton[c], nullptr);
  XtManageChild(td->w.tokenMenu[c]);
  Widget button = shownTokenButton(td);
  Widget frame = classFrameOf(td, c);
  if (button) {
    XtManageChild(frame);
    setTokenField(td, button);
  } else {
    XtUnmanageChild(frame);
    XtVaSetValues(td->w.noTokenFrame, XmNuserData, frame, nullptr);
    XtManageChild(td->w.noTokenFrame);
    // Emptying the description is not an edit, so the change callbacks are held off as in
    // setTokenField.
    td->filling = true;
    setText(td->w.adminDescription, "");
    td->filling = false;
    updateTokenButtons(td);
  }
  updateFailureMenu(td);
  updateDriveCreate(td);
}

// The first managed button of the pulldown other than the one given.
Widget firstOtherButton(Widget pulldown, Widget other) {
  // Unmanaged children are passed over, as they may be buttons waiting for their destruction.
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(pulldown, XmNchildren, &children, XmNnumChildren, &count, nullptr);
  for (Cardinal i = 0; i < count; i++)
    if (children[i] != other && XtIsManaged(children[i])) return children[i];
  return nullptr;
}

// Takes down the deleted notice, picks a replacement if the button was the shown one, and destroys
// it last. That order matters: the record dies with the button, so callers must not touch the
// record afterwards.
void removeTokenButton(TokenDialog *td, Widget button) {
  int c = td->shownClass;
  XtUnmanageChild(td->w.deletedFrame);
  XtManageChild(classFrameOf(td, c));
  XtUnmanageChild(button);
  if (button == shownTokenButton(td)) {
    Widget next = firstOtherButton(td->w.tokenPulldown[c], button);
    if (next) {
      setTokenField(td, next);
    } else {
      // With no token left, the pulldown must forget the button first; otherwise showClass would
      // still find it and show it instead of the notice.
      XtVaSetValues(td->w.tokenPulldown[c], XmNuserData, nullptr, nullptr);
      XtVaSetValues(td->w.tokenMenu[c], XmNmenuHistory, nullptr, nullptr);
      showClass(td, c);
    }
  }
  XtDestroyWidget(button);
  updateTokenButtons(td);
}

// The switch waiting for the unsaved-changes question.
void runSwitch(TokenDialog *td) {
  SwitchTo to = td->pending;
  Widget target = td->pendingTarget;
  // Cleared before the switch runs, because chooseNew can set a new pending switch through
  // switchTo.
  td->pending = SwitchTo::none;
  switch (to) {
    case SwitchTo::token: setTokenField(td, target); break;
    case SwitchTo::tokenClass:
      for (int c = 0; c < TOKEN_CLASSES; c++)
        if (td->w.classButton[c] == target) showClass(td, c);
      break;
    case SwitchTo::newToken: chooseNew(td); break;
    case SwitchTo::none: break;
  }
}

void switchYes() {
  TokenDialog *td = tokenDialog;
  if (!td) return;
  Widget shown = shownTokenButton(td);
  // A failed save, such as a duplicate range, cancels the switch. The option menu may already
  // display the token the user pressed, so it is set back to the one still shown.
  if (shown && !saveToken(td, shown)) {
    td->pending = SwitchTo::none;
    setMenuHistory(td->w.tokenMenu[td->shownClass], shownTokenButton(td));
    return;
  }
  runSwitch(td);
}

void switchNo() {
  TokenDialog *td = tokenDialog;
  if (!td) return;
  // Dropping the changes comes first: it clears the modified and deleted flags or removes a new
  // token, so chooseNew does not meet them again and repeat the question.
  undoToken(td);
  runSwitch(td);
}

// Asks first when the shown token has unsaved changes.
void switchTo(TokenDialog *td, SwitchTo to, Widget target) {
  td->pending = to;
  td->pendingTarget = target;
  tokenRecord *record = shownRecord(td);
  if (record && record->flags) {
    showQuestion(td->w.dialog, guiText.GUI_SWITCH_TOKEN_MSG, switchYes, switchNo);
    return;
  }
  runSwitch(td);
}

void newTokenChosen(void *client, const char *name, int devclass, int attachtype) {
  auto *td = static_cast<TokenDialog *>(client);
  tokenDialog = td;
  // The name is compared across all classes, not just the one chosen, so a COM1 token blocks the
  // same name for a drive.
  if (tokenNameShown(td, name)) {
    showMessage(td->w.dialog, XmDIALOG_WARNING, XmDIALOG_FULL_APPLICATION_MODAL, existsText(name).c_str());
    return;
  }
  tokenRecord *record = newRecord(nullptr, newTokenRecord(devclass, attachtype));
  Widget button = addTokenButton(td, devclass, name, record);
  // The menu is pointed at the new button before showClass, which displays the button that the
  // class counts as shown.
  setMenuHistory(td->w.tokenMenu[devclass], button);
  showClass(td, devclass);
  // showClass worked out the buttons while the flags were still zero, so they are updated again.
  // The token exists only in the dialog until it is saved.
  record->flags = TOKEN_NEW;
  updateTokenButtons(td);
}

void volumeMade() {
  if (tokenDialog) updateDriveCreate(tokenDialog);
}

std::string homeDirectory() {
  const char *home = getenv("HOME");
  return home ? home : "";
}

}  // namespace

void initTokenMenu(TokenDialog *td, int devclass) {
  // The menu stays hidden until showClass manages the one for the class it shows.
  XtUnmanageChild(td->w.tokenMenu[devclass]);
  char **names = nullptr, **descriptions = nullptr;
  int count = 0;
  if (VexalAdminGetTokens(devclass, &names, &descriptions, &count) != 0) {
    printf("orlamo: ERROR: can not get tokens for class %d\n", devclass);
    return;
  }
  Widget first = nullptr;
  for (int i = 0; i < count; i++) {
    devInfo *info = VexalAdminGetTokenInfo(devclass, names[i]);
    // A token whose data cannot be read still gets a button, with an empty record of its class and
    // no attach type, so its record always has an info for the code that reads it.
    if (!info) {
      info = VexalAdminNewDevInfo();
      info->devclass = devclass;
      info->attachtype = ADM_ATTACH_NONE;
    }
    Widget b = addTokenButton(td, devclass, names[i], newRecord(descriptions[i], info));
    if (!first) first = b;
  }
  // The widgets and newRecord made their own copies of the texts, so the arrays can go; info stays
  // with its record.
  freeStringArray(names, count);
  freeStringArray(descriptions, count);
  if (first) setMenuHistory(td->w.tokenMenu[devclass], first);
}

void initTokenDialog(TokenDialog *td) {
  for (int c : {ADM_CLASS_COM1, ADM_CLASS_COM2, ADM_CLASS_CUSTOM, ADM_CLASS_DOSDRIVE, ADM_CLASS_PRINTER}) {
    initTokenMenu(td, c);
    XtVaSetValues(td->w.tokenMenu[c], XmNuserData, classFrameOf(td, c), nullptr);
  }
  // The hook is one global for all dialogs, so a list change is credited to the dialog in
  // tokenDialog, which has to be current by then.
  rangeListChanged = markTokenModified;
  // All frames start hidden; showClass brings up the one it needs. With select set no class is
  // shown here, so that is left to the code that opened the dialog.
  for (Widget frame : {td->w.printerFrame, td->w.COM1Frame, td->w.customFrame, td->w.driveFrame, td->w.noTokenFrame,
                       td->w.deletedFrame})
    XtUnmanageChild(frame);
  setEditing(td);
  updateTokenButtons(td);
  if (!td->select) showClass(td, ADM_CLASS_PRINTER);
}

Widget getClassButton(TokenDialog *td, int devclass) {
  if (devclass < 0 || devclass >= TOKEN_CLASSES) {
    printf("getClassButton: ERROR: unknown class %d\n", devclass);
    return nullptr;
  }
  return td->w.classButton[devclass];
}

// The pulldown's userData names the shown button of its class. Before a class is shown the index
// is -1, and the result is null.
Widget shownTokenButton(TokenDialog *td) {
  if (td->shownClass < 0) return nullptr;
  return static_cast<Widget>(userData(td->w.tokenPulldown[td->shownClass]));
}

tokenRecord *recordOf(Widget token_button) { return static_cast<tokenRecord *>(userData(token_button)); }

tokenRecord *shownRecord(TokenDialog *td) { return recordOf(shownTokenButton(td)); }

void chooseClass(TokenDialog *td, Widget class_button) {
  // Pressing the button of the current class does nothing, so unsaved changes raise no question.
  if (class_button == getClassButton(td, td->shownClass)) return;
  switchTo(td, SwitchTo::tokenClass, class_button);
}

void chooseToken(TokenDialog *td, Widget token_button) {
  // Choosing the token already shown keeps its edits instead of asking about them.
  if (token_button == shownTokenButton(td)) return;
  switchTo(td, SwitchTo::token, token_button);
}

void chooseNew(TokenDialog *td) {
  // May run twice for one press: the first call hands over to the question, and runSwitch calls it
  // again after the answer, when the flags have been dealt with.
  tokenRecord *record = shownRecord(td);
  if (record && record->flags) {
    switchTo(td, SwitchTo::newToken, nullptr);
    return;
  }
  int c = td->shownClass >= 0 ? td->shownClass : ADM_CLASS_PRINTER;
  showNewtokendialog(td->w.dialog, c, newTokenChosen, td, nullptr, nullptr);
}

void markTokenModified() {
  TokenDialog *td = tokenDialog;
  // Changes made while the fields are being filled are not the user's and are ignored; so are
  // changes when the class shows no token.
  if (!td || td->filling) return;
  tokenRecord *record = shownRecord(td);
  if (!record) return;
  record->flags |= TOKEN_MODIFIED;
  updateTokenButtons(td);
  updateDriveCreate(td);
}

// Returns false for a token without flags too, as there is nothing to save. For one that is not
// deleted, the button must be the shown one, because the values are read from the visible fields.
bool saveToken(TokenDialog *td, Widget token_button) {
  tokenRecord *record = recordOf(token_button);
  if (!record || !record->flags) return false;
  const char *name = XtName(token_button);
  // Deletion sends the stored record, not the fields. Removing the button frees the record, so
  // nothing below may use it, and the function returns right away.
  if (record->flags & TOKEN_DELETED) {
    if (!commit(td, record->flags, record->info->devclass, name, record->description, record->info)) return false;
    removeTokenButton(td, token_button);
    updateDriveCreate(td);
    return true;
  }
  std::string description;
  devInfo *info = storeTokenField(td, record, &description);
  if (!info) return false;
  // The old record is replaced only after the write succeeded. Until then a failure costs just the
  // new info, and undo can still bring back the earlier values.
  if (!commit(td, record->flags, info->devclass, name, description.c_str(), info)) {
    VexalAdminFreeDevInfo(info);
    return false;
  }
  free(record->description);
  VexalAdminFreeDevInfo(record->info);
  record->description = strdup(description.c_str());
  record->info = info;
  record->flags = 0;
  updateTokenButtons(td);
  updateDriveCreate(td);
  return true;
}

// The return value tells the prompt whether to close. Only a name already in use keeps it open, as
// another name can help there; errors in the fields or the write close it so that the fields can
// be corrected.
bool saveTokenAs(TokenDialog *td, const char *name) {
  tokenDialog = td;
  if (tokenNameShown(td, name)) {
    errorBox(promptBox(), existsText(name).c_str());
    return false;
  }
  tokenRecord *record = shownRecord(td);
  if (!record) return true;
  std::string description;
  devInfo *info = storeTokenField(td, record, &description);
  if (!info) return true;
  // Written as a new token whatever flags the shown one has, because the name is new to the
  // database.
  if (!commit(td, TOKEN_NEW, info->devclass, name, description.c_str(), info)) {
    VexalAdminFreeDevInfo(info);
    return true;
  }
  // The token shown so far keeps its saved values; one never saved stays new.
  record->flags &= TOKEN_NEW;
  // The new record takes over info, so it is not freed here. Its flags are zero, as it has just
  // been written.
  Widget button = addTokenButton(td, td->shownClass, name, newRecord(description.c_str(), info));
  setTokenField(td, button);
  return true;
}

void markTokenDeleted(TokenDialog *td) {
  tokenRecord *record = shownRecord(td);
  if (!record) return;
  // Nothing leaves the database yet: the flag is acted on by saveToken and taken back by
  // undoToken. Meanwhile the deleted notice stands in for the class frame.
  record->flags |= TOKEN_DELETED;
  XtUnmanageChild(classFrameOf(td, td->shownClass));
  XtManageChild(td->w.deletedFrame);
  updateTokenButtons(td);
  updateDriveCreate(td);
}

void undoToken(TokenDialog *td) {
  Widget button = shownTokenButton(td);
  tokenRecord *record = recordOf(button);
  if (!record) return;
  // A new token has no saved values to return to, so undoing it removes its button. The record is
  // gone after that, hence the immediate return.
  if (record->flags & TOKEN_NEW) {
    removeTokenButton(td, button);
    updateDriveCreate(td);
    return;
  }
  if (record->flags & TOKEN_DELETED) {
    XtUnmanageChild(td->w.deletedFrame);
    XtManageChild(classFrameOf(td, td->shownClass));
    record->flags &= ~TOKEN_DELETED;
  }
  // Fills the fields from the record again, which also clears the modified flag and updates the
  // buttons.
  setTokenField(td, button);
}

void initVPIMenu() {
  TokenDialog *td = tokenDialog;
  if (!td) return;
  if (td->shownClass != ADM_CLASS_COM1 && td->shownClass != ADM_CLASS_COM2) {
    printf("initVPIMenu: ERROR: unknown class %d.\n", td->shownClass);
    return;
  }
  tokenRecord *record = shownRecord(td);
  // The vpippi member is read only for a record of that attach type.
  if (record && record->info->attachtype == ADM_ATTACH_VPIPPI) selectVpi(td, record->info->u.vpippi.vpidevice);
}

bool okVPIMenu(void *, const char *text) {
  TokenDialog *td = tokenDialog;
  // An empty text is refused, and false keeps the prompt open. The same answer is given when no
  // COM class is shown.
  if (!td || !text || !*text) return false;
  if (td->shownClass != ADM_CLASS_COM1 && td->shownClass != ADM_CLASS_COM2) {
    printf("okVPIMenu: ERROR: unknown class %d.\n", td->shownClass);
    return false;
  }
  selectVpi(td, text);
  markTokenModified();
  return true;
}

void driveTextChanged(TokenDialog *td) {
  if (td->filling) return;
  markTokenModified();
  // A leading "/" decides between full and relative: "/tmp/c" is full, "c" is relative, and an
  // empty text counts as relative here.
  bool absolute = textOf(td->w.driveText).compare(0, 1, "/") == 0;
  XmToggleButtonSetState(td->w.driveRelativePath, !absolute, False);
  XmToggleButtonSetState(td->w.driveFullPath, absolute, False);
  XtSetSensitive(td->w.driveCreate, False);
}

// Converts the text to the form just chosen, with HOME as the base. A text already in that form is
// left alone.
void drivePathToggled(TokenDialog *td, Widget toggle) {
  std::string text = textOf(td->w.driveText), home = homeDirectory();
  if (toggle == td->w.driveFullPath) {
    if (text.compare(0, 1, "/") != 0) setText(td->w.driveText, fullDrivePath(text, home.c_str()));
  } else if (text.compare(0, 1, "/") == 0) {
    std::string relative;
    if (relativeDrivePath(text, home.c_str(), &relative)) {
      setText(td->w.driveText, relative);
      XmTextFieldSetInsertionPosition(td->w.driveText, 0);
    } else {
      // A full path that cannot be expressed relative to the home directory stays as it is, and
      // the toggles go back to full so that they match the text.
      XmToggleButtonSetState(td->w.driveRelativePath, False, False);
      XmToggleButtonSetState(td->w.driveFullPath, True, False);
    }
  }
  markTokenModified();
}

void driveBrowseChosen(const char *path) {
  TokenDialog *td = tokenDialog;
  if (!td || !path) return;
  setText(td->w.driveText, path);
  if (XmToggleButtonGetState(td->w.driveRelativePath)) drivePathToggled(td, td->w.driveRelativePath);
  markTokenModified();
}

void openDriveCreate(TokenDialog *td) {
  std::string path = textOf(td->w.driveText);
  // A relative path gets the home prefix, because the volume dialog is handed a single complete
  // path.
  if (XmToggleButtonGetState(td->w.driveRelativePath)) path = homePrefix(homeDirectory().c_str()) + path;
  showPartdialog(td->w.dialog, path.c_str(), 0, volumeMade);
}

void updateDriveCreate(TokenDialog *td) {
  tokenRecord *record = shownRecord(td);
  // Any unsaved flag is passed on along with the path, so this has to run after each change of
  // flags, class or token.
  bool allowed = td->shownClass == ADM_CLASS_DOSDRIVE && record &&
                 driveCreateAllowed(orlamo.isRoot != 0, record->flags != 0, textOf(td->w.driveText));
  XtSetSensitive(td->w.driveCreate, allowed);
}

int shownHelpTopic(TokenDialog *td) {
  tokenRecord *record = shownRecord(td);
  return tokenHelpTopic(td->shownClass, record != nullptr, record ? record->info->attachtype : 0);
}

void updateFailureMenu(TokenDialog *td) {
  tokenRecord *record = shownRecord(td);
  bool shown = record && !(td->shownClass == ADM_CLASS_PRINTER && record->info->attachtype == ADM_ATTACH_SPOOLER);
  // Acts only on a change of state, so it can be called after every refresh without touching the
  // layout.
  if (shown == td->failureShown) return;
  td->failureShown = shown;
  if (shown) {
    // The access menu gives up its bottom attachment before the failure menu appears below it, and
    // gets it back only after that menu is hidden.
    XtVaSetValues(td->w.userAccessMenu, XmNbottomAttachment, XmATTACH_NONE, nullptr);
    XtManageChild(td->w.failureActionMenu);
  } else {
    XtUnmanageChild(td->w.failureActionMenu);
    XtVaSetValues(td->w.userAccessMenu, XmNbottomAttachment, XmATTACH_FORM, nullptr);
  }
}
