/*
 * Sets STANDIN_RECORD to a file named after the program before calling record_args; without
 * STANDIN_RECORDS it records nothing.
 */
#include "sibling_record.h"

#include <cstdlib>
#include <string>

#include "record_args.h"

void recordSibling(const char *name, int argc, char **argv) {
  const char *dir = getenv("STANDIN_RECORDS");
  if (!dir) return;
  std::string record = std::string(dir) + "/" + name + ".record";
  setenv("STANDIN_RECORD", record.c_str(), 1);
  record_args(argc, argv);
}
