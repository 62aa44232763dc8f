// Stand-in for the configuration upgrade program "corvath", until the real one is
// built: it brings the user's configurations in ".vexal" to the current format,
// writes fresh "dos" and "win" configurations when there are none and makes the
// personal drive's directory. Exit status 0, or the code of the failure.
#include "vexalconfig.h"
#include "vxllog.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

const char* progName = "corvath";
FILE* logFile = nullptr;
uint32_t dbgEnable = 0;
void about_to_exit(const char*) {}
void sovan_done() {}

namespace {

// Location of drive c in a configuration made from scratch.
constexpr char kPersonalLocation[] = "HOME/drive_c";

bool hasSuffix(const std::string& name, const char* suffix) {
    size_t n = strlen(suffix);
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
}

// Rewrites every configuration whose version is not the current one.
int convertOld(const char* dir) {
    DIR* d = opendir(dir);
    if (!d) return CORVATH_MKDIR_FAILED;
    int result = 0;
    while (dirent* e = readdir(d)) {
        std::string file = e->d_name;
        if (file[0] == '.' || !(hasSuffix(file, CFG_DOS_SUFFIX) || hasSuffix(file, CFG_WIN_SUFFIX))) continue;
        std::string name = file.substr(0, file.size() - strlen(CFG_DOS_SUFFIX));
        VexalConfig* c = VexalConfigRead(nullptr, name.c_str());
        if (!c) continue;
        if (config_errno == CFG_BAD_VERSION) {
            c->version = CFG_VERSION;
            if (VexalConfigWrite(name.c_str(), c, 1) != 0) result = CORVATH_WRITE_FAILED;
            VexalConfigMakePersonalDir(c);
        }
        VexalConfigFree(c);
    }
    closedir(d);
    return result;
}

int writeFresh(const char* name) {
    if (VexalConfigExists(nullptr, name)) return 0;
    VexalConfig* c = VexalConfigNew(name);
    if (!c) return CFG_MEMORY;
    VexalDriveDef& drive = c->drives[(c->personaldrive & 0xff) - 'a'];
    if (drive.kind == CFG_DRIVE_NONE) {
        drive.kind = CFG_DRIVE_DIRECTORY;
        drive.options = CFG_DRIVE_MAP_STANDARD;
        drive.path = strdup(kPersonalLocation);
    }
    c->version = CFG_VERSION;
    int r = drive.path ? VexalConfigWrite(name, c, 1) : CFG_MEMORY;
    if (r == 0) VexalConfigMakePersonalDir(c);
    VexalConfigFree(c);
    return r ? CORVATH_WRITE_FAILED : 0;
}

}  // namespace

int main() {
    log_setup("CORVATH_LOG", "corvath.log", 0xffff, &logFile, &dbgEnable, nullptr, progName);
    cfgUpgradeEnabled = 0;  // this is the upgrade program
    const char* dir = VexalGet_My_ConfigDir();
    struct stat st;
    if (!*dir) return CFG_MEMORY;
    if (stat(dir, &st) != 0) return CORVATH_MKDIR_FAILED;
    if (!S_ISDIR(st.st_mode)) return CORVATH_NOT_DIR;
    int result = convertOld(dir);
    for (const char* name : {"dos", "win"})
        if (int r = writeFresh(name)) result = r;
    log_flush();
    return result;
}
