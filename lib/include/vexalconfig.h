// Session configurations: the record, its files in ".vexal" directories, the
// upgrade of old configurations and the per-user Windows session lock.
#pragma once

#include <cstdint>
#include <cstdio>

// Drive kinds and option bits of a drive slot.
enum : int32_t {
    CFG_DRIVE_NONE = 0,
    CFG_DRIVE_DIRECTORY = 1,
    CFG_DRIVE_TOKEN = 2,
    CFG_DRIVE_CDROM = 3,
    CFG_DRIVE_FLOPPY = 4,
};
enum : uint32_t {
    CFG_DRIVE_READONLY = 0x1,
    CFG_DRIVE_EXCLUSIVE = 0x2,
    CFG_DRIVE_UNIXLOCK = 0x4,
    CFG_DRIVE_CASE_MAPPING = 0x8,
    CFG_DRIVE_MAP_MASK = 0x30,
    CFG_DRIVE_MAP_OLDSTYLE = 0x10,
    CFG_DRIVE_MAP_WIN95 = 0x20,
    CFG_DRIVE_MAP_STANDARD = 0x30,
};

struct VexalDriveDef {
    int32_t kind;
    uint32_t options;
    uint32_t unused;  // not carried by configuration files
    char* path;       // directory, token name or device path
    int32_t letter;   // 'a'..'z'
};
static_assert(sizeof(VexalDriveDef) == 20, "VexalDriveDef is five words");

constexpr int CFG_DRIVES = 26;

// Session kinds, display types and the like as stored in the record.
enum : int32_t { CFG_SESSION_DOS = 1, CFG_SESSION_WIN3X = 2, CFG_SESSION_WIN9X = 3 };
enum : int32_t { CFG_WINMODE_ENHANCED = 0, CFG_WINMODE_STANDARD = 1 };

struct VexalConfig {
    int32_t session;
    int32_t autoexecglobal;
    int32_t autoexeclocal;
    char* autoexecprivate;
    int32_t autofreeze;
    int32_t autozoom;
    char* com1;
    char* com2;
    int32_t configglobal;
    int32_t configlocal;
    char* configprivate;
    int32_t customdevcount;
    char** customdev;
    int32_t displaytype;  // 0 auto, 1 monochrome, 2 Hercules, 3 CGA, 4 VGA
    int32_t dosfont;      // 0 auto, 1 small, 2 medium
    VexalDriveDef* drives;  // CFG_DRIVES slots, a first
    int32_t installcolormap;
    char* lpt1;
    int32_t lpt1timeout;
    char* lpt2;
    int32_t lpt2timeout;
    char* lpt3;
    int32_t lpt3timeout;
    int32_t maxcolors;  // 0 low, 1 medium, 2 high
    int32_t memory;     // megabytes
    int32_t ems;
    char* mouse;
    int32_t personaldrive;  // letter in the low byte
    char* run;
    int32_t scaledosgraphics;  // 0 auto, 1, 2
    char* showmenukey;
    int32_t startpersonal;
    int32_t startzoomed;
    char* unzoomkey;
    int32_t windowsizeauto;
    char* windowsdir;
    int32_t windowswidth;
    int32_t windowsheight;
    int32_t windowspaging;
    int32_t windowsmode;  // 0 enhanced, 1 standard
    int32_t xcutandpaste;
    int32_t version;  // major * 1000 + minor
};
static_assert(sizeof(VexalConfig) == 42 * 4, "VexalConfig is 42 words");

// Version written into every configuration file, and the range read as current.
constexpr int CFG_VERSION_MAJOR = 500;
constexpr int CFG_VERSION_MINOR = 1;
constexpr int32_t CFG_VERSION = CFG_VERSION_MAJOR * 1000 + CFG_VERSION_MINOR;

// Result codes.
enum : int {
    CFG_NO_ERROR = 0,
    CFG_PARSE_INTERNAL_ERROR = 1,
    CFG_PARSE_VARIABLE = 2,
    CFG_PARSE_BOOLEAN = 4,
    CFG_PARSE_DISPLAY = 5,
    CFG_PARSE_DRIVE_DEF = 6,
    CFG_PARSE_DRIVE_OPTION = 7,
    CFG_PARSE_DRIVE_LETTER = 8,
    CFG_PARSE_NUMBER = 9,
    CFG_PARSE_SCALE_VALUE = 10,
    CFG_PARSE_NO_NUMBER = 11,
    CFG_PARSE_OPTION = 12,
    CFG_PARSE_FONT = 13,
    CFG_UNZOOM_KEY = 14,
    CFG_NO_USER_INFO = 15,
    CORVATH_NOT_DIR = 16,
    CORVATH_MKDIR_FAILED = 17,
    CORVATH_WRITE_FAILED = 18,
    CORVATH_REMOVE_FAILED = 19,
    CFG_BAD_DIR = 20,
    CFG_MEMORY = 21,
    CFG_SYSERR = 22,
    CFG_BAD_NAME = 23,
    CORVATH_ADMIN_ERROR = 24,
    CFG_NOT_DEL = 25,
    CFG_PARSE_WINMODE_VALUE = 26,
    CFG_NO_ENH_MODE = 27,
    CFG_BAD_MAX_COLORS = 28,
    CFG_BAD_VERSION = 29,
    CFG_NO_HOME_DRIVE_DIR = 30,
    CFG_UPGRADED = 31,  // the configurations were upgraded: read again
    CFG_PARSE_BAD_LPT = 32,
    CFG_PARSE_BAD_VERSION = 33,
    CFG_PARSE_BAD_SESSION = 34,
    CFG_PARSE_BAD_PERS_DRV = 35,
    CFG_PARSE_SHOWMENU_KEY = 36,
    CFG_ERROR_COUNT = 37,
};

struct cfgError {
    const char* id;  // catalogue token, empty for rows without one
    const char* text;
};
extern const cfgError cfgErrorTable[CFG_ERROR_COUNT];

// Items of the key table (the record field a key sets) and the line kinds.
enum : int {
    CFG_ITEM_COMMENT = 44,
    CFG_ITEM_BLANK = 45,
    CFG_ITEM_END = 46,
    CFG_ITEMS = 49,
};

// Library state. cfgErrno: code of the last failing call that answers a record or
// a truth value. config_errno (also cfgReadStatus): result of the last file read.
extern int cfgErrno;
extern int config_errno;
extern int& cfgReadStatus;
extern unsigned char cfgItemRead[CFG_ITEMS];

// Switches. cfgUseUserNames (also cfgOtherUser): owner names name other users.
// cfgUpgradeEnabled (also cfgAutoUpgrade): the upgrade program may run.
// cfgUpgradeDropPrivs: set by set-user-id callers; the upgrade child drops its
// privileges for good in any case.
extern int cfgUseUserNames;
extern int& cfgOtherUser;
extern int cfgUpgradeEnabled;
extern int& cfgAutoUpgrade;
extern int cfgUpgradeDropPrivs;

// Owner name of the system-wide configurations.
constexpr const char CFG_SYSTEM_OWNER[] = "vexal-internal-config";
constexpr const char CFG_DIR_NAME[] = ".vexal";
constexpr const char CFG_DOS_SUFFIX[] = ".cfd";
constexpr const char CFG_WIN_SUFFIX[] = ".cfw";
constexpr int CFG_NAME_MAX = 250;
constexpr int CFG_LINE_MAX = 1023;
constexpr const char CFG_LOCK_FILE[] = "/.vexal_win95_lock";

// The record.
VexalConfig* VexalConfigNew(const char* name);
void VexalConfigFree(VexalConfig* config);
int VexalConfigAddCustomDev(VexalConfig* config, const char* token);
void freeStringArray(char** array, int count);
// The names of the caller's configurations (".cfd" and ".cfw" files of the
// configuration directory, without the suffix) in the directory's reading order;
// free them with freeStringArray. 0, CFG_BAD_DIR or CFG_MEMORY.
int VexalConfigList(char*** names, int* count);
const char* VexalConfigErrorText(int code);

// Lines and files.
int InputLine(VexalConfig* config, char* line, int* item);
int OutputAll(FILE* file, const VexalConfig* config);
int OutputOne(FILE* file, const VexalConfig* config, const char* key);
VexalConfig* InputFile(FILE* file, const char* name, int upgrade);
VexalConfig* VexalConfigRead(const char* user, const char* name);
int VexalConfigExists(const char* user, const char* name);
int VexalConfigWrite(const char* name, const VexalConfig* config, int check_name);
int VexalConfigDelete(const char* name);
char* trim_blanks(char* text);
void str_lower(char* text);

// Directories and names (new strings are the caller's to free).
const char* VexalGet_My_ConfigDir();
char* VexalMake_My_ConfigFilename(const char* name, const char* suffix);
const char* VexalGet_U_HomeDir(const char* owner);
char* VexalMake_U_ConfigDirname(const char* owner);
char* VexalMake_U_ConfigFilename(const char* owner, const char* name, const char* suffix);
// 0, 1 unknown setting, 2 no memory, 3 null or empty location.
int VexalConfigExpandPath(const char* location, char** result);

void VexalConfig_Upgrade();
// Makes the personal drive's directory (mode 0755) when that drive is a host
// directory whose expanded location does not exist yet.
void VexalConfigMakePersonalDir(const VexalConfig* config);

// 1 locked (or no lock needed), 0 held by another session, negative on errors.
int VexalLockWinSession(const VexalConfig* config);
void VexalUnlockWinSession(const VexalConfig* config);
// The lock file the last VexalLockWinSession named (empty before), for messages.
const char* VexalWinSessionLockPath();
