// The load tables of the three text loaders: identifier, default, buffer.
#pragma once

enum GuiTextKind { GUI_TEXT_PLAIN, GUI_TEXT_TEMPLATE };

struct GuiTextRow {
  const char *id;
  const char *text;  // the default
  char *buffer;
  int size;
  GuiTextKind kind;  // plain texts are formatted without arguments, templates copied
};

extern const GuiTextRow guiGeneralRows[];
extern const int guiGeneralRowCount;
extern const GuiTextRow guiSessionRows[];
extern const int guiSessionRowCount;
extern const GuiTextRow guiDeviceRows[];
extern const int guiDeviceRowCount;
