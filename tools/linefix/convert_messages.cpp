/*
 * Looks up the converter's message texts in a catalogue and prints them to standard error.
 * convert_open_catalogue leaves its result in domain_pushed, which convert_say reads on each call
 * to pick the catalogue's text or the built-in default.
 */
#include "convert_messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kmf.h"

namespace {

constexpr const char CATALOGUE[] = "vexalmsg";
constexpr const char CATALOGUE_LANG[] = "En";
constexpr const char CATALOGUE_PATH[] = "/usr/lib/vexal/%N/%L.%C";
constexpr const char DOMAIN[] = "KRT.QPX.DOS.CONVERT";

bool domain_pushed = false;

}  // namespace

void convert_open_catalogue(const char *invocation_name) {
  if (kmf_open_file(CATALOGUE, CATALOGUE_LANG, CATALOGUE_PATH) < 0) return;
  domain_pushed = kmf_push_domain(DOMAIN) == 0;
  if (domain_pushed) return;
  fprintf(stderr,
          "%s: Message file missing.  Please see installation guide for information\n"
          "\ton how to set up NLSPATH and LANG to find the message file.\n",
          invocation_name);
  exit(1);
}

void convert_say(const convertText &text, const char *types, ...) {
  // Before the catalogue is opened this takes the default text, so a message can be printed at
  // that stage too.
  std::string format =
      domain_pushed ? kmf_get_message(text.token, text.default_text) : text.default_text;
  va_list args;
  va_start(args, types);
  fputs(kmf_vformat_string(nullptr, 0, format.c_str(), types, args), stderr);
  va_end(args);
}
