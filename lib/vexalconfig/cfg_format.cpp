// The configuration file format: key table, line parser and line writers.
#include "cfg_internal.h"

#include "sysdev.h"
#include "vexaldiag.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// Translates between "key=value" lines and the fields of a VexalConfig. cfgKeyTable ties a key to
// its read and write handlers, the field they work on and the code of a bad value. InputLine
// splits a line in place, finds the row and calls its reader; OutputAll and OutputOne call the
// writers, and cfgPutLine guards the length of a line. Handlers return 0 or a CFG_ code. The
// parser also marks items in cfgItemRead, and cfgCheckEnhMode switches the check in readWinMode on
// and off.
int config_errno = 0;
// A second name for config_errno: a store through either is seen through both.
int& cfgReadStatus = config_errno;
// Indexed by a key's item number, not by its table row. InputLine sets an entry after a successful
// read, and VexalConfigRead clears the array before it opens a file.
unsigned char cfgItemRead[CFG_ITEMS];
bool cfgCheckEnhMode = true;

namespace {

struct cfgWord {
    const char* word;
    int32_t value;
};

struct cfgKey;
using cfgReader = int (*)(VexalConfig*, const cfgKey&, char* value);
using cfgWriter = int (*)(FILE*, const VexalConfig*, const cfgKey&);

struct cfgKey {
    const char* key;
    int item;
    cfgReader read;
    cfgWriter write;
    int32_t VexalConfig::*number;
    char* VexalConfig::*string;
    const cfgWord* words;  // ends with a null word; the first word of a value is written
    int error;             // code of a bad value
};

constexpr cfgWord kBooleans[] = {{"true", 1}, {"false", 0}, {nullptr, 0}};
constexpr cfgWord kSessions[] = {{"dos", CFG_SESSION_DOS},     {"win3x", CFG_SESSION_WIN3X}, {"windows", CFG_SESSION_WIN3X},
                                 {"win9x", CFG_SESSION_WIN9X}, {"win95", CFG_SESSION_WIN9X}, {nullptr, 0}};
constexpr cfgWord kDisplays[] = {{"auto", 0}, {"mda", 1}, {"mono", 1}, {"herc", 2},
                                 {"hercules", 2}, {"cga", 3}, {"vga", 4}, {nullptr, 0}};
constexpr cfgWord kFonts[] = {{"auto", 0}, {"small", 1}, {"medium", 2}, {nullptr, 0}};
constexpr cfgWord kColors[] = {{"low", 0}, {"medium", 1}, {"high", 2}, {nullptr, 0}};
constexpr cfgWord kScales[] = {{"auto", 0}, {"1", 1}, {"2", 2}, {nullptr, 0}};
constexpr cfgWord kWinModes[] = {{"enhanced", CFG_WINMODE_ENHANCED}, {"standard", CFG_WINMODE_STANDARD}, {nullptr, 0}};

// Token written for a printer without one.
constexpr char kNoLpt[] = "x";

char* word(char* value) {
    value = trim_blanks(value);
    str_lower(value);
    return value;
}

int parseNumber(char* text, int32_t* out) {
    text = trim_blanks(text);
    if (!*text) {
        VEXAL_DIAG_ERROR("No number found\n");
        return CFG_PARSE_NO_NUMBER;
    }
    char* end;
    errno = 0;
    long n = strtol(text, &end, 10);
    // strtol skips leading white space of other kinds than trim_blanks removes, so isspace refuses
    // it here; *end refuses trailing text, as in "16k". The range test matters where long is wider
    // than 32 bits. *out stays untouched on failure.
    if (end == text || *end || errno == ERANGE || n < INT32_MIN || n > INT32_MAX || isspace(*text)) {
        VEXAL_DIAG_ERROR("Bad numeric value\n");
        return CFG_PARSE_NUMBER;
    }
    *out = static_cast<int32_t>(n);
    return 0;
}

int putNumber(FILE* f, const char* key, int32_t n) {
    char text[16];
    snprintf(text, sizeof text, "%d", n);
    return cfgPutLine(f, key, text);
}

int noMemory() {
    VEXAL_DIAG_ERROR("Out of memory\n");
    return CFG_MEMORY;
}

int readWord(VexalConfig* c, const cfgKey& k, char* value) {
    value = word(value);
    for (const cfgWord* w = k.words; w->word; ++w)
        if (strcmp(w->word, value) == 0) {
            c->*k.number = w->value;
            return 0;
        }
    VEXAL_DIAG_ERROR("Bad %s value\n", k.key);
    return k.error;
}

int writeWord(FILE* f, const VexalConfig* c, const cfgKey& k) {
    // The first word with the value wins, so aliases are normalized: "windows" is read as
    // CFG_SESSION_WIN3X and written back as "win3x". A value without a word is refused, since
    // readWord could not take it back.
    for (const cfgWord* w = k.words; w->word; ++w)
        if (w->value == c->*k.number) return cfgPutLine(f, k.key, w->word);
    VEXAL_DIAG_ERROR("Bad %s value = %d\n", k.key, c->*k.number);
    return CFG_PARSE_INTERNAL_ERROR;
}

int readWinMode(VexalConfig* c, const cfgKey& k, char* value) {
    int r = readWord(c, k, value);
    // The field already holds the enhanced value when this check refuses it. InputFile turns the
    // check off for body lines and lowers the mode after loading, so such a file still loads where
    // enhanced mode is not allowed.
    if (r == 0 && c->windowsmode == CFG_WINMODE_ENHANCED && cfgCheckEnhMode && get_enh_allowed() == 0) {
        VEXAL_DIAG_ERROR("Enhanced mode not allowed\n");
        return CFG_NO_ENH_MODE;
    }
    return r;
}

int readNumber(VexalConfig* c, const cfgKey& k, char* value) { return parseNumber(value, &(c->*k.number)); }
int writeNumber(FILE* f, const VexalConfig* c, const cfgKey& k) { return putNumber(f, k.key, c->*k.number); }

int readString(VexalConfig* c, const cfgKey& k, char* value) {
    return cfgSetString(&(c->*k.string), trim_blanks(value)) ? 0 : noMemory();
}
int writeString(FILE* f, const VexalConfig* c, const cfgKey& k) {
    const char* s = c->*k.string;
    return cfgPutLine(f, k.key, s ? s : "");
}

int readKeyName(VexalConfig* c, const cfgKey& k, char* value) {
    value = trim_blanks(value);
    if (!*value) {
        VEXAL_DIAG_ERROR("No key name\n");
        return k.error;
    }
    return readString(c, k, value);
}

int readVersion(VexalConfig* c, const cfgKey&, char* value) {
    value = trim_blanks(value);
    char* minor = strchr(value, '-');
    if (minor) *minor++ = '\0';
    int32_t major = 0, minorNumber = 0;
    // The minor number stays below 1000 so that it cannot carry into the major: "600-2" becomes
    // 600 * 1000 + 2 = 600002, and a missing minor counts as 0. The limit on major, 2147483 - 1 =
    // 2147482, keeps the largest result, 2147482999, inside int32_t.
    if (!*value || parseNumber(value, &major) || (minor && parseNumber(minor, &minorNumber)) || major < 0 ||
        minorNumber < 0 || minorNumber >= 1000 || major > INT32_MAX / 1000 - 1) {
        VEXAL_DIAG_ERROR("Bad version value\n");
        return CFG_PARSE_BAD_VERSION;
    }
    c->version = major * 1000 + minorNumber;
    return 0;
}
// Writes the version of this library and ignores the one in the record.
int writeVersion(FILE* f, const VexalConfig*, const cfgKey& k) {
    char text[32];
    snprintf(text, sizeof text, "%d-%d", CFG_VERSION_MAJOR, CFG_VERSION_MINOR);
    return cfgPutLine(f, k.key, text);
}

// Every line adds one device; an empty line (what a list without devices is
// written as) adds none.
int readCustomDev(VexalConfig* c, const cfgKey&, char* value) {
    value = trim_blanks(value);
    if (!*value) return 0;
    return VexalConfigAddCustomDev(c, value) ? 0 : noMemory();
}
int writeCustomDev(FILE* f, const VexalConfig* c, const cfgKey& k) {
    if (c->customdevcount <= 0) return cfgPutLine(f, k.key, "");
    for (int i = 0; i < c->customdevcount; ++i) {
        // An empty entry would be written as the line that means "no devices" and vanish on the
        // next read. Lines written before it stay in the file.
        if (!c->customdev[i] || !*c->customdev[i]) {
            VEXAL_DIAG_ERROR("Empty custom device %d\n", i);
            return CFG_PARSE_INTERNAL_ERROR;
        }
        if (int r = cfgPutLine(f, k.key, c->customdev[i])) return r;
    }
    return 0;
}

int readDrive(VexalConfig* c, const cfgKey&, char* value) { return cfgReadDrive(c, value); }
int writeDrive(FILE* f, const VexalConfig* c, const cfgKey& k) { return cfgWriteDrives(f, c, k.key); }

// "token,number"; the token "x" stands for no printer.
int readLpt(VexalConfig* c, const cfgKey& k, char* value) {
    char* comma = strchr(value, ',');
    // Without a comma the number part is the empty string at the end of value, so parseNumber
    // returns CFG_PARSE_NO_NUMBER.
    char* number = comma ? comma + 1 : value + strlen(value);
    if (comma) *comma = '\0';
    char* token = trim_blanks(value);
    if (!*token) {
        VEXAL_DIAG_ERROR("Bad lpt value\n");
        return CFG_PARSE_BAD_LPT;
    }
    int32_t timeout;
    // The timeout is parsed before the token is stored, so a bad number leaves both fields as they
    // were. "doslp,15" gives the token "doslp" and timeout 15; "x,15" gives a null token, because
    // cfgSetString stores null for an empty value.
    if (int r = parseNumber(number, &timeout)) return r;
    if (!cfgSetString(&(c->*k.string), strcmp(token, kNoLpt) == 0 ? "" : token)) return noMemory();
    c->*k.number = timeout;
    return 0;
}
int writeLpt(FILE* f, const VexalConfig* c, const cfgKey& k) {
    const char* token = c->*k.string;
    // These tokens would not survive being read again: readLpt refuses an empty one, a comma would
    // end the token early, and "x" would come back as no printer. Null is the regular form of no
    // printer.
    if (token && (!*token || strchr(token, ',') || strcmp(token, kNoLpt) == 0)) {
        VEXAL_DIAG_ERROR("Bad %s token\n", k.key);
        return CFG_PARSE_INTERNAL_ERROR;
    }
    char number[16];
    snprintf(number, sizeof number, "%d", c->*k.number);
    char* text = cfgJoin(token ? token : kNoLpt, ",", number);
    if (!text) return noMemory();
    int r = cfgPutLine(f, k.key, text);
    free(text);
    return r;
}

int readPersonal(VexalConfig* c, const cfgKey&, char* value) {
    value = word(value);
    // Just the first character counts, so "C:" gives 'c'. Letters beyond the drive table pass
    // here; VexalConfigMakePersonalDir checks the index itself.
    if (*value < 'a' || *value > 'z') {
        VEXAL_DIAG_ERROR("Bad personaldrive value\n");
        return CFG_PARSE_BAD_PERS_DRV;
    }
    c->personaldrive = *value;
    return 0;
}
int writePersonal(FILE* f, const VexalConfig* c, const cfgKey& k) {
    int letter = c->personaldrive & 0xff;
    if (letter < 'a' || letter > 'z') {
        VEXAL_DIAG_ERROR("Bad personaldrive value = %d\n", c->personaldrive);
        return CFG_PARSE_INTERNAL_ERROR;
    }
    const char text[2] = {static_cast<char>(letter), '\0'};
    return cfgPutLine(f, k.key, text);
}

using C = VexalConfig;
// #name turns the member's name into the key text, so renaming a member of VexalConfig also
// changes the file format.
#define BOOL_KEY(name, item) {#name, item, readWord, writeWord, &C::name, nullptr, kBooleans, CFG_PARSE_BOOLEAN}
#define NUMBER_KEY(name, item) {#name, item, readNumber, writeNumber, &C::name, nullptr, nullptr, 0}
#define STRING_KEY(name, item) {#name, item, readString, writeString, nullptr, &C::name, nullptr, 0}
#define WORD_KEY(name, item, words, error) {#name, item, readWord, writeWord, &C::name, nullptr, words, error}
#define LPT_KEY(name, item) {#name, item, readLpt, writeLpt, &C::name##timeout, &C::name, nullptr, CFG_PARSE_BAD_LPT}

// Row order is the order in which OutputAll writes. Session and version come first because
// readHeader ends at the first other key and fails if no session came before it. Item numbers need
// not follow the rows, but they must be unique indexes below CFG_ITEMS, and readHeader relies on
// session being 0 and version 1.
const cfgKey cfgKeyTable[] = {
    WORD_KEY(session, 0, kSessions, CFG_PARSE_BAD_SESSION),
    {"version", 1, readVersion, writeVersion, nullptr, nullptr, nullptr, CFG_PARSE_BAD_VERSION},
    BOOL_KEY(autoexecglobal, 3),
    BOOL_KEY(autoexeclocal, 4),
    STRING_KEY(autoexecprivate, 5),
    BOOL_KEY(autofreeze, 29),
    BOOL_KEY(autozoom, 6),
    STRING_KEY(com1, 7),
    STRING_KEY(com2, 8),
    BOOL_KEY(configglobal, 9),
    BOOL_KEY(configlocal, 10),
    STRING_KEY(configprivate, 11),
    {"customdev", 12, readCustomDev, writeCustomDev, nullptr, nullptr, nullptr, CFG_MEMORY},
    WORD_KEY(displaytype, 13, kDisplays, CFG_PARSE_DISPLAY),
    WORD_KEY(dosfont, 14, kFonts, CFG_PARSE_FONT),
    {"drive", 15, readDrive, writeDrive, nullptr, nullptr, nullptr, CFG_PARSE_DRIVE_LETTER},
    NUMBER_KEY(ems, 22),
    BOOL_KEY(installcolormap, 16),
    LPT_KEY(lpt1, 17),
    LPT_KEY(lpt2, 18),
    LPT_KEY(lpt3, 19),
    WORD_KEY(maxcolors, 20, kColors, CFG_BAD_MAX_COLORS),
    NUMBER_KEY(memory, 21),
    STRING_KEY(mouse, 23),
    {"personaldrive", 25, readPersonal, writePersonal, &C::personaldrive, nullptr, nullptr, CFG_PARSE_BAD_PERS_DRV},
    STRING_KEY(run, 24),
    WORD_KEY(scaledosgraphics, 26, kScales, CFG_PARSE_SCALE_VALUE),
    {"showmenukey", 47, readKeyName, writeString, nullptr, &C::showmenukey, nullptr, CFG_PARSE_SHOWMENU_KEY},
    BOOL_KEY(startpersonal, 27),
    BOOL_KEY(startzoomed, 28),
    {"unzoomkey", 30, readKeyName, writeString, nullptr, &C::unzoomkey, nullptr, CFG_UNZOOM_KEY},
    STRING_KEY(windowsdir, 48),
    NUMBER_KEY(windowsheight, 33),
    BOOL_KEY(windowsizeauto, 31),
    {"windowsmode", 34, readWinMode, writeWord, &C::windowsmode, nullptr, kWinModes, CFG_PARSE_WINMODE_VALUE},
    BOOL_KEY(windowspaging, 35),
    NUMBER_KEY(windowswidth, 32),
    BOOL_KEY(xcutandpaste, 36),
};
constexpr int kKeys = sizeof cfgKeyTable / sizeof cfgKeyTable[0];

// Files are written in table order and hold runs of drive and customdev lines:
// try the row after the last match, then the last match, before a full scan.
const cfgKey* findKey(const char* key) {
    // Starting at the last row makes the first lookup try row 0: (kKeys - 1 + 1) % kKeys = 0. In a
    // run of drive lines the first candidate misses and the second hits.
    static int last = kKeys - 1;
    int candidates[] = {(last + 1) % kKeys, last};
    for (int i : candidates)
        if (strcmp(cfgKeyTable[i].key, key) == 0) return &cfgKeyTable[last = i];
    for (int i = 0; i < kKeys; ++i)
        if (strcmp(cfgKeyTable[i].key, key) == 0) return &cfgKeyTable[last = i];
    return nullptr;
}

}  // namespace

// Cuts trailing blanks in the buffer itself and returns a pointer into it, so text must be
// writable and the result must not be freed. Only space and tab count as blanks.
char* trim_blanks(char* text) {
    if (!text) return nullptr;
    while (*text == ' ' || *text == '\t') ++text;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = '\0';
    return text;
}

void str_lower(char* text) {
    // The cast is needed because tolower is undefined for negative values other than EOF, which
    // bytes above 127 give where char is signed.
    for (; text && *text; ++text) *text = static_cast<char>(tolower(static_cast<unsigned char>(*text)));
}

bool cfgSetString(char** field, const char* value) {
    char* copy = nullptr;
    // Copying before the old string is freed keeps the old value when strdup fails, and lets value
    // point into *field itself.
    if (value && *value && !(copy = strdup(value))) return false;
    free(*field);
    *field = copy;
    return true;
}

char* cfgJoin(const char* a, const char* b, const char* c, const char* d, const char* e) {
    size_t n = strlen(a) + strlen(b) + strlen(c) + strlen(d) + strlen(e) + 1;
    auto* s = static_cast<char*>(malloc(n));
    if (s) snprintf(s, n, "%s%s%s%s%s", a, b, c, d, e);
    return s;
}

int cfgPutLine(FILE* f, const char* key, const char* value) {
    // Counts key, '=' and value without the newline, the same measure readLine applies, so a line
    // accepted here is not too long to read back. A newline inside the value would start a second
    // line in the file.
    if (strchr(value, '\n') || strlen(key) + 1 + strlen(value) > static_cast<size_t>(CFG_LINE_MAX)) {
        VEXAL_DIAG_ERROR("Value of %s cannot be written as one line\n", key);
        return CFG_PARSE_INTERNAL_ERROR;
    }
    if (fprintf(f, "%s=%s\n", key, value) < 0) {
        VEXAL_DIAG_ERROR("Write of %s failed, errno = %d\n", key, errno);
        return CFG_SYSERR;
    }
    return 0;
}

int InputLine(VexalConfig* c, char* line, int* item) {
    VEXAL_DIAG_TRACE("Parsing: %s\n", line);
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n == 0 || line[0] == '=') {
        *item = CFG_ITEM_BLANK;
        return 0;
    }
    if (line[0] == '#') {
        *item = CFG_ITEM_COMMENT;
        return 0;
    }
    char* eq = strchr(line, '=');
    // A line without '=' gets an empty value, so "com1" alone clears that string just as "com1="
    // does.
    char* value = eq ? eq + 1 : line + n;
    if (eq) *eq = '\0';
    char* key = word(line);
    const cfgKey* k = findKey(key);
    // *item is not set for an unknown key, so a caller may look at it only after a return of 0.
    if (!k) {
        VEXAL_DIAG_ERROR("Unrecognized variable %s\n", key);
        return CFG_PARSE_VARIABLE;
    }
    *item = k->item;
    int r = k->read(c, *k, value);
    if (r == 0) cfgItemRead[k->item] = 1;
    return r;
}

int OutputAll(FILE* f, const VexalConfig* c) {
    VEXAL_DIAG_TRACE("Output All\n");
    for (const cfgKey& k : cfgKeyTable) {
        VEXAL_DIAG_TRACE("Output %s\t", k.key);
        if (int r = k.write(f, c, k)) {
            VEXAL_DIAG_ERROR("OutputAll fail ret %d\n", r);
            return r;
        }
    }
    VEXAL_DIAG_TRACE("Output Done\n");
    return 0;
}

int OutputOne(FILE* f, const VexalConfig* c, const char* key) {
    for (const cfgKey& k : cfgKeyTable)
        if (strcmp(k.key, key) == 0) return k.write(f, c, k);
    return CFG_PARSE_VARIABLE;
}
