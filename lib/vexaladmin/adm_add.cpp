// Adding a token to its class, or replacing it: the detail file and the new
// tokens file are written aside and renamed into place under the writer's lock.
#include "adm_change.h"

#include "vexaldiag.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Detail-file extensions, by class.
const char* const classExtensions[ADM_CLASSES] = {"prt", "cm1", "cm2", "cst", "drv", "mse", "ems"};
// Names up to this length give their detail file directly; longer ones a stem of
// this length.
constexpr int ADM_STEM = 10;

bool validName(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p)
        if (!isascii(static_cast<unsigned char>(*p)) || !(isalnum(static_cast<unsigned char>(*p)) || *p == '-'))
            return false;
    return true;
}

// The record's detail lines, before any file is touched.
int renderDetail(const devInfo* info, std::string* text) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    if (!f) {
        VEXAL_DIAG_ERROR("Out of memory\n");
        return ADM_MEMORY;
    }
    int r = VexalAdminWriteTokenInfo(f, info) ? ADM_INTERNAL_ERROR : 0;
    if (fclose(f) != 0 && r == 0) {
        VEXAL_DIAG_ERROR("Out of memory\n");
        r = ADM_MEMORY;
    }
    if (r == 0) text->assign(buf, size);
    free(buf);
    return r;
}

// A candidate detail-file name: 0 free, 1 taken (named by another entry, or any
// file there, a link included), -1 when it cannot be examined.
int probe(const admLockedTokens& db, const std::string& candidate, size_t own) {
    if (admDetailNamed(db, candidate, own)) return 1;
    struct stat st;
    if (fstatat(db.dirfd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return 1;
    if (errno == ENOENT) return 0;
    VEXAL_DIAG_ERROR("Stat failed, errno = %d\n", errno);
    return -1;
}

// The detail file of the token: its own file when it is replaced; for a short
// name, the name and the extension unless another entry names that file; else
// the first free stem of 10 - k characters of the name and a k-digit counter.
int chooseDetailName(const admLockedTokens& db, int devclass, const char* name, size_t own, std::string* out) {
    std::string current;
    if (own != ADM_NO_LINE && admSplitEntry(db.lines[own], nullptr, &current) && admPlainName(current) &&
        !admDetailNamed(db, current, own)) {
        *out = current;
        return 0;
    }
    const char* ext = classExtensions[devclass];
    std::string direct = std::string(name) + "." + ext;
    if (strlen(name) <= static_cast<size_t>(ADM_STEM) && !admDetailNamed(db, direct, own)) {
        *out = direct;
        return 0;
    }
    for (int k = 0, limit = 1; k < ADM_STEM; ++k, limit *= 10) {
        for (int counter = 0; counter < limit; ++counter) {
            char candidate[ADM_STEM + 16];
            snprintf(candidate, sizeof candidate, "%.*s%.*d.%s", ADM_STEM - k, name, k, counter, ext);
            int taken = probe(db, candidate, own);
            if (taken < 0) return ADM_SYSERR;
            if (!taken) {
                *out = candidate;
                return 0;
            }
        }
    }
    VEXAL_DIAG_ERROR("No free detail file name for %s\n", name);
    return ADM_SYSERR;
}

// A new entry goes after the last entry of its section, or right after the header.
size_t afterLastEntry(const admLockedTokens& db, const admSection& section) {
    size_t at = section.header + 1;
    for (size_t i = at; i < section.end; ++i)
        if (admSplitEntry(db.lines[i], nullptr, nullptr)) at = i + 1;
    return at;
}

}  // namespace

int VexalAdminAddToken(int devclass, const char* name, const char* description, const devInfo* info, int update) {
    if (!validName(name)) {
        VEXAL_DIAG_ERROR("Bad token name %s\n", name ? name : "(null)");
        return ADM_BAD_TOKEN;
    }
    if (devclass < 0 || devclass >= ADM_CLASSES) {
        VEXAL_DIAG_ERROR("Can't find class %d\n", devclass);
        return ADM_CLASS_NOT_FOUND;
    }
    // The description ends the entry line; the reader skips an entry without one.
    if (!description || !*description || strchr(description, '\n')) {
        VEXAL_DIAG_ERROR("Description of %s can't be stored\n", name);
        return ADM_INTERNAL_ERROR;
    }
    std::string detailText;
    int r = renderDetail(info, &detailText);
    if (r) return r;

    admLockedTokens db;
    if ((r = admLockTokens(&db)) != 0) return r;
    if (!update && admNameListed(db, name)) {
        VEXAL_DIAG_ERROR("Token %s exists\n", name);
        return ADM_TOKEN_EXISTS;
    }
    admSection section;
    if (!admFindSection(db, devclass, &section)) return ADM_CLASS_NOT_FOUND;
    size_t own = ADM_NO_LINE;
    if (update && (own = admFindEntry(db, section, name)) == ADM_NO_LINE) {
        VEXAL_DIAG_ERROR("Token %s not found in class %d\n", name, devclass);
        return ADM_TOKEN_NOT_FOUND;
    }
    std::string detail;
    if ((r = chooseDetailName(db, devclass, name, own, &detail)) != 0) return r;
    std::string entry = std::string(name) + ":" + detail + ":" + description;
    if (entry.size() > ADM_MAX_LINE_TEXT) {
        VEXAL_DIAG_ERROR("Entry of %s longer than %d characters\n", name, static_cast<int>(ADM_MAX_LINE_TEXT));
        return ADM_INTERNAL_ERROR;
    }
    if (update) db.lines[own] = entry;
    else db.lines.insert(db.lines.begin() + static_cast<long>(afterLastEntry(db, section)), entry);

    admNewFile detailFile, tokensFile;
    if ((r = admCreateFile(&detailFile, ".detail")) != 0 || (r = admFinishFile(&detailFile, detailText)) != 0 ||
        (r = admCreateFile(&tokensFile, ".tokens")) != 0 ||
        (r = admFinishFile(&tokensFile, admTokensText(db.lines))) != 0)
        return r;
    // The detail file goes in first: an entry never names a file not yet there.
    struct stat st;
    bool replacing = fstatat(db.dirfd, detail.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if ((r = admPlaceFile(&detailFile, detail.c_str())) != 0) return r;
    if ((r = admPlaceFile(&tokensFile, "tokens")) != 0) {
        if (!replacing && unlinkat(db.dirfd, detail.c_str(), 0) != 0)
            VEXAL_DIAG_ERROR("Can't unlink %s, errno = %d\n", detail.c_str(), errno);
        return r;
    }
    admSyncDirectory(db);
    return ADM_NO_ERROR;
}
