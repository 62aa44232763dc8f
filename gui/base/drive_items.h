// The items of the Drives panel's list: "<letter>:   <type word> <volume>",
// one per used drive slot in letter order.
#pragma once

#include <string>

#include "vexalconfig.h"

// The texts an item is made of (the catalogue's drive words and notes).
struct DriveItemWords {
  const char *linux_word;     // a host directory
  const char *dos_word;       // a DOS drive token
  const char *cd_word;        // a CD-ROM device
  const char *unavailable;    // after a token that cannot be read or is for root only
  const char *undefined;      // template of a token that is not defined ("%1" its name)
};

// What the DOS drive table says of a slot's token.
struct DriveTokenView {
  const char *description;  // nullptr: not in the table
  bool unavailable;         // its record cannot be read or says root only
};

// Whether the slot has an item: it is used, and a DOS drive slot names a token.
bool driveListed(const VexalDriveDef &slot);
// The item of a listed slot (letter 'a'..'z'). The type word is padded to the
// longest of the three words; a host directory whose path does not begin with
// "/" (relative to a setting) is shown with a "$" in front.
std::string driveListItem(char letter, const VexalDriveDef &slot, const DriveItemWords &words,
                          const DriveTokenView &token);
