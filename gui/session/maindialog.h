// The personal configuration window "maindialog": four panels (Options,
// Drives & Filesystem, Devices, Display), one shown at a time, and the bottom
// row (Save, Save As..., Start, Cancel, Help).
//
// One window per process. Its widgets and words are a record attached to
// every widget of the window (saveContext); each callback makes the record of
// its widget current for the time it runs (WindowScope).
#pragma once

#include <X11/Intrinsic.h>

// The controls of one startup file (AUTOEXEC.BAT or CONFIG.SYS) in the Options
// panel.
struct StartupFileControls {
  Widget frame, heading, form;
  Widget system, personal, other, otherText, browse;
  Widget menuBar, pane, cascade, systemEntry, personalEntry, otherEntry;
};

// An option menu of device tokens: the menu, its pulldown and its first entry.
struct TokenMenu {
  Widget menu, pane, first;
};

// One printer port of the Devices panel.
struct PrinterPort {
  TokenMenu menu;
  Widget text, up, down;
};

struct MaindialogContext {
  // The widgets, in the order in which the window is built.
  Widget shell, maindialog, sessionLabel;
  Widget form1, optionsButton, drivesButton, devicesButton, displayButton, separatorGadget2;
  Widget saveButton, saveAsButton, startButton, maindialogCancelButton, maindialogHelpButton, separatorGadget3;

  // Options panel.
  Widget optionsForm;
  Widget winSelectionFrame, winSelectionLabelG, winSelectionForm, winSelectionRC, win95Button, win31Button,
      enhModeButton, pagingButton;
  Widget frame1, memoryLabelG, memoryForm, standardLabelG, standardMemTextF, arrowButton3, arrowButton5,
      EMSLabelGadget, EMSMemTextF, EMSIncArrow, EMSDecArrow;
  StartupFileControls autoexec, configsys;
  Widget frame9, commandLabelG, commandText;

  // Devices panel.
  Widget devicesForm;
  Widget COMframe, COMlabelG, COMform;
  TokenMenu com[2];
  Widget LPTframe, LPTlabelG, LPTform, timeoutLabelG;
  PrinterPort lpt[3];
  Widget devicesLabelG, devicesScrolledWindow, devicesList, devicesDetailButton, devicesStatusLabel;

  // Drives panel.
  Widget drivesForm, frame16, drivesInner, driveHeadingDrive, driveHeadingType, driveHeadingVolume, driveWindow,
      driveList, addButton, delButton, propertiesButton, startPersonalButton;

  // Display panel.
  Widget displayForm;
  Widget dosSizeFrame, dosSizeLabelG, dosSizeRC, dosFontMenu, dosFontPane, autoFontButton, smallFontButton,
      mediumFontButton, scaleMenu, scalePane, scaleAutoButton, scaleX1Button, scaleX2Button, displayMenu,
      displayPane, displayAutoButton, displayMDAButton, displayHercButton, displayCGAButton, displayVGAButton;
  Widget frame4, colormapLabelG, colormapForm, sharedColorButton, frame11, levelLabelG, colorLevel,
      colorHighButton, colorMediumButton, colorLowButton, privateColorButton;
  Widget win31SizeFrame, win31SizeLabelG, win31SizeForm, rowColumn5, windowSizeAutoButton, windowSizeCustomButton,
      widthScale, heightScale, pushButton4;
  Widget frame14, optionsLabelG, frame14RC, startzoomButton, autozoomButton, autofreezeButton, clipboardButton;
  Widget frame64, specialKeysLabelG, form61, showmenuButton, unzoomButton;

  // The window's words.
  int changed;                // an edit was made since loading
  Widget currentPanel;        // the panel form that is managed
  Widget currentPanelButton;  // the panel button drawn in exchanged colours
  Widget parent;              // given to showMaindialog
  char *label;                // the chooser's entry, then the configuration name
};

// The prefix of a personal configuration's entry in the chooser, and the entry
// of the personal Windows setup; any other entry is the system-wide
// administration's.
constexpr const char PERSONAL_CONFIG_PREFIX[] = "Personal Daxholm session configuraton: ";
constexpr const char PERSONAL_WINDOWS_ENTRY[] = "Personal Windows Setup";

// The window for a personal configuration's label (PERSONAL_CONFIG_PREFIX and
// the name). With a parent the configuration is loaded and the window shown;
// without one the program runs again with the name as its argument (the
// chooser's OK). The window, or nullptr when it is not shown.
Widget showMaindialog(Widget parent, const char *label);

// The record of the window being served, or nullptr.
MaindialogContext *currentWindow();

// Makes the record attached to the calling widget current while a callback
// runs, and puts the previous one back.
class WindowScope {
 public:
  explicit WindowScope(Widget caller);
  ~WindowScope();
  WindowScope(const WindowScope &) = delete;
  WindowScope &operator=(const WindowScope &) = delete;
  MaindialogContext *window() const;

 private:
  MaindialogContext *saved_;
};
