// The configuration record: defaults, freeing, custom devices, error texts.
#include "vexalconfig.h"

#include "kmf.h"
#include "printmsg.h"
#include "vexaldiag.h"

#include <cstdlib>
#include <cstring>

// Creates, extends and frees the VexalConfig record and turns error codes into text.
// VexalConfigNew prefers a readable system configuration of the given name and otherwise fills a
// zeroed record through setDefaults. The record owns its strings, custom devices and drive paths,
// and VexalConfigFree releases them all, also for a record that is only partly built.
// VexalConfigErrorText looks a code up in cfgErrorTable and then in the message catalog.
int cfgErrno = 0;

// The row number is the error code, so rows must not be moved or dropped; the blank ones hold
// their place. An empty id means the text is used without a catalog lookup. A missing row at the
// end would leave null pointers, which VexalConfigErrorText would dereference.
const cfgError cfgErrorTable[CFG_ERROR_COUNT] = {
    {"CFG_NO_ERROR", "Internal error - no error."},
    {"CFG_PARSE_INTERNAL_ERROR", "Internal error in parse."},
    {"CFG_PARSE_VARIABLE", "Unrecognized variable name."},
    {"", ""},
    {"CFG_PARSE_BOOLEAN", "Unrecognized boolean value.  Use \"true\" or \"false\"."},
    {"CFG_PARSE_DISPLAY",
     "Unrecognized displaytype value.  Use \"auto\", \"vga\", \"cga\", \"mono\", or \"herc\"."},
    {"CFG_PARSE_DRIVE_DEF", "Unrecognized drive definition.  Use a drive token or \"none\"."},
    {"CFG_PARSE_DRIVE_OPTION", "Unrecognized drive option.  Use \"readonly\" or \"exclusive\"."},
    {"CFG_PARSE_DRIVE_LETTER", "Illegal drive letter.  Only C through J are allowed."},
    {"CFG_PARSE_NUMBER", "Illegal numeric value."},
    {"CFG_PARSE_SCALE_VALUE", "Unrecognized scaledosgraphics value.  Use \"auto\", \"1\", or \"2\"."},
    {"CFG_PARSE_NO_NUMBER", "A number must be specified."},
    {"CFG_PARSE_OPTION", "Unrecognized option values."},
    {"CFG_PARSE_FONT", "Unrecognized font value.  Use \"auto\", \"small\", or \"medium\"."},
    {"CFG_UNZOOM_KEY", "A key name must be specified."},
    {"", "Cannot get user information."},
    {"CORVATH_NOT_DIR", "The configuration directory already exists."},
    {"CORVATH_MKDIR_FAILED", "Cannot create the configuration directory."},
    {"CORVATH_WRITE_FAILED", "Could not write the configuration files."},
    {"", "Ranvolt could not remove the old configuration files."},
    {"CFG_BAD_DIR", "Cannot open the configuration directory."},
    {"CFG_MEMORY", "Out of memory."},
    {"CFG_SYSERR", "System error."},
    {"CFG_BAD_NAME", "Illegal configuration name."},
    {"", "Administration error during conversion."},
    {"CFG_NOT_DEL", "You cannot delete the \"dos\" or \"win\" configurations."},
    {"CFG_PARSE_WINMODE_VALUE", "Unrecognized windowsmode value.  Use \"enhanced\" or \"standard\"."},
    {"CFG_NO_ENH_MODE", "Enhanced mode is not allowed on a 386."},
    {"CFG_BAD_MAX_COLORS", "Maxcolors must be minimum, medium, or high."},
    {"CFG_BAD_VERSION", "Version of the specified configuration is out of date."},
    {"", "Cannot create the directory for the home drive."},
    {"", ""},
    {"CFG_PARSE_BAD_LPT", "Unrecognized lpt setting."},
    {"CFG_PARSE_BAD_VERSION", "Unrecognized version setting."},
    {"CFG_PARSE_BAD_SESSION", "Unrecognized session setting."},
    {"CFG_PARSE_BAD_PERS_DRV", "Unrecoginzed personaldrive setting."},
    {"CFG_PARSE_SHOWMENU_KEY", "A key name must be specified."},
};

namespace {

constexpr char kDefaultLpt[] = "doslp";
constexpr int kDefaultLptTimeout = 15;
constexpr char kDefaultMouse[] = "mouse";
constexpr char kDefaultKey[] = "shift F12";

// Expects a zeroed record, as fields not set here keep 0 or null. On false some strings may be
// allocated already, and the caller has to free the record.
bool setDefaults(VexalConfig* c, bool windows) {
    c->session = windows ? CFG_SESSION_WIN9X : CFG_SESSION_DOS;
    c->memory = windows ? 16 : 1;
    c->autoexecglobal = c->autoexeclocal = c->configglobal = c->configlocal = 1;
    c->startpersonal = c->windowspaging = c->windowsizeauto = 1;
    c->maxcolors = 2;
    c->windowsmode = CFG_WINMODE_STANDARD;
    c->windowswidth = 600;
    c->windowsheight = 400;
    c->personaldrive = 'c';
    c->lpt1timeout = c->lpt2timeout = c->lpt3timeout = kDefaultLptTimeout;
    // Each port gets its own copy because VexalConfigFree and cfgSetString free the fields one by
    // one.
    c->lpt1 = strdup(kDefaultLpt);
    c->lpt2 = strdup(kDefaultLpt);
    c->lpt3 = strdup(kDefaultLpt);
    c->mouse = strdup(kDefaultMouse);
    c->unzoomkey = strdup(kDefaultKey);
    c->showmenukey = strdup(kDefaultKey);
    c->drives = static_cast<VexalDriveDef*>(calloc(CFG_DRIVES, sizeof(VexalDriveDef)));
    if (!c->lpt1 || !c->lpt2 || !c->lpt3 || !c->mouse || !c->unzoomkey || !c->showmenukey || !c->drives)
        return false;
    // Index and letter go together: 'c' is index 'c' - 'a' = 2, which other code uses to find a
    // drive.
    for (int i = 0; i < CFG_DRIVES; ++i) c->drives[i].letter = 'a' + i;
    return true;
}

}  // namespace

VexalConfig* VexalConfigNew(const char* name) {
    // InputFile passes a null name to get plain defaults. Without that way out, reading a system
    // configuration would come back here and recurse. An unreadable system file falls through to
    // the defaults.
    if (name && *name && VexalConfigExists(CFG_SYSTEM_OWNER, name)) {
        VexalConfig* system = VexalConfigRead(CFG_SYSTEM_OWNER, name);
        if (system) return system;
    }
    auto* c = static_cast<VexalConfig*>(calloc(1, sizeof(VexalConfig)));
    // Any name starting with a lower-case 'w' gets the Windows defaults, so "win" starts with
    // memory 16 and "dos" with 1.
    if (!c || !setDefaults(c, name && name[0] == 'w')) {
        VexalConfigFree(c);
        VEXAL_DIAG_ERROR("Out of memory\n");
        cfgErrno = CFG_MEMORY;
        return nullptr;
    }
    return c;
}

void VexalConfigFree(VexalConfig* c) {
    if (!c) {
        VEXAL_DIAG_ERROR("config is NULL\n");
        return;
    }
    // Must list every string field of the record; one added to the key table but not here would
    // leak.
    char* strings[] = {c->autoexecprivate, c->com1, c->com2, c->configprivate, c->lpt1, c->lpt2,
                       c->lpt3, c->mouse, c->run, c->unzoomkey, c->showmenukey, c->windowsdir};
    for (char* s : strings) free(s);
    freeStringArray(c->customdev, c->customdevcount);
    if (c->drives)
        for (int i = 0; i < CFG_DRIVES; ++i) free(c->drives[i].path);
    free(c->drives);
    free(c);
}

int VexalConfigAddCustomDev(VexalConfig* c, const char* token) {
    if (!c || !token) {
        VEXAL_DIAG_ERROR("name is NULL\n");
        return 0;
    }
    char* copy = strdup(token);
    // The copy comes first, so once realloc succeeds nothing else can fail. If realloc fails, the
    // old array is still valid and attached to the record, and just the copy is freed. For the
    // first device customdev is null and realloc acts as malloc.
    auto* grown = copy ? static_cast<char**>(realloc(c->customdev, (c->customdevcount + 1) * sizeof(char*)))
                       : nullptr;
    if (!grown) {
        free(copy);
        VEXAL_DIAG_ERROR("Out of memory\n");
        return 0;
    }
    c->customdev = grown;
    c->customdev[c->customdevcount++] = copy;
    return 1;
}

// Goes by count, not by a closing null, so it also frees a list that was filled only in part.
void freeStringArray(char** array, int count) {
    if (!array) return;
    for (int i = 0; i < count; ++i) free(array[i]);
    free(array);
}

const char* VexalConfigErrorText(int code) {
    static char text[256];
    // An unknown code gets the text of row 0 instead of reading outside the table.
    if (code < 0 || code >= CFG_ERROR_COUNT) code = CFG_NO_ERROR;
    const cfgError& e = cfgErrorTable[code];
    open_message_file();  // also before the program printed any message
    kmf_push_domain(PM_SOVAN_DOMAIN);
    const char* found = *e.id ? get_message_default(e.id, e.text) : e.text;
    // Copied while the domain is still pushed, so the result does not depend on how long the found
    // string lives. The static buffer is overwritten by the next call, and longer texts are cut at
    // 255 characters.
    snprintf(text, sizeof text, "%s", found);
    kmf_pop_domain();
    return text;
}
