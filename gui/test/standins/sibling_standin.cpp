// STAND-IN for the programs outside the system that run in the terminal:
// the Windows file loader "brevanel", the DOS image maker "ilvarek" and the
// Windows installer "quorvant" (installed at "/usr/bin/<name>" only in the
// test tree); built once for each, with SIBLING_NAME its name. It records its
// argument vector and ends with the status that the setting
// <NAME>_STATUS_<ARGUMENT 0> (upper case) names, else with 0: quorvant's check
// words are its argument 0.
#include <cctype>
#include <cstdlib>
#include <string>

#include "sibling_record.h"

int main(int argc, char **argv) {
  recordSibling(SIBLING_NAME, argc, argv);
  std::string setting = std::string(SIBLING_NAME) + "_STATUS_" + argv[0];
  for (char &c : setting) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const char *status = getenv(setting.c_str());
  return status ? atoi(status) : 0;
}
