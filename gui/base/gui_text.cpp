/*
 * Fills the program's text buffers from the message catalogue, falling back to built-in defaults.
 * Only loadGuiText opens the message file and pushes the domain, so it comes before the session
 * and device loaders.
 */
#include "gui_text.h"

#include <cstdio>
#include <cstring>

#include "gui_text_rows.h"
#include "kmf.h"
#include "printmsg.h"

GuiTexts guiText;

const char *getGuiMessage(const char *id, const char *default_text) {
  const char *text = kmf_get_message(id, default_text);
  if (text && kmf_errno == 0) return text;
  fprintf(stderr, "kmf_get_message %s kmf_errno=%d\n", id, static_cast<int>(kmf_errno));
  return default_text;
}

// Same lookup and fallback as getGuiMessage, but without the report on stderr.
const char *fetchGuiText(const char *id, const char *default_text) {
  const char *text = kmf_get_message(id, default_text);
  return text && kmf_errno == 0 ? text : default_text;
}

namespace {

void loadRows(const GuiTextRow *rows, int count) {
  for (int i = 0; i < count; ++i) {
    const char *text = getGuiMessage(rows[i].id, rows[i].text);
    // Templates are copied unformatted so that their placeholders remain for later use; other
    // texts are formatted now, without arguments.
    if (rows[i].kind == GUI_TEXT_TEMPLATE) {
      snprintf(rows[i].buffer, static_cast<size_t>(rows[i].size), "%s", text);
    } else {
      kmf_format_string(rows[i].buffer, rows[i].size, text, nullptr);
    }
  }
}

}  // namespace

void loadGuiText() {
  open_message_file();
  kmf_push_domain(PM_SOVAN_DOMAIN);
  loadRows(guiGeneralRows, guiGeneralRowCount);
}

void loadGuiSessionText() { loadRows(guiSessionRows, guiSessionRowCount); }

void loadGuiDeviceText() { loadRows(guiDeviceRows, guiDeviceRowCount); }
