// The device definition editor's record and its field logic: the tokens of
// each class behind their buttons, the shown token in its class frame, and
// saving, deleting, undoing, creating and copying tokens. The dialog's
// callbacks (tokendialog.cpp) make their dialog's record current first.
#pragma once

#include <X11/Intrinsic.h>

#include "base/token_fields.h"
#include "base/token_records.h"
#include "runtime/dialog_runtime.h"
#include "tokendialog.h"

constexpr int TOKEN_CLASSES = 5;  // printer, COM1, COM2, custom, DOS drive

// The dialog's widgets in creation order (the dialogContext's widget array).
struct TokenDialogWidgets {
  Widget shell, dialog, form1;
  Widget classButton[TOKEN_CLASSES];  // by class index
  Widget separatorGadget1, rowColumn4, tokenNew, tokenDelete, tokenUndo, tokenSave, tokenSaveAs;
  Widget tokenMenu[TOKEN_CLASSES], tokenPulldown[TOKEN_CLASSES];
  Widget separatorGadget2;
  Widget commonFrame, form2, adminDescLabel, adminDescription, userAccessMenu, userAccessPulldown, userAccessAll,
      userAccessRoot, failureActionMenu, failurePulldown, errorAbort, errorWarn, errorIgnore;
  Widget COM1Frame, COM1Form, COM1VPIMenu, vpiPulldown, COM1VCOM1, COM1VCOM2, COM1VPIOther, COM1PPILabel,
      COM1PPITextF, COM1IRQFrame, COM1IOPortFrame;
  Widget customFrame, customForm, customVPILabel, customVPITextF, customPPILabel, customPPITextF;
  Widget customRangeFrame[RANGE_KINDS];
  Widget customConfigMenu;
  Widget driveFrame, driveForm, driveLabel, driveText, driveBrowse, driveCreate, drivePathRC, driveRelativePath,
      driveFullPath, label2, driveReadOnly, driveExclusive;
  Widget printerFrame, printerForm, printerCmdLabel, printerCmd, printerIRQFrame, printerIOPortFrame;
  Widget noTokenFrame, noTokenText, deletedFrame, deletedText;
};
constexpr int TOKEN_DIALOG_WIDGETS = static_cast<int>(sizeof(TokenDialogWidgets) / sizeof(Widget));
static_assert(sizeof(TokenDialogWidgets) == TOKEN_DIALOG_WIDGETS * sizeof(Widget), "only widgets");

// What waits for the answer to the unsaved-changes question.
enum class SwitchTo { none, token, tokenClass, newToken };

struct TokenDialog {
  dialogContext context;  // widgets: the array of w
  TokenDialogWidgets w;
  Widget parent;
  int select;
  TokenSelected selected;
  void *selectedClient;
  TokenCancelled cancelled;
  void *cancelledClient;
  int shownClass;        // -1 before a class is shown
  bool failureShown;     // the failure-action menu is managed
  bool filling;          // the fields are being set from a record
  SwitchTo pending;      // the switch the question waits for
  Widget pendingTarget;  // its token button, or its class button
};

// The record of the dialog whose callback runs.
extern TokenDialog *tokenDialog;

// Initialisation: every class's token menu, links, sensitivity, the printer
// class (unless select is set).
void initTokenDialog(TokenDialog *td);
// Fills a class's token menu from the database.
void initTokenMenu(TokenDialog *td, int devclass);

Widget getClassButton(TokenDialog *td, int devclass);
// The shown token's button (nullptr when none), and its record.
Widget shownTokenButton(TokenDialog *td);
tokenRecord *shownRecord(TokenDialog *td);
tokenRecord *recordOf(Widget token_button);

// Class buttons, token buttons and New run through the unsaved-changes question.
void chooseClass(TokenDialog *td, Widget class_button);
void chooseToken(TokenDialog *td, Widget token_button);
void chooseNew(TokenDialog *td);

void markTokenModified();
bool saveToken(TokenDialog *td, Widget token_button);
// The prompt's OK of Save As: false keeps the prompt open.
bool saveTokenAs(TokenDialog *td, const char *name);
void markTokenDeleted(TokenDialog *td);
void undoToken(TokenDialog *td);

// The COM frame's VPI device menu.
void initVPIMenu();
bool okVPIMenu(void *prompt, const char *text);

// The drive frame.
void driveTextChanged(TokenDialog *td);
void drivePathToggled(TokenDialog *td, Widget toggle);
void driveBrowseChosen(const char *path);
void openDriveCreate(TokenDialog *td);
void updateDriveCreate(TokenDialog *td);

// The Help button's topic, or 0.
int shownHelpTopic(TokenDialog *td);
// Shows or hides the failure-action menu by the shown token.
void updateFailureMenu(TokenDialog *td);
