#include "convert_messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "kmf.h"

namespace {

constexpr const char CATALOGUE[] = "vexalmsg";
constexpr const char CATALOGUE_LANG[] = "En";
constexpr const char CATALOGUE_PATH[] = "/usr/lib/vexal/%N/%L.%C";
constexpr const char DOMAIN[] = "KRT.QPX.DOS.CONVERT";

bool domain_pushed = false;

}  // namespace

void convert_open_catalogue() {
  if (kmf_open_file(CATALOGUE, CATALOGUE_LANG, CATALOGUE_PATH) < 0) return;
  domain_pushed = kmf_push_domain(DOMAIN) == 0;
}

void convert_say(const convertText &text, const char *types, ...) {
  std::string format =
      domain_pushed ? kmf_get_message(text.token, text.default_text) : text.default_text;
  va_list args;
  va_start(args, types);
  fputs(kmf_vformat_string(nullptr, 0, format.c_str(), types, args), stderr);
  va_end(args);
}
