// The texts of a utility, looked up one by one and cut to their buffers.
#include "tooltexts.h"

#include "kmf.h"
#include "printmsg.h"

void tool_load_text(const char* token, const char* default_text, char* slot, int size) {
    open_message_file();  // once per program
    // Without the catalogue the default stands, without a complaint.
    if (kmf_push_domain(PM_SOVAN_DOMAIN) != 0) {
        snprintf(slot, static_cast<size_t>(size), "%s", default_text);
        return;
    }
    snprintf(slot, static_cast<size_t>(size), "%s", get_message_default(token, default_text));
    kmf_pop_domain();
}

void tool_vsay(FILE* stream, const char* text, const char* types, va_list args) {
    char out[TOOL_TEXT_SIZE];
    out[0] = '\0';
    // A text that does not fit is cut: the buffer holds what fitted.
    kmf_vformat_string(out, sizeof out, text, types, args);
    fputs(out, stream);
}
