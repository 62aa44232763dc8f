// Code-set tables of name translation: which table is the client's, the
// direction of the next translation, and plain string translation.
#pragma once

#include <cstdint>

// Clients whose code set the client table is.
enum : int { NLS_CLIENT_DOS = 1, NLS_CLIENT_WINDOWS = 2 };

// Translation directions.
enum : int {
  NLS_CLIENT_TO_CLIENT = 1,
  NLS_CLIENT_TO_HOST = 2,
  NLS_HOST_TO_CLIENT = 3,
  NLS_HOST_TO_HOST = 4,
};

// Options handed to the code-set library with the substitute '*'.
enum : uint16_t {
  NLS_OPT_PLAIN = 0x1,
  NLS_OPT_STRICT = 0x3,   // plain, failing on an unmappable character
  NLS_OPT_UPPER = 0x9,
  NLS_OPT_LOWER = 0x11,
};
constexpr char NLS_SUBSTITUTE = '*';
// Largest translated text (bytes with the terminating NUL).
constexpr int NLS_TEXT_LIMIT = 4095;

// Makes the choice (NLS_CLIENT_DOS or NLS_CLIENT_WINDOWS) the client table;
// answers the previous choice.
int set_nls_client(int choice);
// Selects the tables of a direction; 0, -1 for an unknown direction, or the
// library's refusal. A repeat of the last direction and client does nothing.
int set_nls_direction(int direction);
// Forgets the last selection, so that the next translation selects again.
void nls_forget_direction();
// Sets the library's options for the next translation.
void nls_options(uint16_t options);

// DOS text to host text and back, into out (NLS_TEXT_LIMIT bytes or more);
// 0, or the library's negative result.
int cvt_to_unix(const char *dos, char *out);
int cvt_to_dos(const char *host, char *out);

// Host text to 16-bit characters (out_len of them with the terminating 0) and
// back, through the host table with strict options; the count, or -1.
int host_to_wide(const char *in, uint16_t *out, int out_len);
int host_from_wide(const uint16_t *in, char *out, int out_size);
// The first character of the host text as a 16-bit character; false when it
// does not convert.
bool host_first_char(const char *in, uint16_t *ch);
