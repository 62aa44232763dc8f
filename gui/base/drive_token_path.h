// The path of a DOS drive token in the device editor: the stored drive name
// (a home-relative path carries "H/"), the text shown in the drive field,
// the conversion between the relative and the full form, and when a volume
// may be created at the path.
#pragma once

#include <string>

// The field's text and toggle for a stored drive name: a name not starting
// with "/" is relative and shown without its first two characters.
struct DriveFieldText {
  std::string text;
  bool relative;
};
DriveFieldText driveFieldFromName(const char *drivename);
// The drive name stored for the field's text: a relative text gets "H/".
std::string driveNameFromField(const std::string &text, bool relative);

// The home directory with one "/" after it.
std::string homePrefix(const char *home);
// The full-path toggle set: a text not starting with "/" gets the prefix.
std::string fullDrivePath(const std::string &text, const char *home);
// The relative toggle set: a text starting with "/" must begin with the
// prefix, which is dropped; false (the full toggle stays) when it does not.
bool relativeDrivePath(const std::string &text, const char *home, std::string *relative);

// Whether "Create Virtual Disk Volume..." is sensitive: for root, with no
// unsaved changes, a path that is absolute, not under "/dev/", does not exist
// (a link counts as existing), and whose parent directory exists (a path whose
// only slash is its first character, or that ends in "/", is not checked).
bool driveCreateAllowed(bool root, bool unsaved, const std::string &path);
