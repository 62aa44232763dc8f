// Settings, directories, home directory and privileges.
//
// A setting is looked up in the environment first and then in the defaults file
// (lines of name=value). Answers point into cached storage that lives for the
// process: never free or change them.
#pragma once

#include <cstddef>

// The system-wide defaults file.
constexpr const char VEXAL_DEFAULTS_FILE[] = "/etc/default/vexal";
// Built-in variable-data and installed-files directories.
constexpr const char VEXAL_DEFAULT_VARVEXAL[] = "/var/daxholm";
constexpr const char VEXAL_DEFAULT_STATICVEXAL[] = "/opt/daxholm";
// Name of the version file inside the variable-data directory.
constexpr const char VEXAL_VERSION_FILE[] = "Version";

// Size limits of a name=value file; other sizes are not used.
constexpr long VEXAL_ENVFILE_MIN = 5;
constexpr long VEXAL_ENVFILE_MAX = 8192;
// Longest setting name that getVexalEnv looks up.
constexpr std::size_t VEXAL_ENV_NAME_MAX = 80;

// One cache cell per name=value file: start it as nullptr. It then holds the
// parsed entries, or a marker for a missing or unusable file.
using vexalEnvCache = char *;

// Value of `name` in the name=value file `path`, parsing it into `cache` on first
// use; nullptr when the file or the name is missing.
const char *getVexalEnvFile(const char *name, const char *path, vexalEnvCache *cache);
// Environment first, then the defaults file; nullptr when neither has it or the
// name is not 1..80 characters long.
const char *getVexalEnv(const char *name);
// Variable-data and installed-files directories (VARVEXAL, STATICVEXAL): the
// setting, or the built-in default when unset; nullptr when the setting names a
// directory that is not readable and searchable.
const char *getVARVEXAL();
const char *getSTATICVEXAL();
// Value of `name` in the version file of the variable-data directory.
const char *getVexalVersion(const char *name);
// The user's home directory without a trailing slash, never nullptr; its length.
const char *get_env_HOME();
int get_env_HOME_len();

// Modes of release_privs.
enum : int {
  RELEASE_PRIVS_FOREVER = 1,  // real, effective and saved ids all become the real ones
  RELEASE_PRIVS_CHILD = 2,    // effective ids become the real ones (before an exec)
};
// Gives up set-user-id privileges. After a failed drop the process is ended
// with a message on standard error. Does nothing once dropped for good.
void release_privs(int mode);

// Opens a per-user file (log, save or lock file) as the real user: the effective
// ids are switched to the real ones around the open. The path is never followed
// through a symbolic link; a new file gets mode 0600 and is given to the real
// user; an existing one must be a regular file of the real user. `flags` are
// open(2) flags (O_CREAT is implied, O_TRUNC empties an existing file). Answers
// the descriptor, or -1 with errno set; *created tells whether this call made it.
int vexal_open_user_file(const char *path, int flags, bool *created);
// Moves a per-user file to the name `to`, replacing a file of that name, with
// the effective ids switched to the real ones. 0, or -1 with errno set.
int vexal_move_user_file(const char *path, const char *to);
