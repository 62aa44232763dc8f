// Reading the tokens file and the detail files of its tokens.
#include "adm_internal.h"

#include "vexalconfig.h"
#include "vexaldiag.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Turns the tokens file and the detail files into results for callers. A lookup places the tokens
// file just after a '$' class header, then splits each following line in place at its colons; the
// detail name found there leads to a file that is parsed line by line into a devInfo and
// validated. The current entry lives in static storage, so a found token lasts only until the next
// parse. admLastLine keeps the detail line that failed to parse and is emptied once all lines have
// parsed.
char admLastLine[ADM_LINE_SIZE];

namespace {

// Its fields point into the line last split, so they are valid only while that buffer is
// unchanged.
tokenEntry entry;
char foundLine[ADM_LINE_SIZE];  // the line the entry found by VexalAdminFindToken points into

void chomp(char* line) {
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
}

// The index doubles as the class number. The whole line must match, so call chomp first.
int classOfHeader(const char* line) {
    for (int i = 0; i < ADM_CLASSES; ++i)
        if (strcmp(line, admClassHeaders[i]) == 0) return i;
    return -1;
}

// Detail files live in the token directory itself.
bool safeDetailName(const char* name) { return !strchr(name, '/') && !strstr(name, ".."); }

FILE* openTokens() {
    // The e in the mode closes the descriptor on exec, so child programs don't inherit it.
    FILE* f = fopen(ADM_TOKENS_FILE, "re");
    if (!f) {
        VEXAL_DIAG_ERROR("Can't open %s, errno = %d\n", ADM_TOKENS_FILE, errno);
        admErrno = ADM_SYSERR;
    }
    return f;
}

// Leaves raising the count to the caller, who must first grow the matching second array too.
bool appendCopy(char*** array, int count, const char* text) {
    char* copy = strdup(text);
    auto* grown = copy ? static_cast<char**>(realloc(*array, (count + 1) * sizeof(char*))) : nullptr;
    // A failed realloc leaves the old block in place, so *array is still valid and still the
    // caller's to free.
    if (!grown) {
        free(copy);
        return false;
    }
    grown[count] = copy;
    *array = grown;
    return true;
}

}  // namespace

// Returns 0 for a line, 1 for one that is too long and -1 at the end or on a read error. The
// newline stays in buf, which must hold ADM_LINE_SIZE bytes.
int admReadLine(FILE* f, char* buf) {
    if (!fgets(buf, ADM_LINE_SIZE, f)) return -1;
    size_t n = strlen(buf);
    // A full buffer without a newline is the only doubtful case: the line may end exactly here or
    // go on, which the next character tells.
    if (n < ADM_LINE_SIZE - 1 || buf[n - 1] == '\n') return 0;
    int c = getc(f);
    if (c == EOF || c == '\n') return 0;  // the buffer held the whole line
    // Drops the rest of the line; otherwise the next call would take the tail for a line of its
    // own.
    while ((c = getc(f)) != EOF && c != '\n') {
    }
    VEXAL_DIAG_ERROR("Line longer than %d characters refused\n", ADM_LINE_SIZE - 1);
    return 1;
}

// Only the first two colons split, so "a:b:c:d" gives name a, detail b and description "c:d". With
// fewer than two the line stays unchanged; with an empty field it is already cut when null is
// returned.
tokenEntry* VexalAdminSplitToken(char* line) {
    char* first = strchr(line, ':');
    char* second = first ? strchr(first + 1, ':') : nullptr;
    if (!second) return nullptr;
    *first = *second = '\0';
    entry = {line, first + 1, second + 1, -1};
    if (!*entry.name || !*entry.detail || !*entry.description) return nullptr;
    return &entry;
}

tokenEntry* VexalAdminParseToken(char* line) {
    if (!VexalAdminSplitToken(line)) return nullptr;
    // VexalAdminGetTokenInfo joins this name to ADM_DIR without another check, so names that could
    // lead out of the directory must stop here.
    if (!safeDetailName(entry.detail)) {
        VEXAL_DIAG_ERROR("Detail file name %s of %s refused\n", entry.detail, entry.name);
        return nullptr;
    }
    return &entry;
}

// On success f stands just after the header, so the caller reads the entries of the class from
// there. *found is set only then.
int VexalAdminFindClass(FILE* f, int devclass, int* found) {
    if (!f) {
        VEXAL_DIAG_ERROR("File descriptor is NULL\n");
        return 1;
    }
    char line[ADM_LINE_SIZE];
    for (int got; (got = admReadLine(f, line)) >= 0;) {
        if (got > 0 || line[0] != '$') continue;
        chomp(line);
        int header = classOfHeader(line);
        // An unknown header is reported, but the search goes on to the next known one.
        if (devclass == ADM_ANY_CLASS && header < 0) VEXAL_DIAG_ERROR("First class invalid %s\n", line);
        if (header >= 0 && (devclass == ADM_ANY_CLASS || header == devclass)) {
            *found = header;
            return 0;
        }
    }
    VEXAL_DIAG_ERROR("Can't find class %d\n", devclass);
    return ADM_CLASS_NOT_FOUND;
}

// The result points to static storage that the next lookup overwrites; copy what must last.
tokenEntry* VexalAdminFindToken(int devclass, const char* name) {
    if (!name) return nullptr;
    FILE* f = openTokens();
    if (!f) return nullptr;
    int current = -1;
    tokenEntry* result = nullptr;
    if (VexalAdminFindClass(f, devclass, &current) == 0) {
        // Testing result first matters: one more read would overwrite foundLine, into which the
        // found entry points.
        for (int got; !result && (got = admReadLine(f, foundLine)) >= 0;) {
            if (got > 0) continue;
            chomp(foundLine);
            if (foundLine[0] == '$') {
                // A search in one class ends at the next header, whatever it is. A search in any
                // class goes on, and current becomes -1 under an unknown header so that its
                // entries are skipped.
                if (devclass != ADM_ANY_CLASS) break;
                current = classOfHeader(foundLine);
                continue;
            }
            if (current < 0) continue;
            tokenEntry* e = VexalAdminParseToken(foundLine);
            if (e && strcmp(e->name, name) == 0) {
                e->devclass = current;
                result = e;
            }
        }
    }
    fclose(f);
    return result;
}

// Fills two parallel arrays that the caller frees with freeStringArray. A class without entries
// gives 0, null arrays and a zero count.
int VexalAdminGetTokens(int devclass, char*** names, char*** descriptions, int* count) {
    *names = *descriptions = nullptr;
    *count = 0;
    FILE* f = openTokens();
    if (!f) return ADM_SYSERR;
    int found;
    int r = VexalAdminFindClass(f, devclass, &found);
    char line[ADM_LINE_SIZE];
    for (int got; r == 0 && (got = admReadLine(f, line)) >= 0;) {
        if (got > 0) continue;
        chomp(line);
        if (line[0] == '$') break;
        tokenEntry* e = VexalAdminParseToken(line);
        if (!e) continue;
        bool ok = appendCopy(names, *count, e->name);
        if (ok && !appendCopy(descriptions, *count, e->description)) {
            // The count is not raised yet, so freeStringArray below would miss this last name.
            free((*names)[*count]);
            ok = false;
        }
        if (!ok) {
            VEXAL_DIAG_ERROR("Out of memory\n");
            freeStringArray(*names, *count);
            freeStringArray(*descriptions, *count);
            *names = *descriptions = nullptr;
            *count = 0;
            r = ADM_MEMORY;
            break;
        }
        ++*count;
    }
    fclose(f);
    return r;
}

devInfo* VexalAdminGetTokenInfo(int devclass, const char* name) {
    admErrno = 0;
    tokenEntry* e = VexalAdminFindToken(devclass, name);
    if (!e) {
        // Keeps the ADM_SYSERR set by openTokens, so an unreadable file is not reported as a
        // missing token.
        if (admErrno != ADM_SYSERR) admErrno = ADM_TOKEN_NOT_FOUND;
        return nullptr;
    }
    int tokenClass = e->devclass;
    // Holds the directory, the slash, the detail name and the terminator without cutting, since
    // the name is shorter than a line.
    char path[sizeof ADM_DIR + ADM_LINE_SIZE];
    snprintf(path, sizeof path, "%s/%s", ADM_DIR, e->detail);
    devInfo* info = VexalAdminReadInfoFile(path);
    if (info) info->devclass = tokenClass;
    return info;
}

char* VexalAdminGetTokenDesc(int devclass, const char* name) {
    admErrno = 0;
    tokenEntry* e = VexalAdminFindToken(devclass, name);
    if (!e) {
        if (admErrno != ADM_SYSERR) admErrno = ADM_TOKEN_NOT_FOUND;
        return nullptr;
    }
    char* copy = strdup(e->description);
    if (!copy) admErrno = ADM_MEMORY;
    return copy;
}

int VexalAdminTokenExists(int devclass, const char* name) { return VexalAdminFindToken(devclass, name) != nullptr; }

devInfo* VexalAdminReadInfoFile(const char* path) {
    FILE* f = fopen(path, "re");
    if (!f) {
        // Logging may change errno, so it is saved first and put back before returning.
        int err = errno;  // for the caller's report
        VEXAL_DIAG_ERROR("Open %s failed, errno = %d\n", path, err);
        admErrno = ADM_SYSERR;
        errno = err;
        return nullptr;
    }
    devInfo* info = VexalAdminNewDevInfo();
    int r = info ? 0 : ADM_MEMORY;
    char line[ADM_LINE_SIZE];
    for (int got; r == 0 && (got = admReadLine(f, admLastLine)) >= 0;) {
        // Stricter than for the tokens file, where an overlong line is just skipped: here it fails
        // the whole record.
        if (got > 0) {
            r = ADM_PARSE_OPTION;
            break;
        }
        // The parser works on a copy, so admLastLine keeps the text as read whatever happens to
        // line.
        memcpy(line, admLastLine, sizeof line);
        r = VexalAdminParseLine(info, line);
    }
    fclose(f);
    if (r == 0) {
        admLastLine[0] = '\0';
        r = VexalAdminValidate(info);
    }
    if (r) {
        if (info) VexalAdminFreeDevInfo(info);
        admErrno = r;
        return nullptr;
    }
    return info;
}
