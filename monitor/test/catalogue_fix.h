// The built message catalogue for tests that tell fatal messages apart.
#pragma once

#include <cstring>

#include "printmsg.h"

inline void use_built_catalogue() {
  strcpy(nls_lang, "En");
  nls_path = MONITOR_TEST_CATALOGUES "/%N/%L.%C";
  open_message_file();
}
