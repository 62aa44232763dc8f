// Long-name tunneling: an 8.3 program that deletes or renames a file and makes
// it again under the same DOS name within 15 seconds gets the long host name back.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/types.h>

constexpr int TUNNEL_LIFETIME = 15;  // seconds

// Remembers the pair before the host file is deleted or moved away.
void set_tunneling_name(uint32_t cvt_mode, const char *dos_path, const char *host_path);
// 1 with the remembered host path (NAME_PATH_BUF bytes), owner, group and mode
// when a live pair for the DOS path exists; else 0.
int get_tunneling_name(uint32_t cvt_mode, const char *dos_path, char *host_path, uid_t *uid,
                       gid_t *gid, mode_t *mode);

// Clock of the expiry times (the wall clock in seconds unless replaced).
using tunnel_clock_fn = time_t (*)();
void set_tunnel_clock(tunnel_clock_fn clock);
