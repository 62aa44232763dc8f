// Virtual disk volume files as the volume dialogs handle them, safe to run as
// root on paths that users' directories hold: a new volume is created
// exclusively by the program and filled by the volume maker through that open
// file; an existing one is changed or removed only when it is a regular file,
// reached without following links, that carries a FAT boot sector.
#pragma once

#include <sys/types.h>

#include <string>

// Results: done, refused (not a volume, a link, a directory, an existing path),
// or a system error (errno set).
enum : int { VOLUME_DONE = 0, VOLUME_REFUSED = 1, VOLUME_SYSTEM_ERROR = 2, VOLUME_MAKER_FAILED = 3 };

// The permission a volume dialog presets for the path: the others' bits of an
// existing file (write 0666, read 0644, else 0600); a missing file 0666 for
// root and 0600 for anyone else.
mode_t presetVolumeMode(const char *path, int is_root);

// Creates the volume: the file is made with O_EXCL and O_NOFOLLOW, the maker
// (program, argument 0 "partmaker", "-s" when reserve, the open file as
// "/proc/self/fd/3", size_kb) writes through it, then its mode is set on the
// descriptor. A failed maker run removes the file again (VOLUME_MAKER_FAILED,
// its status in *maker_status); a failed mode change leaves it.
int createVolume(const char *maker, const std::string &path, bool reserve, int size_kb, mode_t mode,
                 int *maker_status);
// Sets the mode of an existing volume.
int changeVolumeMode(const std::string &path, mode_t mode);
// Removes an existing volume.
int removeVolume(const std::string &path);

// Whether the first sector and the size look like a volume the maker wrote:
// a jump instruction, 512-byte sectors and a sector count that the file's
// length does not exceed.
bool looksLikeVolume(const unsigned char sector[512], off_t file_size);
