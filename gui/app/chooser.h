// The configuration chooser "config".
#pragma once

#include <X11/Intrinsic.h>

#include "session/maindialog.h"

// Entry text of the system-wide administration (the others: maindialog.h).
constexpr const char CHOOSER_ADMIN_ENTRY[] = "System-Wide Daxholm Administration";

// Builds, fills and shows the chooser; nullptr when the configurations cannot
// be listed (an error box has been shown).
Widget showConfig(Widget parent);
