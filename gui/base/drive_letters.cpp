/*
 * Picks free drive letters and works out the personal drive's host path, both from the
 * configuration that editedConfig returns. Without a configuration no letter counts as free and
 * the personal path is "/". freeLetterFrom with '+' rereads the start letter setting into
 * cdromStartLetter, and nextFreeLetterAfter then steps with that kept value.
 */
#include "drive_letters.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "edited_config.h"
#include "vexalconfig.h"
#include "vexaldiag.h"
#include "vxlenv.h"

char cdromStartLetter = CDROM_START_DEFAULT;

namespace {

// The letter must be upper case A to Z, as it is turned into an index: 'C' gives slot 2.
bool slotFree(char letter) {
  const VexalConfig *c = editedConfig();
  if (!c || !c->drives) return false;
  return c->drives[letter - 'A'].kind == CFG_DRIVE_NONE;
}

char upper(char c) { return static_cast<char>(toupper(static_cast<unsigned char>(c))); }

bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

char readCdromStart() {
  const char *setting = getVexalEnv(CDROM_START_SETTING);
  cdromStartLetter = setting && setting[0] >= 'C' && setting[0] <= 'Z' ? setting[0] : CDROM_START_DEFAULT;
  return cdromStartLetter;
}

char freeLetterFrom(char from, char to) {
  char first = from == CDROM_START_FROM ? readCdromStart() : upper(from);
  char last = upper(to);
  if (!isLetter(first) || !isLetter(last)) return NO_FREE_LETTER;
  for (char l = first; l <= last; ++l)
    if (slotFree(l)) return l;
  return NO_FREE_LETTER;
}

char nextFreeLetterAfter(char current, int step, char from, char to) {
  char first = from == CDROM_START_FROM ? cdromStartLetter : upper(from);
  char last = upper(to);
  if (step == 0 || !isLetter(first) || !isLetter(last)) return NO_FREE_LETTER;
  // The step may be negative: from 'E' with step -1 and lower bound 'C', it tries D, then C, and
  // stops.
  for (int l = upper(current) + step; l >= first && l <= last; l += step)
    if (slotFree(static_cast<char>(l))) return static_cast<char>(l);
  return NO_FREE_LETTER;
}

const char *personalDrivePath() {
  static std::string kept;
  kept = "/";
  const VexalConfig *c = editedConfig();
  if (!c || !c->drives) return kept.c_str();
  // Only a lower-case letter in the low byte gives a valid index: 'c' is 2, while 'C' is negative
  // and yields "/".
  int index = (c->personaldrive & 0xff) - 'a';
  if (index < 0 || index >= CFG_DRIVES) return kept.c_str();
  const VexalDriveDef &slot = c->drives[index];
  if (slot.kind != CFG_DRIVE_DIRECTORY || !slot.path || !*slot.path) return kept.c_str();
  char *expanded = nullptr;
  int r = VexalConfigExpandPath(slot.path, &expanded);
  if (r == 2) {
    VEXAL_DIAG_ERROR("Out of memory\n");
    return nullptr;
  }
  if (r == 0 && expanded) kept = expanded;
  free(expanded);
  // The size test keeps a bare "/" from becoming empty.
  if (kept.size() > 1 && kept.back() == '/') kept.pop_back();
  return kept.c_str();
}
