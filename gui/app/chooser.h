// The configuration chooser "config".
#pragma once

#include <X11/Intrinsic.h>

// Entry texts of the chooser.
constexpr const char CHOOSER_ADMIN_ENTRY[] = "System-Wide Daxholm Administration";
constexpr const char CHOOSER_WINDOWS_ENTRY[] = "Personal Windows Setup";
constexpr const char CHOOSER_CONFIG_PREFIX[] = "Personal Daxholm session configuraton: ";

// Builds, fills and shows the chooser; nullptr when the configurations cannot
// be listed (an error box has been shown).
Widget showConfig(Widget parent);
