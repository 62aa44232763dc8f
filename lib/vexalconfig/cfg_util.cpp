// Configuration directories, file names and drive locations.
#include "cfg_internal.h"

#include "printmsg.h"
#include "vexaldiag.h"
#include "vxlenv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int cfgUseUserNames = 0;
// A second name for the same int, so a write through either name is seen through both.
int& cfgOtherUser = cfgUseUserNames;
int cfgUpgradeEnabled = 1;
int& cfgAutoUpgrade = cfgUpgradeEnabled;
int cfgUpgradeDropPrivs = 0;

namespace {

char* myConfigDir = nullptr;

// Hands the result through unchanged, so it can wrap a return value. Null is reported as a failed
// allocation, and ownership stays with the caller.
char* logged(const char* label, char* result) {
    if (result)
        VEXAL_DIAG_TRACE("%s ret %s\n", label, result);
    else
        VEXAL_DIAG_ERROR("%s malloc failed %d\n", label, errno);
    return result;
}

// Either suffix is enough. A path that could not be allocated counts as not found.
bool hasConfig(const char* dir, const char* name) {
    for (const char* suffix : {CFG_DOS_SUFFIX, CFG_WIN_SUFFIX}) {
        char* path = cfgJoin(dir, "/", name, suffix);
        bool found = path && access(path, F_OK) == 0;
        free(path);
        if (found) return true;
    }
    return false;
}

}  // namespace

// The path is built once and owned here, so callers must not free it. A failed allocation answers
// "" and is not remembered, so the next call tries again, while a failed mkdir is only logged and
// the path still returned.
const char* VexalGet_My_ConfigDir() {
    if (myConfigDir) return myConfigDir;
    myConfigDir = logged("VexalGet_My_ConfigDir:", cfgJoin(get_env_HOME(), "/", CFG_DIR_NAME));
    if (!myConfigDir) return "";
    if (mkdir(myConfigDir, 0755) == 0) {
        // Under set-user-id the new directory belongs to the effective user; this gives it to the
        // real one.
        if (chown(myConfigDir, getuid(), getgid()) != 0)
            VEXAL_DIAG_ERROR("chown %s failed, errno = %d\n", myConfigDir, errno);
    } else if (errno != EEXIST) {
        VEXAL_DIAG_ERROR("mkdir %s failed, errno = %d\n", myConfigDir, errno);
    }
    // Root needs only a "dos" configuration; other users need "win" as well.
    if (cfgUpgradeEnabled && (!hasConfig(myConfigDir, "dos") || (getuid() != 0 && !hasConfig(myConfigDir, "win"))))
        VexalConfig_Upgrade();
    return myConfigDir;
}

char* VexalMake_My_ConfigFilename(const char* name, const char* suffix) {
    return logged("VexalMake_My_ConfigFilename:", cfgJoin(VexalGet_My_ConfigDir(), "/", name, suffix ? suffix : ""));
}

const char* VexalGet_U_HomeDir(const char* owner) {
    if (owner && strcmp(owner, CFG_SYSTEM_OWNER) == 0) {
        const char* var = getVARVEXAL();
        return var ? var : "/";
    }
    // With cfgUseUserNames off, an owner other than CFG_SYSTEM_OWNER gets the current user's home.
    if (!cfgUseUserNames || !owner) return get_env_HOME();
    struct passwd* pw = getpwnam(owner);
    if (!pw) {
        VEXAL_DIAG_ERROR("No user returned from getpwuid.\n");
        cfgErrno = CFG_SYSERR;
        printmsg("PASSWD_INFO", PM_FATAL, stderr, "%s", "getpwuid");
        return "/";
    }
    if (strcmp(pw->pw_dir, "/") == 0) {
        const char* rootHome = getVexalEnv("VEXAL_ROOT_HOME");
        if (rootHome && rootHome[0] == '/' && access(rootHome, R_OK | X_OK) == 0) return rootHome;
    }
    // This points into getpwnam's static storage, which a later passwd lookup may overwrite, so it
    // has to be copied soon, as cfgJoin does for VexalMake_U_ConfigDirname.
    return pw->pw_dir;
}

char* VexalMake_U_ConfigDirname(const char* owner) {
    if (!owner) return logged("VexalMake_U_ConfigDirname:", strdup(VexalGet_My_ConfigDir()));
    return logged("VexalMake_U_ConfigDirname:", cfgJoin(VexalGet_U_HomeDir(owner), "/", CFG_DIR_NAME));
}

char* VexalMake_U_ConfigFilename(const char* owner, const char* name, const char* suffix) {
    if (!suffix) suffix = "";
    if (!owner)
        return logged("VexalMake_U_ConfigFilename:", VexalMake_My_ConfigFilename(name, suffix));
    char* dir = VexalMake_U_ConfigDirname(owner);
    char* path = dir ? cfgJoin(dir, "/", name, suffix) : nullptr;
    free(dir);
    return logged("VexalMake_U_ConfigFilename:", path);
}

// Answers 0 with a path the caller frees, 1 when the leading name has no value, 2 when memory runs
// out and 3 for a missing argument or empty location. With home "/u", "home/cfg/" splits into
// "home" and "/cfg/", joins to "/u/cfg/" and ends as "/u/cfg".
int VexalConfigExpandPath(const char* location, char** result) {
    if (!result) return 3;
    *result = nullptr;
    if (!location || !*location) return 3;
    char* path;
    if (location[0] == '/') {
        path = strdup(location);
    } else {
        const char* slash = strchr(location, '/');
        std::string base(location, slash ? slash - location : strlen(location));
        const char* value = base == "home" || base == "HOME" ? get_env_HOME() : getVexalEnv(base.c_str());
        if (!value) return 1;
        path = cfgJoin(value, slash ? slash : "/");
    }
    if (!path) return 2;
    size_t n = strlen(path);
    // The length test keeps a plain "/" from becoming empty.
    if (n > 1 && path[n - 1] == '/') path[n - 1] = '\0';
    *result = path;
    return 0;
}
