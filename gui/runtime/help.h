// The help launcher: topics to pages, the help browser, the error boxes.
#pragma once

#include <X11/Intrinsic.h>

#include "base/help_topics.h"

// Remembers the table and the program name (the help directory) and switches
// help on.
void initHelp(const char *program, Widget top_level, const helpTopic *table, int rows);
// Shows the topic's page in the help browser; an unknown topic shows the
// "No help available." box. The two words are not used.
void showHelp(int topic, int unused1, int unused2, Widget caller);
void helpOff();
// A help and help-button callback: client data is the topic number.
void helpCallback(Widget w, XtPointer topic, XtPointer call_data);
