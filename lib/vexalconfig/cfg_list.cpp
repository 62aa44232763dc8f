// Listing the caller's configurations: the names of the ".cfd" and ".cfw" files
// of the configuration directory, in the directory's reading order.
#include "cfg_internal.h"

#include "vexaldiag.h"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kSuffixLength = 4;  // ".cfd", ".cfw"

// A configuration file: longer than its suffix, ending exactly in one, and
// not a temporary file of the writer (".tmp...").
bool isConfigFile(const char* name) {
    size_t n = strlen(name);
    if (n <= kSuffixLength) return false;
    const char* suffix = name + n - kSuffixLength;
    if (strcmp(suffix, CFG_DOS_SUFFIX) != 0 && strcmp(suffix, CFG_WIN_SUFFIX) != 0) return false;
    return strncmp(name, ".tmp", 4) != 0;
}

// The file name up to its last '.', in a new string.
char* configName(const char* file) {
    const char* dot = strrchr(file, '.');
    return strndup(file, static_cast<size_t>(dot - file));
}

}  // namespace

int VexalConfigList(char*** names, int* count) {
    const char* dir = VexalGet_My_ConfigDir();
    if (!dir || !*dir) {
        VEXAL_DIAG_ERROR("Failed to get config directory\nOut of memory?\n");
        return CFG_BAD_DIR;
    }
    DIR* d = opendir(dir);
    if (!d) {
        VEXAL_DIAG_ERROR("opendir of %s failed, errno = %d\n", dir, errno);
        return CFG_BAD_DIR;
    }
    int total = 0;
    while (struct dirent* e = readdir(d))
        if (isConfigFile(e->d_name)) ++total;
    char** list = static_cast<char**>(calloc(static_cast<size_t>(total) + 1, sizeof(char*)));
    if (!list) {
        VEXAL_DIAG_ERROR("Out of memory\n");
        closedir(d);
        return CFG_MEMORY;
    }
    rewinddir(d);
    int stored = 0;
    while (stored < total) {
        struct dirent* e = readdir(d);
        if (!e) break;
        if (!isConfigFile(e->d_name)) continue;
        char* name = configName(e->d_name);
        if (!name) {
            VEXAL_DIAG_ERROR("Out of memory\n");
            freeStringArray(list, stored);
            closedir(d);
            return CFG_MEMORY;
        }
        if (logFile && dbgEnable) debug_printf("VexalConfigList:%s\n", name);
        list[stored++] = name;
    }
    closedir(d);
    *names = list;
    *count = stored;
    return CFG_NO_ERROR;
}
