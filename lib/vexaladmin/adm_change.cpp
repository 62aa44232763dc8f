// Changing the token database: the locked tokens file, its lines and sections,
// new files put in place by rename.
#include "adm_change.h"

#include "vexaldiag.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owner of the files the writer makes.
constexpr uid_t ADM_FILE_UID = 2;
constexpr gid_t ADM_FILE_GID = 3;
constexpr mode_t ADM_FILE_MODE = 0664;
// How often a writer reopens a tokens file that another writer replaced between
// the open and the lock.
constexpr int ADM_LOCK_ATTEMPTS = 5;

// A line the reader takes as a header or an entry: it fits the reader's buffer.
bool readable(const std::string& line) { return line.size() <= static_cast<size_t>(ADM_LINE_SIZE - 1); }

// Any line starting with '$' ends a section, even when its class is unknown.
bool isHeader(const std::string& line) { return readable(line) && !line.empty() && line[0] == '$'; }

// The whole line must equal the class header. An entry, an over-long line and a header of an
// unknown class all give -1.
int classOfHeader(const std::string& line) {
    for (int i = 0; i < ADM_CLASSES; ++i)
        if (readable(line) && line == admClassHeaders[i]) return i;
    return -1;
}

// Appends to db->lines, so the vector must be empty on entry. "a\n\nb" gives "a", "" and "b",
// while "a\n" gives just "a".
int readLines(admLockedTokens* db) {
    std::string text;
    char buf[4096];
    if (lseek(db->fd, 0, SEEK_SET) != 0) {
        VEXAL_DIAG_ERROR("Can't open %s, errno = %d\n", ADM_TOKENS_FILE, errno);
        return ADM_SYSERR;
    }
    for (;;) {
        ssize_t n = read(db->fd, buf, sizeof buf);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            VEXAL_DIAG_ERROR("Can't open %s, errno = %d\n", ADM_TOKENS_FILE, errno);
            return ADM_SYSERR;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    // The last line counts also without its newline.
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        db->lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return 0;
}

}  // namespace

admLockedTokens::~admLockedTokens() {
    if (fd >= 0) close(fd);
    if (dirfd >= 0) close(dirfd);
}

// On success fd and dirfd belong to db and its destructor closes them. A failed attempt closes its
// own fd here, so db->fd is set only once the lock is known to count.
int admLockTokens(admLockedTokens* db) {
    db->dirfd = open(ADM_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (db->dirfd < 0) {
        VEXAL_DIAG_ERROR("Can't open %s, errno = %d\n", ADM_DIR, errno);
        return ADM_SYSERR;
    }
    for (int attempt = 0; attempt < ADM_LOCK_ATTEMPTS; ++attempt) {
        // A write lock needs a descriptor open for writing, though the file's contents are never
        // changed through it.
        int fd = open(ADM_TOKENS_FILE, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            VEXAL_DIAG_ERROR("Can't open %s, errno = %d\n", ADM_TOKENS_FILE, errno);
            return ADM_SYSERR;
        }
        // Start and length stay zero, which locks the whole file however long it is. Such locks
        // belong to the process and end when it closes any descriptor of the file, so nothing else
        // in the process may open and close the tokens file during a change.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &lock) != 0) {
            VEXAL_DIAG_ERROR("Can't lock %s, errno = %d\n", ADM_TOKENS_FILE, errno);
            close(fd);
            return ADM_LOCK;
        }
        // The lock counts only if the file is still the one named "tokens": a
        // writer that renamed its new file in after our open left us the old one.
        struct stat locked, named;
        if (fstat(fd, &locked) != 0) {
            VEXAL_DIAG_ERROR("Can't open %s, errno = %d\n", ADM_TOKENS_FILE, errno);
            close(fd);
            return ADM_SYSERR;
        }
        // Device and inode together identify the file. A failing stat counts as a mismatch and
        // leads to another attempt.
        if (stat(ADM_TOKENS_FILE, &named) == 0 && named.st_dev == locked.st_dev &&
            named.st_ino == locked.st_ino) {
            db->fd = fd;
            return readLines(db);
        }
        close(fd);
    }
    // No call has failed at this point, so EAGAIN is given by hand instead of errno.
    VEXAL_DIAG_ERROR("Can't lock %s, errno = %d\n", ADM_TOKENS_FILE, EAGAIN);
    return ADM_LOCK;
}

// Parses a copy in buf, so the stored line stays as it was read. The length check comes first, so
// snprintf never cuts the text. Either result pointer may be null.
bool admSplitEntry(const std::string& line, std::string* name, std::string* detail) {
    if (!readable(line) || isHeader(line)) return false;
    char buf[ADM_LINE_SIZE];
    snprintf(buf, sizeof buf, "%s", line.c_str());
    const tokenEntry* e = VexalAdminParseToken(buf);
    if (!e) return false;
    if (name) *name = e->name;
    if (detail) *detail = e->detail;
    return true;
}

// devclass must be a valid class index: -1 would match the first line that is no class header. The
// indexes found hold only until db.lines is changed.
bool admFindSection(const admLockedTokens& db, int devclass, admSection* section) {
    const auto& lines = db.lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (classOfHeader(lines[i]) != devclass) continue;
        size_t end = i + 1;
        while (end < lines.size() && !isHeader(lines[end])) ++end;
        *section = {i, end};
        return true;
    }
    VEXAL_DIAG_ERROR("Can't find class %d\n", devclass);
    return false;
}

size_t admFindEntry(const admLockedTokens& db, const admSection& section, const char* name) {
    std::string entryName;
    for (size_t i = section.header + 1; i < section.end; ++i)
        if (admSplitEntry(db.lines[i], &entryName, nullptr) && entryName == name) return i;
    return ADM_NO_LINE;
}

// Entries before the first header or under an unknown one are passed over, because current is -1
// there.
bool admNameListed(const admLockedTokens& db, const char* name) {
    int current = -1;
    std::string entryName;
    for (const std::string& line : db.lines) {
        if (isHeader(line)) current = classOfHeader(line);
        else if (current >= 0 && admSplitEntry(line, &entryName, nullptr) && entryName == name) return true;
    }
    return false;
}

// Unlike admNameListed this looks under unknown headers too, so a detail file named there still
// counts as in use. Passing ADM_NO_LINE as except leaves no line out.
bool admDetailNamed(const admLockedTokens& db, const std::string& detail, size_t except) {
    std::string named;
    for (size_t i = 0; i < db.lines.size(); ++i)
        if (i != except && admSplitEntry(db.lines[i], nullptr, &named) && named == detail) return true;
    return false;
}

bool admPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// tmp is empty when no temporary was made, and f is null once admFinishFile has taken it, so
// nothing is closed twice.
admNewFile::~admNewFile() {
    if (f) fclose(f);
    if (!tmp.empty() && !placed && unlink(tmp.c_str()) != 0)
        VEXAL_DIAG_ERROR("Can't unlink %s, errno = %d\n", tmp.c_str(), errno);
}

int admCreateFile(admNewFile* file, const char* prefix) {
    std::string path = std::string(ADM_DIR) + "/" + prefix + "XXXXXX";
    // mkostemp writes the unique name over the X's in path itself. The file lies in the admin
    // directory, so the later rename stays within one file system.
    int fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) {
        VEXAL_DIAG_ERROR("Can't open %s, errno = %d\n", path.c_str(), errno);
        return ADM_SYSERR;
    }
    // Recorded before the next step can fail, so the destructor removes the temporary on every
    // later error.
    file->tmp = path;
    file->f = fdopen(fd, "w");
    if (!file->f) {
        VEXAL_DIAG_ERROR("Can't open %s, errno = %d\n", path.c_str(), errno);
        // Without a stream nobody else owns fd. After a successful fdopen it is closed through
        // file->f only.
        close(fd);
        return ADM_SYSERR;
    }
    // mkostemp makes the file private to its owner; fchmod sets the full mode regardless of the
    // umask.
    if (fchmod(fd, ADM_FILE_MODE) != 0) {
        VEXAL_DIAG_ERROR("Can't open %s, errno = %d\n", path.c_str(), errno);
        return ADM_SYSERR;
    }
    // Only root may give the file away; another caller's file stays its own.
    if (fchown(fd, ADM_FILE_UID, ADM_FILE_GID) != 0)
        VEXAL_DIAG_ERROR("chown %s failed, errno = %d\n", path.c_str(), errno);
    return 0;
}

// Needs a file that admCreateFile opened. The stream is closed here on success and on failure.
int admFinishFile(admNewFile* file, const std::string& text) {
    FILE* f = file->f;
    file->f = nullptr;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size() && fflush(f) == 0 && !ferror(f);
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    ok = ok && fsync(fileno(f)) == 0;
    // Saved now because fclose may change errno; its own error counts only when everything before
    // it worked.
    int err = errno;
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        VEXAL_DIAG_ERROR("Write %s failed, errno = %d\n", file->tmp.c_str(), err);
        return ADM_SYSERR;
    }
    return 0;
}

// Call it only after admFinishFile returned 0. Rename swaps the file in one step, so a reader
// opens either the old or the new one.
int admPlaceFile(admNewFile* file, const char* name) {
    std::string target = std::string(ADM_DIR) + "/" + name;
    if (rename(file->tmp.c_str(), target.c_str()) != 0) {
        VEXAL_DIAG_ERROR("Can't rename %s to %s, errno = %d\n", file->tmp.c_str(), target.c_str(), errno);
        return ADM_SYSERR;
    }
    // Keeps the destructor from unlinking a temporary name that no longer exists.
    file->placed = true;
    return 0;
}

// Every line gets a newline, also a last line that was read without one.
std::string admTokensText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A failure is only logged: the renames have already taken effect and can't be taken back here.
void admSyncDirectory(const admLockedTokens& db) {
    if (fsync(db.dirfd) != 0) VEXAL_DIAG_ERROR("fsync %s failed, errno = %d\n", ADM_DIR, errno);
}
