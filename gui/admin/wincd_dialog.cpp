// "loadWinCDdialog": loading the Windows installation files with "brevanel"
// (outside the system) from a CD-ROM device or a directory; a new dialog at
// every call.
#include <Xm/DialogS.h>
#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/LabelG.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "admin_dialogs.h"
#include "base/cmd_runner.h"
#include "base/gui_text.h"
#include "base/spawn.h"
#include "dialogs/standard_dialogs.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/error_boxes.h"
#include "runtime/field_pickers.h"
#include "runtime/help.h"
#include "runtime/widget_helpers.h"
#include "session/window_parts.h"
#include "vxlenv.h"
#include "wincd_dialog.h"

namespace {

constexpr int kLoadWinCDHelp = 19;
// Kept as user data on the two toggles; methodChosen itself tells them apart by comparing widgets.
constexpr intptr_t kMethodDevice = 1, kMethodDirectory = 2;

// The dialog whose browser is open (the browsers' answers carry no record).
LoadWinCDdialog *browsing = nullptr;

// The callbacks carry no client data and find their record through the context that
// attachContextToTree put on the widgets. The device menu is filled after build, so
// showLoadWinCDdialog attaches the record a second time for it.
LoadWinCDdialog *recordOf(Widget w) { return static_cast<LoadWinCDdialog *>(getContext(w)); }

// Only leading blanks go: "  /dev/cd " becomes "/dev/cd " with its last blank kept. A field
// holding nothing but blanks gives the empty string, since start then equals the size, which
// substr accepts. Callers can therefore test for "nothing entered" with empty().
std::string textWithoutLeadingBlanks(Widget field) {
  char *text = XmTextFieldGetString(field);
  std::string s = text ? text : "";
  XtFree(text);
  size_t start = 0;
  while (start < s.size() && isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

bool deviceMethod(LoadWinCDdialog *d) { return XmToggleButtonGetState(d->methodDev); }

// The subdirectory menu needs both conditions: a CD-ROM device as the source and a search that
// found several directories. A new record starts with severalFound false, so the menu stays hidden
// at first.
void showSetupPathForm(LoadWinCDdialog *d) {
  if (deviceMethod(d) && d->severalFound)
    XtManageChild(d->setupPathForm);
  else
    XtUnmanageChild(d->setupPathForm);
}

// form4 takes the height of the method form it shows (it does not grow by
// itself when that form's children change).
void fitMethodForm(LoadWinCDdialog *d) {
  // Exactly one of the two forms is expected to be managed, so call this after a swap, not before
  // it; otherwise the height of the outgoing form is taken.
  Widget shown = XtIsManaged(d->devForm) ? d->devForm : d->dirForm;
  XtWidgetGeometry wanted = {};
  XtQueryGeometry(shown, nullptr, &wanted);
  Dimension height = wanted.height;
  // Without CWHeight in the answer the form states no preferred height of its own, so its present
  // height is used.
  if (!(wanted.request_mode & CWHeight)) XtVaGetValues(shown, XmNheight, &height, nullptr);
  XtVaSetValues(XtParent(shown), XmNheight, height, nullptr);
}

void methodChosen(Widget toggle, XtPointer, XtPointer call_data) {
  auto *cbs = static_cast<XmToggleButtonCallbackStruct *>(call_data);
  LoadWinCDdialog *d = recordOf(toggle);
  // The callback also runs for a toggle that is being switched off; only the one switched on may
  // swap the forms.
  if (!d || !cbs->set) return;
  bool device = toggle == d->methodDev;
  Widget shown = device ? d->devForm : d->dirForm, hidden = device ? d->dirForm : d->devForm;
  if (XtIsManaged(shown)) return;
  // The old form goes first, so the two never share form4 and fitMethodForm finds the new one as
  // the managed form.
  XtUnmanageChild(hidden);
  XtManageChild(shown);
  fitMethodForm(d);
  if (!device) XmProcessTraversal(d->configOtherText, XmTRAVERSE_CURRENT);
  // The subdirectory menu belongs to the device method, so it has to follow each change of method.
  showSetupPathForm(d);
}

// The entry is recognised by its visible text, so the label in the menu must stay exactly
// "Other...". With a different label, install would ask the menu for a device instead of reading
// the text field.
bool otherChosen(LoadWinCDdialog *d) {
  Widget current = nullptr;
  XtVaGetValues(d->devMenu, XmNmenuHistory, &current, nullptr);
  if (!current) return false;
  char *label = labelText(current);
  bool other = label && strcmp(label, "Other...") == 0;
  XtFree(label);
  return other;
}

void showOtherForm(LoadWinCDdialog *d, bool show) {
  // Nothing to do when the form is already in the wanted state; this also spares a needless resize
  // of form4.
  if (show == static_cast<bool>(XtIsManaged(d->cdOtherForm))) return;
  if (show)
    XtManageChild(d->cdOtherForm);
  else
    XtUnmanageChild(d->cdOtherForm);
  // cdOtherForm lies inside devForm, so showing or hiding it changes the height that form4 must
  // take.
  fitMethodForm(d);
}

void otherDevice(Widget entry, XtPointer, XtPointer) {
  LoadWinCDdialog *d = recordOf(entry);
  if (!d) return;
  // otherChosen reads the menu's history, so the entry is recorded there before anything depends
  // on it.
  setMenuHistory(d->devMenu, entry);
  showOtherForm(d, true);
  // Focus comes last because a field in an unmanaged form cannot receive it.
  XmProcessTraversal(d->cdOtherText, XmTRAVERSE_CURRENT);
}

// Choosing a listed device hides the extra field but leaves its text alone, so it is there again
// when "Other..." is picked later.
void deviceEntry(Widget entry, XtPointer, XtPointer) {
  if (LoadWinCDdialog *d = recordOf(entry)) showOtherForm(d, false);
}

// The directory part of the field's text, or the fallback when it is empty.
std::string directoryOf(Widget field, const std::string &fallback) {
  // "/dev/cd0" gives "/dev/", and "/mnt/cd/" stays whole because its last slash is at the end. A
  // bare "cd0" has no directory part and gives the fallback.
  std::string text = textWithoutLeadingBlanks(field);
  if (text.empty()) return fallback;
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? fallback : text.substr(0, slash + 1);
}

void deviceBrowsed(const char *path) {
  // The cast is needed for Motif's non-const parameter; the field makes its own copy of the path.
  if (browsing) XmTextFieldSetString(browsing->cdOtherText, const_cast<char *>(path));
}

void directoryBrowsed(const char *path) {
  if (browsing) XmTextFieldSetString(browsing->configOtherText, const_cast<char *>(path));
}

void browseDevice(Widget button, XtPointer, XtPointer) {
  // Set before the browser opens, because deviceBrowsed receives just the path and has no other
  // way to reach the right text field.
  browsing = recordOf(button);
  if (!browsing) return;
  std::string dir = directoryOf(browsing->cdOtherText, "/dev/");
  Widget box = showBrowser(browsing->dialog, deviceBrowsed, nullptr, dir.c_str(), nullptr);
  setDeviceSearch(box);
  // Searches explicitly, so that the list shows the effect of setDeviceSearch.
  XmFileSelectionDoSearch(box, nullptr);
}

void browseDirectory(Widget button, XtPointer, XtPointer) {
  browsing = recordOf(button);
  if (!browsing) return;
  // The typed path decides where browsing starts: "/home/x/win" opens "/home/x/", and an empty
  // field opens the home directory.
  std::string dir = directoryOf(browsing->configOtherText, get_env_HOME());
  showDirbrowser(browsing->dialog, directoryBrowsed, dir.c_str());
}

// Runs when the terminal started by startLoader has ended, and undoes the insensitivity set by
// installPressed. A dialog whose parent is the top-level window was opened on its own, so the
// program ends with it; with another parent, control goes back to that window.
void loaderEnded(void *data) {
  auto *d = static_cast<LoadWinCDdialog *>(data);
  XtSetSensitive(d->dialog, True);
  XtUnmanageChild(d->dialog);
  if (d->parent == orlamo.topLevel) exitApp(0);
}

// The chosen subdirectory entry, or nullptr for the search entry or a hidden menu.
Widget chosenSubdirectory(LoadWinCDdialog *d) {
  // A hidden menu can still remember an earlier choice, which must not count once it is out of
  // sight.
  if (!XtIsManaged(d->setupPathForm)) return nullptr;
  Widget current = nullptr;
  XtVaGetValues(d->setupPathMenu, XmNmenuHistory, &current, nullptr);
  return current == d->setupPathAutoSearch ? nullptr : current;
}

// Install's steps up to the start; false when one failed.
bool install(LoadWinCDdialog *d) {
  // Every attempt starts from a fresh template, so arguments from an earlier failed press do not
  // pile up.
  d->args = loaderTemplate();
  if (!deviceMethod(d)) {
    std::string dir = textWithoutLeadingBlanks(d->configOtherText);
    if (dir.empty()) return false;
    // With "/mnt/win" in the field, the vector becomes the template followed by "fromdir" and
    // "/mnt/win".
    d->args.insert(d->args.end(), {"fromdir", dir});
    return startLoader(d);
  }
  std::string device;
  if (otherChosen(d)) {
    device = textWithoutLeadingBlanks(d->cdOtherText);
  } else {
    char *chosen = nullptr;
    if (readChosenDevice(d->devMenu, &chosen)) device = chosen;
    // Freed after the copy into device; XtFree accepts the null left when no device was read.
    XtFree(chosen);
  }
  if (device.empty()) return false;
  d->args.insert(d->args.end(), {"cddevice", device});
  Widget subdirectory = chosenSubdirectory(d);
  if (!subdirectory) {
    // The search goes on in the background after this function returns, so what it needs must be
    // in the record by now: the device here, and the "cddevice" pair already in args. True means
    // that the search is under way, not that the loader runs.
    d->device = device;
    return searchSetupDir(d);
  }
  char *label = labelText(subdirectory);
  // For device "/dev/cd0" and an entry labelled "i386", the vector ends in "cddevice", "/dev/cd0",
  // "subdir", "i386".
  d->args.insert(d->args.end(), {"subdir", label ? label : ""});
  XtFree(label);
  return startLoader(d);
}

void installPressed(Widget box, XtPointer, XtPointer) {
  LoadWinCDdialog *d = recordOf(box);
  if (!d) return;
  // Blocks a second press while a search or the loader is running. When install succeeds the
  // dialog is left insensitive, and loaderEnded enables it again. When install fails it is enabled
  // here, with a bell, since an empty field brings up no error box.
  XtSetSensitive(d->dialog, False);
  if (!install(d)) {
    XtSetSensitive(d->dialog, True);
    XBell(XtDisplay(d->dialog), 0);
  }
}

void exitPressed(Widget box, XtPointer, XtPointer) {
  XtUnmanageChild(box);
  exitApp(0);
}

Widget browseButton(Widget parent, const char *name, XtCallbackProc pressed) {
  Widget b = makeButton(parent, name, "Browse");
  XtAddCallback(b, XmNactivateCallback, pressed, nullptr);
  return b;
}

Widget methodToggle(Widget parent, const char *name, const char *text, intptr_t method) {
  Widget t = makeToggle(parent, name, text, true);
  XtVaSetValues(t, XmNuserData, method, nullptr);
  XtAddCallback(t, XmNvalueChangedCallback, methodChosen, nullptr);
  return t;
}

Widget pathField(Widget parent, const char *name) {
  Widget field = makeTextField(parent, name, 8);
  XtVaSetValues(field, XmNwidth, 134, nullptr);
  return field;
}

// The text field below the heading with its Browse button beside it.
void fieldRow(Widget above, Widget field, Widget browse) {
  // The field is placed first because the button is attached to its side.
  placeIn(field, above, nullptr);
  // The bottom attachment puts the gap under the field into the form's height, which fitMethodForm
  // later reads.
  XtVaSetValues(field, XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 5, nullptr);
  placeIn(browse, above, field);
  stretchRight(browse);
}

void buildDeviceForm(LoadWinCDdialog *d, Widget form4) {
  d->devForm = XtVaCreateManagedWidget("devForm", xmFormWidgetClass, form4, XmNtopAttachment, XmATTACH_FORM,
                                       XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                       nullptr);
  Widget heading = makeLabel(d->devForm, "labelGadget1", "CD ROM Install");
  placeIn(heading, nullptr, nullptr, 0, 0);
  d->devMenu = makeOptionMenu(d->devForm, "devMenu", "Device", "devPane", &d->devPane);
  XtVaSetValues(d->devMenu, XmNuserData, 1, nullptr);
  placeIn(d->devMenu, heading, nullptr, 0, 0);
  d->cdOtherForm = XtVaCreateManagedWidget("cdOtherForm", xmFormWidgetClass, d->devForm, XmNtopAttachment,
                                           XmATTACH_WIDGET, XmNtopWidget, d->devMenu, XmNleftAttachment,
                                           XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment,
                                           XmATTACH_FORM, nullptr);
  Widget other = makeLabel(d->cdOtherForm, "cdOtherLabel", "Other CD-ROM Device");
  placeIn(other, nullptr, nullptr, 0, 0);
  d->cdOtherText = pathField(d->cdOtherForm, "cdOtherText");
  fieldRow(other, d->cdOtherText, browseButton(d->cdOtherForm, "cdOtherBrowse", browseDevice));
}

void buildDirectoryForm(LoadWinCDdialog *d, Widget form4) {
  // Created unmanaged, whereas devForm is managed: this matches the device method being preset and
  // gives fitMethodForm its single visible form.
  d->dirForm = XtVaCreateWidget("dirForm", xmFormWidgetClass, form4, XmNtopAttachment, XmATTACH_FORM,
                                XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
  Widget heading = makeLabel(d->dirForm, "labelGadget2", "From Directory");
  placeIn(heading, nullptr, nullptr, 0, 0);
  d->configOtherText = pathField(d->dirForm, "configOtherText");
  fieldRow(heading, d->configOtherText, browseButton(d->dirForm, "configBrowse", browseDirectory));
}

void buildSetupPathForm(LoadWinCDdialog *d) {
  // A child of mainRC rather than form4, so its coming and going does not enter into
  // fitMethodForm's height.
  d->setupPathForm = XtVaCreateWidget("setupPathForm", xmFormWidgetClass, d->mainRC, nullptr);
  d->setupPathMenu = makeOptionMenu(d->setupPathForm, "setupPathMenu", "Install from subdirectory:",
                                    "setupPathPane", &d->setupPathPane);
  // chosenSubdirectory compares the current entry with this widget; selecting it means searching
  // instead of naming a subdirectory.
  d->setupPathAutoSearch = makeMenuEntry(d->setupPathPane, "setupPathAutoSearch", "Search for install subdirectory");
  XtVaSetValues(d->setupPathAutoSearch, XmNuserData, 1, nullptr);
  placeIn(d->setupPathMenu, nullptr, nullptr, 0, 0);
  XtVaSetValues(d->setupPathMenu, XmNbottomAttachment, XmATTACH_FORM, nullptr);
}

// mainRC stacks its children in creation order, so the order of the calls below is the order on
// the screen: heading, method toggles, the method's form, subdirectory menu.
void build(LoadWinCDdialog *d, Widget parent) {
  d->shell = makeDialogShell(parent, "loadWinCDdialog");
  XmString title = makeXmString("Load Windows CD"), ok = makeXmString(guiText.GUI_INSTALL),
           cancel = makeXmString(guiText.GUI_EXIT), help = makeXmString(guiText.GUI_HELP);
  // XmNautoUnmanage is off because the dialog must stay up after Install is pressed, both for a
  // failed attempt and while the loader runs.
  d->dialog = XtVaCreateWidget("loadWinCDdialog", xmMessageBoxWidgetClass, d->shell, XmNdialogType,
                               XmDIALOG_TEMPLATE, XmNdialogTitle, title, XmNdialogStyle,
                               XmDIALOG_FULL_APPLICATION_MODAL, XmNnoResize, True, XmNautoUnmanage, False,
                               XmNokLabelString, ok, XmNcancelLabelString, cancel, XmNhelpLabelString, help,
                               XmNbuttonFontList, getFontList(orlamo.labelFont), nullptr);
  // The message box holds its own copies of the strings.
  for (XmString s : {title, ok, cancel, help}) XmStringFree(s);
  setDialogFonts(d->dialog);
  XtAddCallback(d->dialog, XmNokCallback, installPressed, nullptr);
  XtAddCallback(d->dialog, XmNcancelCallback, exitPressed, nullptr);
  XtAddCallback(d->dialog, XmNhelpCallback, helpCallback, reinterpret_cast<XtPointer>(intptr_t{kLoadWinCDHelp}));
  d->mainRC = XtVaCreateManagedWidget("mainRC", xmRowColumnWidgetClass, d->dialog, nullptr);

  Widget form3 = XtVaCreateManagedWidget("form3", xmFormWidgetClass, d->mainRC, nullptr);
  d->methodLabel = makeLabel(form3, "methodLabel", "");
  Widget frame = XtVaCreateManagedWidget("methodFrame", xmFrameWidgetClass, d->mainRC, nullptr);
  Widget methods = makeRowColumn(frame, "methodRC", XmVERTICAL, true);
  d->methodDev = methodToggle(methods, "methodDev", "Install from CD-ROM device", kMethodDevice);
  d->methodDir = methodToggle(methods, "methodDir", "Install from a directory", kMethodDirectory);
  Widget form4 = XtVaCreateManagedWidget("form4", xmFormWidgetClass, d->mainRC, XmNresizePolicy, XmRESIZE_ANY,
                                         nullptr);
  buildDeviceForm(d, form4);
  buildDirectoryForm(d, form4);
  buildSetupPathForm(d);
  // Comes last, when the widgets made above exist and can all be given the record.
  attachContextToTree(d->shell, d);
}

}  // namespace

bool startLoader(LoadWinCDdialog *d) {
  std::vector<char *> argv = spawnVector(d->args);
  // A negative result means that the terminal did not start, and then loaderEnded is not relied on
  // to enable the dialog.
  if (execCmdP(XTERM_PATH, argv.data(), 0, loaderEnded, d) >= 0) return true;
  errorBox(d->dialog, "Can't startup xterm");
  // Enabled here as well as in installPressed, so a caller that does not come through Install also
  // leaves a usable dialog.
  XtSetSensitive(d->dialog, True);
  return false;
}

Widget showLoadWinCDdialog(Widget parent) {
  // The parentheses zero the record, so severalFound starts false and the widgets null.
  auto *d = new LoadWinCDdialog();
  // The stored parent also decides in loaderEnded whether the program ends; a null parent counts
  // as the top-level window.
  d->parent = parent ? parent : orlamo.topLevel;
  build(d, d->parent);
  setLabelText(d->methodLabel, "Load Windows CD");
  // The last argument suppresses methodChosen, which is not needed: build has already left the
  // device form showing.
  XmToggleButtonSetState(d->methodDev, True, False);
  initCdromMenu(d->devMenu, d->devPane, nullptr, nullptr, otherDevice, deviceEntry);
  // The entries were created after build attached the record; otherDevice and deviceEntry need it
  // to find their dialog.
  attachContextToTree(d->devPane, d);
  XtUnmanageChild(d->setupPathForm);
  // Hidden before the dialog is managed, so its first layout leaves the form out.
  XtUnmanageChild(d->cdOtherForm);
  XtManageChild(d->dialog);
  return d->dialog;
}
