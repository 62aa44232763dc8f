// Texts of holdmon from its catalogue.
#include "holdmon_text.h"

#include <cstdarg>
#include <cstdio>

#include "kmf.h"

namespace {

// Looks up holdmon's texts in the message catalogue, fills in their arguments and writes them to
// standard output.
constexpr const char CATALOGUE[] = "dosmsg";
constexpr const char LANGUAGE[] = "En";
constexpr const char PATHS[] = "/usr/qpx/%N/%L.%C:/usr/lib/vexal/%N/%L.%C";
constexpr const char DOMAIN[] = "KRT.QPX.UNIX.HOLDMON";

}  // namespace

void holdmon_open_texts(const char *program) {
  // A catalogue that cannot be opened is passed over silently and no domain is pushed; lookups
  // still hand over the built-in default text.
  if (kmf_open_file(CATALOGUE, LANGUAGE, PATHS) < 0) return;
  if (kmf_push_domain(DOMAIN) != 0)
    fprintf(stderr, "%s: Can't push domain \"%s\", kmf_errno %d\n", program, DOMAIN, kmf_errno);
}

const char *holdmon_text(const holdmonText &t) {
  return kmf_get_message(t.token, t.default_text);
}

void holdmon_say(const holdmonText &t, const char *arg_types, ...) {
  va_list args;
  va_start(args, arg_types);
  fputs(kmf_vformat_string(nullptr, 0, holdmon_text(t), arg_types ? arg_types : "", args), stdout);
  va_end(args);
}
