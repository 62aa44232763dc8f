// The argument vectors of the CD-ROM mount helper "discmount" of the
// installed-files directory (a program outside the system): "-c" mounts, "-u"
// unmounts; exit status 0 is success.
#pragma once

#include <string>
#include <vector>

// The helper's path below the installed-files directory.
std::string discmountPath();
// "discmount -d DEVICE -m DIRECTORY -c".
std::vector<std::string> discmountMountArgs(const char *device, const char *directory);
// "discmount -d DEVICE -m DIRECTORY -u -c", or without a directory "discmount -d DEVICE -u".
std::vector<std::string> discmountUnmountArgs(const char *device, const char *directory);

// Mounts the device on the directory with the helper and waits: 1 on success.
// A failed mount unmounts the device and, when that succeeds, tries once more.
int mountCdrom(const char *device, const char *directory);
// Unmounts (without a directory: the device wherever it is mounted): 1 on success.
int unmountCdrom(const char *device, const char *directory);
