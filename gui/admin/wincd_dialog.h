// The record of one "loadWinCDdialog" and what its Install and the setup
// directory search share.
#pragma once

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "base/setup_search.h"

struct LoadWinCDdialog {
  Widget shell, dialog, mainRC, methodLabel, methodDev, methodDir, devForm, devMenu, devPane, cdOtherForm,
      cdOtherText, dirForm, configOtherText, setupPathForm, setupPathMenu, setupPathPane, setupPathAutoSearch;
  Widget parent;
  bool severalFound;               // the last search found several directories
  std::vector<std::string> args;   // the loader's vector being filled
  // While a search runs:
  Widget busy;
  std::string device;
  SearchFiles files;
};

// Starts the loader's terminal with the record's vector; false after the
// "Can't startup xterm" box.
bool startLoader(LoadWinCDdialog *d);
// Mounts the device and starts the search script in the background; false
// after the failure's box (nothing is left mounted or on disk).
bool searchSetupDir(LoadWinCDdialog *d);
