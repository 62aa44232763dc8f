// Deleting a token: its entry leaves the tokens file, then its detail file goes.
#include "adm_change.h"

#include "vexaldiag.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int VexalAdminDeleteToken(int devclass, const char* name) {
    if (devclass < 0 || devclass >= ADM_CLASSES) {
        VEXAL_DIAG_ERROR("Can't find class %d\n", devclass);
        return ADM_CLASS_NOT_FOUND;
    }
    admLockedTokens db;
    int r = admLockTokens(&db);
    if (r) return r;
    admSection section;
    if (!admFindSection(db, devclass, &section)) return ADM_CLASS_NOT_FOUND;
    size_t at = name ? admFindEntry(db, section, name) : ADM_NO_LINE;
    if (at == ADM_NO_LINE) {
        VEXAL_DIAG_ERROR("Token %s not found in class %d\n", name ? name : "(null)", devclass);
        return ADM_TOKEN_NOT_FOUND;
    }
    // Only a regular file of the admin directory itself is removed; an entry
    // whose file is gone stays.
    std::string detail;
    admSplitEntry(db.lines[at], nullptr, &detail);
    struct stat st;
    if (!admPlainName(detail)) {
        VEXAL_DIAG_ERROR("Detail file name %s refused\n", detail.c_str());
        return ADM_SYSERR;
    }
    if (fstatat(db.dirfd, detail.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        VEXAL_DIAG_ERROR("Can't unlink %s, errno = %d\n", detail.c_str(), errno);
        return ADM_SYSERR;
    }
    if (!S_ISREG(st.st_mode)) {
        VEXAL_DIAG_ERROR("Can't unlink %s: not a regular file\n", detail.c_str());
        return ADM_SYSERR;
    }
    bool shared = admDetailNamed(db, detail, at);
    db.lines.erase(db.lines.begin() + static_cast<long>(at));

    admNewFile tokensFile;
    if ((r = admCreateFile(&tokensFile, ".tokens")) != 0 ||
        (r = admFinishFile(&tokensFile, admTokensText(db.lines))) != 0 ||
        (r = admPlaceFile(&tokensFile, "tokens")) != 0)
        return r;
    // The entry is gone; a file another entry names too stays for that one.
    if (!shared && unlinkat(db.dirfd, detail.c_str(), 0) != 0) {
        VEXAL_DIAG_ERROR("Can't unlink %s, errno = %d\n", detail.c_str(), errno);
        r = ADM_SYSERR;
    }
    admSyncDirectory(db);
    return r;
}
