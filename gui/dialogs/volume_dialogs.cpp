// partdialog and vdiskdialog. The volume files are made, re-moded and removed
// through base/volume_files.h, never by running a program on a path.
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/ArrowB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/ToggleB.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/cmd_runner.h"
#include "base/gui_text.h"
#include "base/home_path.h"
#include "base/token_tables.h"
#include "base/volume_files.h"
#include "kmf.h"
#include "runtime/app_state.h"
#include "runtime/dialog_runtime.h"
#include "runtime/error_boxes.h"
#include "runtime/help.h"
#include "runtime/widget_helpers.h"
#include "standard_dialogs.h"
#include "volume_dialogs.h"
#include "vxlenv.h"

namespace {

constexpr int kPartHelpTopic = 27;
constexpr int kVdiskHelpTopic = 17;
// The scale counts megabytes, because partOk multiplies its value by 1024. The end labels "8MB"
// and "32MB" in buildPart are plain text, so a change of the range must be made there too.
constexpr int kScaleMin = 8, kScaleMax = 32, kScaleFirst = 8;
constexpr size_t kTitleMax = 79;
constexpr size_t kMakerPathMax = 1024;
constexpr char kDeleteQuestion[] = "Are you sure you want to delete\nthe selected virtual disk volume?";
constexpr char kNotVolume[] = "\"%1\" is not a virtual disk volume; it was left unchanged.";

// There is one instance, part. Its widgets are built on the first use and then kept, while path,
// modify and done are overwritten by each showPartdialog call and read later by the callbacks.
struct PartDialog {
  Widget shell, partdialog, form3, partLabel, partSizeLabel, partArrowDec, partArrowInc, partScale, partMinLabel,
      partMaxLabel, partReserveSpace, partPermFrame, label5, partPermRC, partPermNone, partPermRO, partPermRW;
  // The arguments of the current use.
  std::string path;
  // Zero creates the volume, anything else only changes the mode of an existing one.
  int modify;
  // May be null. It is not called after a cancel or a failure.
  VolumeDone done;
};
PartDialog part = {};

struct VdiskDialog {
  Widget shell, vdiskdialog, form1, vdiskInstLabel, vdiskCreate, vdiskModify, vdiskDelete, vdiskWindow, vdiskList;
  // List row n belongs to records[n - 1], so the list and this table are filled and emptied
  // together.
  TokenTable tokens;
};
VdiskDialog vdisk = {};

Widget label(Widget parent, const char *name, const char *text) {
  XmString s = makeXmString(text);
  Widget w = XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent, XmNlabelString, s, nullptr);
  XmStringFree(s);
  return w;
}

// The mode travels in XmNuserData as an integer cast to a pointer, not as an address. chosenMode
// casts it back the same way, so both casts must change together.
Widget toggle(Widget parent, const char *name, const char *text, mode_t mode) {
  XmString s = makeXmString(text);
  Widget w = XtVaCreateManagedWidget(name, xmToggleButtonWidgetClass, parent, XmNlabelString, s, XmNuserData,
                                     static_cast<XtPointer>(reinterpret_cast<void *>(uintptr_t{mode})), nullptr);
  XmStringFree(s);
  return w;
}

// Places a child of a form by its top and left edges. A null neighbour means the edge of the form
// itself, otherwise the neighbour must already exist as a child of the same form. The right and
// bottom edges are left alone.
void attach(Widget w, Widget above, Widget left, int top, int left_offset) {
  XtVaSetValues(w, XmNtopAttachment, above ? XmATTACH_WIDGET : XmATTACH_FORM, XmNtopWidget, above, XmNtopOffset, top,
                XmNleftAttachment, left ? XmATTACH_WIDGET : XmATTACH_FORM, XmNleftWidget, left, XmNleftOffset,
                left_offset, nullptr);
}

// The path takes the place of %1 in the text. The formatted result is bounded by the local buffer
// and copied into the returned string.
std::string withPath(const char *text, const std::string &path) {
  char box[GUI_MESSAGE_SIZE + 1024];
  kmf_format_string(box, sizeof box, text, "%s", path.c_str());
  return box;
}

// "Volume: path", the words of the error boxes; the title line is cut to 79 characters.
std::string volumeWords(const std::string &path) { return std::string(guiText.GUI_VOLUME_LABEL) + ": " + path; }
std::string volumeTitle(const std::string &path) { return volumeWords(path).substr(0, kTitleMax); }

void notVolumeBox(Widget parent, const std::string &path) {
  errorBox(parent, withPath(fetchGuiText("GUI_NOT_A_VOLUME", kNotVolume), path).c_str());
}

// Takes the mode from the first toggle that is set, so the permission values are written down only
// where buildPart creates the toggles. With none set the result is 0600, the mode that gives
// others no access.
mode_t chosenMode() {
  for (Widget t : {part.partPermNone, part.partPermRO, part.partPermRW}) {
    if (!XmToggleButtonGetState(t)) continue;
    XtPointer data = nullptr;
    XtVaGetValues(t, XmNuserData, &data, nullptr);
    return static_cast<mode_t>(reinterpret_cast<uintptr_t>(data));
  }
  return 0600;
}

// Callback of both arrows, with the step of -1 or 1 as client data. A step out of the range is
// dropped: at 32 the right arrow gives 33, and the scale stays where it is.
void scaleStep(Widget, XtPointer step, XtPointer) {
  int value = 0;
  XmScaleGetValue(part.partScale, &value);
  int next = value + static_cast<int>(reinterpret_cast<intptr_t>(step));
  if (next >= kScaleMin && next <= kScaleMax) XmScaleSetValue(part.partScale, next);
}

// Creates the volume or changes its mode, depending on part.modify. Each failure shows a box and
// returns before the end, so the dialog stays up with the user's settings and OK can be pressed
// again. Only success reaches done and hides the dialog.
void partOk(Widget, XtPointer, XtPointer) {
  std::string path = expandHomePath(part.path.c_str());
  Widget box = part.partdialog;
  if (!part.modify) {
    const char *dir = getVexalEnv("STATICVEXAL");
    // The volume maker is installed among the programs, below "bin".
    std::string maker = std::string(dir ? dir : "") + "/bin/partmaker";
    if (maker.size() >= kMakerPathMax) maker.resize(kMakerPathMax - 1);
    int size = 0;
    XmScaleGetValue(part.partScale, &size);
    int status = 0;
    // The size is passed in kilobytes: 8 on the scale becomes 8192, and 32 becomes 32768.
    int r = createVolume(maker.c_str(), path, XmToggleButtonGetState(part.partReserveSpace), size * 1024,
                         chosenMode(), &status);
    // exitStatusBox takes no status argument but prints the global lastExitStatus, so the status
    // has to be stored there before the call.
    if (r == VOLUME_MAKER_FAILED) {
      lastExitStatus = status;
      exitStatusBox(box, volumeWords(path).c_str());
      return;
    }
    if (r != VOLUME_DONE) {
      // errnoBox reads errno itself, so put no call that may change errno between the failed
      // operation and this box.
      errnoBox(box, volumeWords(path).c_str());
      return;
    }
  } else {
    // The size and the reserve toggle play no part here. A refusal gets its own words, since the
    // text of errno is used only for the other failures.
    int r = changeVolumeMode(path, chosenMode());
    if (r == VOLUME_REFUSED) {
      notVolumeBox(box, path);
      return;
    }
    if (r != VOLUME_DONE) {
      errnoBox(box, volumeWords(path).c_str());
      return;
    }
  }
  // vdiskdialog passes vdiskRefresh here, which looks at the file again, so this must come after
  // the volume has been created or changed.
  if (part.done) part.done();
  XtUnmanageChild(part.partdialog);
}

void partCancel(Widget, XtPointer, XtPointer) { XtUnmanageChild(part.partdialog); }

// Creates the widgets once and leaves the dialog unmanaged for showPartdialog to show. The order
// of creation matters, because attach needs the neighbour to exist: partLabel comes first, and
// each later widget hangs on earlier ones.
void buildPart(Widget parent) {
  part.shell = makeDialogShell(parent, "partdialog");
  XmString title = makeXmString(" "), ok = makeXmString(guiText.GUI_CREATE_LABEL),
           cancel = makeXmString(guiText.GUI_CANCEL), help = makeXmString(guiText.GUI_HELP);
  // A template message box has no symbol or message of its own and takes form3 as its work area.
  // XmNautoUnmanage is off because Motif would otherwise hide the dialog on OK before partOk could
  // keep it open after an error.
  part.partdialog = XtVaCreateWidget("partdialog", xmMessageBoxWidgetClass, part.shell, XmNdialogType,
                                     XmDIALOG_TEMPLATE, XmNdialogTitle, title, XmNdialogStyle,
                                     XmDIALOG_FULL_APPLICATION_MODAL, XmNautoUnmanage, False, XmNokLabelString, ok,
                                     XmNcancelLabelString, cancel, XmNhelpLabelString, help, nullptr);
  // Motif keeps its own copies of compound strings set as resources, so these are released as soon
  // as the widget exists.
  for (XmString s : {title, ok, cancel, help}) XmStringFree(s);
  part.form3 = XtVaCreateManagedWidget("form3", xmFormWidgetClass, part.partdialog, nullptr);
  part.partLabel = label(part.form3, "partLabel", guiText.GUI_VOLUME_LABEL);
  attach(part.partLabel, nullptr, nullptr, 5, 5);
  part.partSizeLabel = label(part.form3, "partSizeLabel", guiText.GUI_SIZE_LABEL);
  attach(part.partSizeLabel, part.partLabel, nullptr, 15, 5);
  part.partArrowDec = XtVaCreateManagedWidget("partArrowDec", xmArrowButtonWidgetClass, part.form3, XmNarrowDirection,
                                              XmARROW_LEFT, XmNwidth, 20, XmNheight, 20, nullptr);
  attach(part.partArrowDec, part.partLabel, part.partSizeLabel, 25, 10);
  part.partScale = XtVaCreateManagedWidget("partScale", xmScaleWidgetClass, part.form3, XmNorientation, XmHORIZONTAL,
                                           XmNminimum, kScaleMin, XmNmaximum, kScaleMax, XmNvalue, kScaleFirst,
                                           XmNshowValue, True, XmNwidth, 200, nullptr);
  attach(part.partScale, part.partLabel, part.partArrowDec, 5, 5);
  part.partArrowInc = XtVaCreateManagedWidget("partArrowInc", xmArrowButtonWidgetClass, part.form3, XmNarrowDirection,
                                              XmARROW_RIGHT, XmNwidth, 20, XmNheight, 20, nullptr);
  attach(part.partArrowInc, part.partLabel, part.partScale, 25, 5);
  part.partMinLabel = label(part.form3, "partMinLabel", "8MB");
  attach(part.partMinLabel, part.partScale, part.partArrowDec, 0, 5);
  part.partMaxLabel = label(part.form3, "partMaxLabel", "32MB");
  // Lines the label's right edge up with the right edge of the scale. attach cannot do this, as it
  // sets only the top and left edges.
  XtVaSetValues(part.partMaxLabel, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, part.partScale,
                XmNrightAttachment, XmATTACH_OPPOSITE_WIDGET, XmNrightWidget, part.partScale, nullptr);
  XmString reserve = makeXmString(guiText.GUI_RESERVE_SPACE_LABEL);
  part.partReserveSpace = XtVaCreateManagedWidget("partReserveSpace", xmToggleButtonWidgetClass, part.form3,
                                                  XmNlabelString, reserve, nullptr);
  XmStringFree(reserve);
  attach(part.partReserveSpace, part.partMinLabel, nullptr, 10, 5);
  part.partPermFrame = XtVaCreateManagedWidget("partPermFrame", xmFrameWidgetClass, part.form3, nullptr);
  // Only the right edge is fixed here. The widget above the frame depends on the use, so
  // showPartdialog sets the top and left edges each time.
  XtVaSetValues(part.partPermFrame, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 5, nullptr);
  XmString heading = makeXmString(guiText.GUI_OTHER_PERMISSION_LABEL);
  part.label5 = XtVaCreateManagedWidget("label5", xmLabelWidgetClass, part.partPermFrame, XmNlabelString, heading,
                                        XmNchildType, XmFRAME_TITLE_CHILD, nullptr);
  XmStringFree(heading);
  // The create function returns the box unmanaged. It is managed after its three toggles have been
  // added, so it is laid out once with all of them.
  part.partPermRC = XmCreateRadioBox(part.partPermFrame, const_cast<char *>("partPermRC"), nullptr, 0);
  // The owner can read and write in all three modes. The group and others get the same bits: none
  // with 0600, read with 0644, read and write with 0666.
  part.partPermNone = toggle(part.partPermRC, "partPermNone", guiText.GUI_OTHER_NO_ACCESS_LABEL, 0600);
  part.partPermRO = toggle(part.partPermRC, "partPermRO", guiText.GUI_OTHER_READ_ONLY_LABEL, 0644);
  part.partPermRW = toggle(part.partPermRC, "partPermRW", guiText.GUI_OTHER_READ_WRITE_LABEL, 0666);
  XtManageChild(part.partPermRC);
  setDialogFonts(part.partdialog);
  XtAddCallback(part.partArrowDec, XmNactivateCallback, scaleStep, reinterpret_cast<XtPointer>(intptr_t{-1}));
  XtAddCallback(part.partArrowInc, XmNactivateCallback, scaleStep, reinterpret_cast<XtPointer>(intptr_t{1}));
  XtAddCallback(part.partdialog, XmNokCallback, partOk, nullptr);
  XtAddCallback(part.partdialog, XmNcancelCallback, partCancel, nullptr);
  XtAddCallback(part.partdialog, XmNhelpCallback, helpCallback, reinterpret_cast<XtPointer>(intptr_t{kPartHelpTopic}));
}

// vdiskdialog: the selected token's volume path, or "" when none.
std::string selectedVolume() {
  int *positions = nullptr, count = 0;
  std::string path;
  // The list allocates the positions array and the caller has to free it. If nothing is selected
  // the pointer stays null, which XtFree accepts.
  if (XmListGetSelectedPos(vdisk.vdiskList, &positions, &count) && count == 1) {
    // Motif counts list positions from 1 and the table from 0: the third row has position 3 and
    // uses records[2].
    int index = positions[0] - 1;
    // A row without a record or without a drive name leaves the path empty, which the callers
    // treat as no selection.
    if (index >= 0 && index < static_cast<int>(vdisk.tokens.records.size()) && vdisk.tokens.records[index] &&
        vdisk.tokens.records[index]->u.drive.drivename)
      path = expandHomePath(vdisk.tokens.records[index]->u.drive.drivename);
  }
  XtFree(reinterpret_cast<char *>(positions));
  return path;
}

// Sets the three buttons from the selected path and the present state of the file system. It has
// to run after whatever can change either: a new selection, a create, a modify or a delete.
void vdiskRefresh() {
  std::string path = selectedVolume();
  // Compares just the first five characters, so "/dev/fd0" counts as a device. For such a token
  // all three buttons stay off.
  bool device = path.compare(0, 5, "/dev/") == 0;
  struct stat st;
  bool exists = !path.empty() && stat(path.c_str(), &st) == 0;
  // Create needs a path at which nothing exists yet, the other two need an existing file. They
  // don't test for an empty path because exists is already false then.
  XtSetSensitive(vdisk.vdiskCreate, !path.empty() && !device && !exists);
  XtSetSensitive(vdisk.vdiskModify, !device && exists);
  XtSetSensitive(vdisk.vdiskDelete, !device && exists);
}

void vdiskSelected(Widget, XtPointer, XtPointer) { vdiskRefresh(); }

// Serves both buttons, with 0 for create and 1 for modify as client data. The local path may go
// away on return, because showPartdialog copies it into part.path.
void vdiskCreateOrModify(Widget, XtPointer modify, XtPointer) {
  std::string path = selectedVolume();
  if (path.empty()) return;
  showPartdialog(vdisk.vdiskdialog, path.c_str(), static_cast<int>(reinterpret_cast<intptr_t>(modify)),
                 vdiskRefresh);
}

// Runs when the question is answered with yes. The selection is read again at that moment, since
// nothing is handed over from vdiskDelete.
void deleteConfirmed() {
  std::string path = selectedVolume();
  int r = removeVolume(path);
  if (r == VOLUME_REFUSED)
    notVolumeBox(vdisk.vdiskdialog, path);
  else if (r != VOLUME_DONE)
    errnoBox(vdisk.vdiskdialog, volumeWords(path).c_str());
  // Runs after a failure as well, so the buttons match what is really on the disk.
  vdiskRefresh();
}

void vdiskDelete(Widget, XtPointer, XtPointer) { showQuestion(vdisk.vdiskdialog, kDeleteQuestion, deleteConfirmed, nullptr); }

// The OK button of this dialog is labelled as exit and ends the whole program with status 0. It
// does not return to a caller.
void vdiskExit(Widget, XtPointer, XtPointer) {
  freeTokenTable(&vdisk.tokens);
  exitApp(0);
}

// Runs when the dialog leaves the screen. Rows and records go together, so no row is left that
// points into a freed table; showVdiskdialog reads both afresh.
void vdiskHidden(Widget, XtPointer, XtPointer) {
  XmListDeleteAllItems(vdisk.vdiskList);
  freeTokenTable(&vdisk.tokens);
}

// left and right are positions in hundredths of the form's width, so the buttons keep their
// proportions when the dialog is resized. The callers use 0-30, 35-65 and 70-100, which leaves
// gaps of 5. Each button starts insensitive until vdiskRefresh allows it.
Widget vdiskButton(const char *name, const char *text, int left, int right) {
  XmString s = makeXmString(text);
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, vdisk.form1, XmNlabelString, s, XmNsensitive,
                                     False, XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_POSITION,
                                     XmNleftPosition, left, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition,
                                     right, nullptr);
  XmStringFree(s);
  return b;
}

void buildVdisk(Widget parent) {
  vdisk.shell = makeDialogShell(parent, "vdiskdialog");
  XmString title = makeXmString(guiText.GUI_VDISK_TITLE), ok = makeXmString(guiText.GUI_EXIT),
           help = makeXmString(guiText.GUI_HELP);
  vdisk.vdiskdialog = XtVaCreateWidget("vdiskdialog", xmMessageBoxWidgetClass, vdisk.shell, XmNdialogType,
                                       XmDIALOG_TEMPLATE, XmNdialogTitle, title, XmNdialogStyle,
                                       XmDIALOG_FULL_APPLICATION_MODAL, XmNokLabelString, ok, XmNhelpLabelString, help,
                                       XmNautoUnmanage, False, nullptr);
  for (XmString s : {title, ok, help}) XmStringFree(s);
  vdisk.form1 = XtVaCreateManagedWidget("form1", xmFormWidgetClass, vdisk.vdiskdialog, nullptr);
  vdisk.vdiskInstLabel = label(vdisk.form1, "vdiskInstLabel", guiText.GUI_VDISK_INSTRUCTION_MSG);
  attach(vdisk.vdiskInstLabel, nullptr, nullptr, 5, 5);
  vdisk.vdiskCreate = vdiskButton("vdiskCreate", guiText.GUI_CREATE_LABEL, 0, 30);
  vdisk.vdiskModify = vdiskButton("vdiskModify", guiText.GUI_MODIFY_LABEL, 35, 65);
  vdisk.vdiskDelete = vdiskButton("vdiskDelete", guiText.GUI_DELETE, 70, 100);
  vdisk.vdiskList = makeBrowseList(vdisk.form1, "vdiskList", 6);
  vdisk.vdiskWindow = XtParent(vdisk.vdiskList);
  // The list sits inside a scrolled window, and form attachments work only on direct children of
  // the form, so they are set on the list's parent. Its bottom hangs on vdiskCreate, which is why
  // the buttons are created before the list.
  XtVaSetValues(vdisk.vdiskWindow, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, vdisk.vdiskInstLabel,
                XmNtopOffset, 5, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, vdisk.vdiskCreate, XmNbottomOffset, 5,
                nullptr);
  setDialogFonts(vdisk.vdiskdialog);
  XtAddCallback(vdisk.vdiskList, XmNbrowseSelectionCallback, vdiskSelected, nullptr);
  XtAddCallback(vdisk.vdiskCreate, XmNactivateCallback, vdiskCreateOrModify, reinterpret_cast<XtPointer>(intptr_t{0}));
  XtAddCallback(vdisk.vdiskModify, XmNactivateCallback, vdiskCreateOrModify, reinterpret_cast<XtPointer>(intptr_t{1}));
  XtAddCallback(vdisk.vdiskDelete, XmNactivateCallback, vdiskDelete, nullptr);
  XtAddCallback(vdisk.vdiskdialog, XmNokCallback, vdiskExit, nullptr);
  XtAddCallback(vdisk.vdiskdialog, XmNunmapCallback, vdiskHidden, nullptr);
  XtAddCallback(vdisk.vdiskdialog, XmNhelpCallback, helpCallback,
                reinterpret_cast<XtPointer>(intptr_t{kVdiskHelpTopic}));
}

// Makes the box's present size the smallest the user can shrink the shell to. It must be called
// after the box is managed, when its size has been worked out.
void setMinimumSize(Widget shell, Widget box) {
  Dimension width = 0, height = 0;
  XtVaGetValues(box, XmNwidth, &width, XmNheight, &height, nullptr);
  XtVaSetValues(shell, XmNminWidth, width, XmNminHeight, height, nullptr);
}

}  // namespace

void showPartdialog(Widget parent, const char *path, int modify, VolumeDone done) {
  part.path = path ? path : "";
  part.modify = modify;
  part.done = done;
  // The parent counts on the first call only, as later calls reuse the shell made then.
  if (!part.shell) buildPart(parent ? parent : orlamo.topLevel);
  setLabelText(part.partLabel, volumeTitle(part.path).c_str());
  Widget size_widgets[] = {part.partSizeLabel, part.partArrowDec, part.partArrowInc, part.partScale,
                           part.partMinLabel,  part.partMaxLabel, part.partReserveSpace};
  XmString ok = makeXmString(modify ? guiText.GUI_OK : guiText.GUI_CREATE_LABEL);
  XtVaSetValues(part.partdialog, XmNokLabelString, ok, nullptr);
  XmStringFree(ok);
  if (modify) {
    XtUnmanageChildren(size_widgets, XtNumber(size_widgets));
    // The size widgets are hidden in this use, so the frame moves up to the path label. In the
    // other branch it goes back below partReserveSpace.
    attach(part.partPermFrame, part.partLabel, nullptr, 10, 5);
  } else {
    XtManageChildren(size_widgets, XtNumber(size_widgets));
    attach(part.partPermFrame, part.partReserveSpace, nullptr, 10, 5);
  }
  mode_t preset = presetVolumeMode(expandHomePath(part.path.c_str()).c_str(), orlamo.isRoot);
  // Any preset other than 0666 or 0644 selects no access; 0600 and 0640, for example, both end up
  // there.
  Widget chosen = preset == 0666 ? part.partPermRW : preset == 0644 ? part.partPermRO : part.partPermNone;
  // All three toggles are set, so the choice of the previous use is cleared. The False argument
  // keeps their value-changed callbacks from running.
  for (Widget t : {part.partPermNone, part.partPermRO, part.partPermRW})
    XmToggleButtonSetState(t, t == chosen, False);
  // Managing the child of a dialog shell also pops the shell up, so labels, layout and toggles are
  // all set before this.
  XtManageChild(part.partdialog);
  setMinimumSize(part.shell, part.partdialog);
}

// Empties the list, reads the drive tokens and adds one row per token. If the read fails, the
// dialog is not shown.
void showVdiskdialog(Widget parent) {
  if (!vdisk.shell) buildVdisk(parent ? parent : orlamo.topLevel);
  XmListDeleteAllItems(vdisk.vdiskList);
  int r = readTokenTable(&vdisk.tokens, ADM_CLASS_DOSDRIVE, true);
  if (r == ADM_MEMORY) {
    printf("vdiskdialog: Out of memory\n");
    // Without the flush the line could wait in the buffer when stdout is a file or a pipe.
    fflush(stdout);
    return;
  }
  if (r != ADM_NO_ERROR) {
    errorBox(parent ? parent : orlamo.topLevel, VexalAdminErrorText(r));
    freeTokenTable(&vdisk.tokens);
    return;
  }
  for (int i = 0; i < vdisk.tokens.count; ++i) {
    XmString s = makeXmString(vdisk.tokens.descriptions[i]);
    // Position 0 adds the row at the end, which keeps the rows in table order. selectedVolume
    // depends on that.
    XmListAddItemUnselected(vdisk.vdiskList, s, 0);
    XmStringFree(s);
  }
  // No row is selected at this point, and the buttons may still be on from the last use. The
  // browse callback turns them on again.
  for (Widget b : {vdisk.vdiskCreate, vdisk.vdiskModify, vdisk.vdiskDelete}) XtSetSensitive(b, False);
  XtManageChild(vdisk.vdiskdialog);
  setMinimumSize(vdisk.shell, vdisk.vdiskdialog);
}
