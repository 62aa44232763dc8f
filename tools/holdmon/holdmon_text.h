// The texts of holdmon: catalogue "dosmsg", domain "KRT.QPX.UNIX.HOLDMON", each
// with a built-in default.
#pragma once

struct holdmonText {
  const char *token;
  const char *default_text;
};

// Opens the catalogue and pushes the domain; reports a domain that cannot be
// pushed on standard error.
void holdmon_open_texts(const char *program);
// The text of a token (valid until the next lookup).
const char *holdmon_text(const holdmonText &t);
// Writes the text with "%1".."%9" filled from the arguments, one per printf
// conversion of arg_types ("%s%d"), on standard output.
void holdmon_say(const holdmonText &t, const char *arg_types = nullptr, ...);
