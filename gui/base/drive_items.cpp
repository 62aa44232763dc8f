/*
 * Decides which drive slots appear in the list and formats the line for each. driveListItem picks
 * a type word and a volume text by the slot's kind, then joins them in fixed columns.
 */
#include "drive_items.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

#include "kmf.h"
#include "vxllog.h"

bool driveListed(const VexalDriveDef &slot) {
  if (slot.kind == CFG_DRIVE_NONE) return false;
  return slot.kind != CFG_DRIVE_TOKEN || (slot.path && *slot.path);
}

std::string driveListItem(char letter, const VexalDriveDef &slot, const DriveItemWords &words,
                          const DriveTokenView &token) {
  size_t width = 0;
  for (const char *w : {words.linux_word, words.dos_word, words.cd_word}) width = std::max(width, strlen(w));
  const char *path = slot.path ? slot.path : "";
  std::string type, volume;
  switch (slot.kind) {
    case CFG_DRIVE_DIRECTORY:
      type = words.linux_word;
      // A relative path such as "home/dos" shows as "$home/dos"; an empty path gets no "$".
      volume = (*path && *path != '/' ? "$" : "") + std::string(path);
      break;
    case CFG_DRIVE_TOKEN:
      type = words.dos_word;
      if (token.description) {
        volume = token.description;
        if (token.unavailable) volume += std::string(" ") + words.unavailable;
      } else {
        if (logFile && dbgEnable) debug_printf("token %s not defined\n", path);
        char text[256];
        kmf_format_string(text, sizeof text, words.undefined, "%s", path);
        volume = text;
      }
      break;
    case CFG_DRIVE_CDROM:
      type = words.cd_word;
      volume = path;
      break;
    default:
      volume = "FLOPPY";
      break;
  }
  // Padding lines up the volumes: with a longest word of 6, each volume starts at offset 5 + 6 + 1
  // = 12. A floppy has an empty type word and gets blanks only.
  type.resize(std::max(width, type.size()), ' ');
  std::string item = std::string(1, static_cast<char>(toupper(static_cast<unsigned char>(letter)))) + ":   ";
  return item + type + " " + volume;
}
