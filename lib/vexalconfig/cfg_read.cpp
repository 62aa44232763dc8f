// Reading configuration files: header, version check, upgrade and the body.
#include "cfg_internal.h"

#include "sysdev.h"
#include "vexaldiag.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Versions up to this one are converted by the upgrade program.
constexpr int32_t kLastOldVersion = 500000;

// Reads one line without its newline into *line; -1 at the end of the file, 1 for
// a line longer than the format allows (skipped whole), else 0.
int readLine(FILE* f, char** line, size_t* size) {
    ssize_t n = getline(line, size, f);
    if (n < 0) return -1;
    if (n > 0 && (*line)[n - 1] == '\n') (*line)[--n] = '\0';
    // Checked after the newline is gone, to match cfgPutLine. getline has already consumed the
    // whole line, so the next call starts at the following one.
    if (n > CFG_LINE_MAX) {
        VEXAL_DIAG_ERROR("Line longer than %d characters\n", CFG_LINE_MAX);
        return 1;
    }
    return 0;
}

// Header: comments and blanks, then session and version in either order. The
// first other key ends it (and is applied). 0 or the code that ends the read.
int readHeader(FILE* f, VexalConfig* c, char** line, size_t* size, bool* sawVersion) {
    bool sawSession = false;
    *sawVersion = false;
    for (;;) {
        int got = readLine(f, line, size);
        // The file ended before the header was complete. This also hits a file that holds a
        // session line and nothing after it.
        if (got < 0) return CFG_BAD_NAME;
        if (got > 0) return CFG_PARSE_INTERNAL_ERROR;
        int item = CFG_ITEM_BLANK;
        if (int r = InputLine(c, *line, &item)) return r;
        if (item == CFG_ITEM_COMMENT || item == CFG_ITEM_BLANK) continue;
        if (item == 0) sawSession = true;
        else if (item == 1) *sawVersion = true;
        else break;
        if (sawSession && *sawVersion) break;
    }
    // A missing version is accepted here, and InputFile then treats the file as old; a missing
    // session is not.
    return sawSession ? 0 : CFG_BAD_NAME;
}

FILE* openConfig(const char* user, const char* name) {
    // If both files exist, the DOS one wins.
    for (const char* suffix : {CFG_DOS_SUFFIX, CFG_WIN_SUFFIX}) {
        char* path = VexalMake_U_ConfigFilename(user, name, suffix);
        if (!path) return nullptr;
        FILE* f = fopen(path, "re");
        if (!f) VEXAL_DIAG_TRACE("Open %s failed, errno = %d\n", path, errno);
        free(path);
        if (f) return f;
    }
    return nullptr;
}

}  // namespace

void VexalConfigMakePersonalDir(const VexalConfig* c) {
    int index = (c->personaldrive & 0xff) - 'a';
    if (index < 0 || index >= CFG_DRIVES) return;
    const VexalDriveDef& d = c->drives[index];
    if (d.kind != CFG_DRIVE_DIRECTORY || !d.path) return;
    char* dir = nullptr;
    // Creates just the last directory of the path; a missing parent makes mkdir fail, which is
    // logged and otherwise ignored.
    if (VexalConfigExpandPath(d.path, &dir) == 0 && access(dir, F_OK) != 0 && mkdir(dir, 0755) != 0)
        VEXAL_DIAG_ERROR("mkdir %s failed, errno = %d\n", dir, errno);
    free(dir);
}

// Takes over f and closes it on every path. Null means no record, with the reason in config_errno.
// A record can also come with a nonzero config_errno, when body lines failed or the version does
// not fit.
VexalConfig* InputFile(FILE* f, const char* name, int upgrade) {
    config_errno = 0;
    VexalConfig* c = VexalConfigNew(nullptr);
    if (!c) {
        fclose(f);
        config_errno = CFG_MEMORY;
        return nullptr;
    }
    char* line = nullptr;
    size_t size = 0;
    bool sawVersion;
    cfgCheckEnhMode = true;
    if (int r = readHeader(f, c, &line, &size, &sawVersion)) {
        free(line);
        fclose(f);
        VexalConfigFree(c);
        config_errno = r;
        return nullptr;
    }

    // Without a version line the file counts as -1 and so as old. "500-0" gives 500000 and is
    // still old, while "500-1" is not.
    int32_t version = sawVersion ? c->version : -1;
    VEXAL_DIAG_TRACE("InputFile: updateConfig %d version %d\n", upgrade, version);
    bool old = version <= kLastOldVersion, newer = version > CFG_VERSION;
    if (old && upgrade) {
        free(line);
        fclose(f);
        VexalConfigFree(c);
        VexalConfig_Upgrade();
        config_errno = CFG_UPGRADED;
        return nullptr;
    }
    bool rewrite = newer && upgrade;
    bool outOfDate = (old || newer) && !upgrade;

    cfgCheckEnhMode = false;
    for (int got; (got = readLine(f, &line, &size)) >= 0;) {
        int item;
        int r = got > 0 ? CFG_PARSE_INTERNAL_ERROR : InputLine(c, line, &item);
        // A bad body line does not stop the read; the field usually keeps its earlier value and
        // the last error code remains.
        if (r) config_errno = r;
    }
    cfgCheckEnhMode = true;
    free(line);
    fclose(f);

    if (rewrite) {
        VexalConfigWrite(name, c, 1);
        config_errno = 0;
    }
    if (outOfDate) config_errno = CFG_BAD_VERSION;
    // Comes after the rewrite, so the record handed to VexalConfigWrite still has the mode from
    // the file and the one in memory is lowered afterwards.
    if (get_enh_allowed() == 0) c->windowsmode = CFG_WINMODE_STANDARD;
    if (upgrade) VexalConfigMakePersonalDir(c);
    return c;
}

VexalConfig* VexalConfigRead(const char* user, const char* name) {
    if (!name || strlen(name) > static_cast<size_t>(CFG_NAME_MAX)) {
        cfgErrno = CFG_BAD_NAME;
        return nullptr;
    }
    // Conversion is tried for the caller's own files only, never when a user is named.
    int upgrade = !user && !cfgUseUserNames && cfgUpgradeEnabled;
    for (;;) {
        memset(cfgItemRead, 0, sizeof cfgItemRead);
        FILE* f = openConfig(user, name);
        if (!f) {
            VEXAL_DIAG_ERROR("Open %s failed, errno = %d\n", name, errno);
            cfgErrno = CFG_SYSERR;
            return nullptr;
        }
        VexalConfig* c = InputFile(f, name, upgrade);
        if (!c && config_errno == CFG_UPGRADED && upgrade) {
            // Turning upgrade off limits this to one retry. If the file is still old, InputFile
            // returns it with CFG_BAD_VERSION instead of converting again.
            upgrade = 0;
            continue;
        }
        // Errors that still yield a record are left in config_errno and do not reach cfgErrno.
        if (!c) cfgErrno = config_errno;
        return c;
    }
}

// Returns 1 if one of the two files can be opened for reading, so an unreadable file counts as
// absent. cfgErrno is set for a bad name or lack of memory, but not when neither file opens.
int VexalConfigExists(const char* user, const char* name) {
    if (!name || strlen(name) > static_cast<size_t>(CFG_NAME_MAX)) {
        cfgErrno = CFG_BAD_NAME;
        return 0;
    }
    for (const char* suffix : {CFG_DOS_SUFFIX, CFG_WIN_SUFFIX}) {
        char* path = VexalMake_U_ConfigFilename(user, name, suffix);
        if (!path) {
            cfgErrno = CFG_MEMORY;
            return 0;
        }
        FILE* f = fopen(path, "re");
        free(path);
        if (f) {
            fclose(f);
            return 1;
        }
    }
    return 0;
}
