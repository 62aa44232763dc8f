// Program-wide state of the configuration program that every dialog uses.
#pragma once

#include <X11/Intrinsic.h>

// Application class: the X resource class of the program.
constexpr const char ORLAMO_CLASS[] = "vexal";

struct OrlamoState {
  XtAppContext app;
  Widget topLevel;        // parent of the first dialog; never shown itself
  const char *textFont;   // program fonts (names)
  const char *labelFont;
  const char *boldLabelFont;
  int isRoot;             // the real user id is 0
  int installChoice;      // 1 after "-a dos", 2 after "-a win"
  int fatalExit;          // the message box's OK ends the program with status 1
};
extern OrlamoState orlamo;

// Switches help off and ends the program with the status.
[[noreturn]] void exitApp(int status);

// Runs the program's own file again with progName as argument 0 and the
// configuration name (or none) as the only argument; returns only on failure.
void reexecProgram(const char *config_name);
