// Deleting a configuration of the caller.
#include "cfg_internal.h"

#include "vexaldiag.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Deletes one of the caller's configurations by name, but never "dos" or "win". The configuration
// is read first because its session decides the file suffix, and so which path is unlinked.
// Returns 0 or the code of the step that failed.
int VexalConfigDelete(const char* name) {
    if (!name) return CFG_PARSE_INTERNAL_ERROR;
    if (strcmp(name, "dos") == 0 || strcmp(name, "win") == 0) {
        VEXAL_DIAG_ERROR("Not allowed to delete %s\n", name);
        return CFG_NOT_DEL;
    }
    VexalConfig* c = VexalConfigRead(nullptr, name);
    if (!c) {
        VEXAL_DIAG_ERROR("Could not read %s, error = %d\n", name, cfgErrno);
        return cfgErrno;
    }
    char* path = VexalMake_My_ConfigFilename(name, c->session == CFG_SESSION_DOS ? CFG_DOS_SUFFIX : CFG_WIN_SUFFIX);
    // Only the session was needed, so c is freed before any return below.
    VexalConfigFree(c);
    if (!path) {
        VEXAL_DIAG_ERROR("Could not get filename\n");
        return CFG_SYSERR;
    }
    int r = 0;
    if (unlink(path) != 0) {
        VEXAL_DIAG_ERROR("unlink failed, errno = %d\n", errno);
        r = CFG_SYSERR;
    }
    free(path);
    return r;
}
