// Drive definitions: "letter,kind[,location][,options]" lines, a to z.
#include "cfg_internal.h"

#include "vexaldiag.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Converts drive definitions between text lines and the slots of a VexalConfig, one slot per
// letter. Reading cuts the line at its commas, picks the kind by its word, applies options from a
// table and replaces the slot only after every check has passed. Writing turns each slot back into
// a line and stops at the first that it cannot express. The words unix, sdos, root and home all
// end up as CFG_DRIVE_DIRECTORY, so they are written back as unix.
struct driveOption {
    const char* word;
    uint32_t clear;  // bits the option replaces
    uint32_t set;
};

// The map_ options share one field and clear it before setting it, so the last one wins:
// "map_win95,map_standard" leaves map_standard. The null entry ends the search.
constexpr driveOption kDirectoryOptions[] = {
    {"unixlock", 0, CFG_DRIVE_UNIXLOCK},
    {"case_mapping", 0, CFG_DRIVE_CASE_MAPPING},
    {"map_standard", CFG_DRIVE_MAP_MASK, CFG_DRIVE_MAP_STANDARD},
    {"map_win95", CFG_DRIVE_MAP_MASK, CFG_DRIVE_MAP_WIN95},
    {"map_oldstyle", CFG_DRIVE_MAP_MASK, CFG_DRIVE_MAP_OLDSTYLE},
    {nullptr, 0, 0},
};
constexpr driveOption kTokenOptions[] = {
    {"readonly", 0, CFG_DRIVE_READONLY},
    {"exclusive", 0, CFG_DRIVE_EXCLUSIVE},
    {nullptr, 0, 0},
};

// Kind words; any other word is a drive token.
enum class kindWord { Unix, Sdos, Root, Home, Cd, Floppy, None, Token };
struct kindName {
    const char* word;
    kindWord kind;
};
constexpr kindName kKinds[] = {
    {"unix", kindWord::Unix}, {"sdos", kindWord::Sdos},     {"root", kindWord::Root}, {"home", kindWord::Home},
    {"cd", kindWord::Cd},     {"floppy", kindWord::Floppy}, {"none", kindWord::None},
};

// The comparison is exact and the word is not lowered first, so "Unix" counts as a drive token.
kindWord kindOf(const char* word) {
    for (const kindName& k : kKinds)
        if (strcmp(k.word, word) == 0) return k.kind;
    return kindWord::Token;
}

// The parts point into value, which is cut up and must outlive them. There is one part more than
// there are commas, so parts[0] exists even for an empty value.
std::vector<char*> splitParts(char* value) {
    std::vector<char*> parts;
    for (char* p = value;;) {
        char* comma = strchr(p, ',');
        if (comma) *comma = '\0';
        parts.push_back(trim_blanks(p));
        if (!comma) return parts;
        p = comma + 1;
    }
}

int badDefinition(const char* what) {
    VEXAL_DIAG_ERROR("%s\n", what);
    return CFG_PARSE_DRIVE_LETTER;
}

// Options from parts[first] on; empty parts are skipped.
int applyOptions(const std::vector<char*>& parts, size_t first, const driveOption* table, uint32_t* options) {
    for (size_t i = first; i < parts.size(); ++i) {
        char* word = parts[i];
        if (!*word) continue;
        // Lowered in place, so options match in either case, unlike kind words.
        str_lower(word);
        const driveOption* o = table;
        while (o->word && strcmp(o->word, word) != 0) ++o;
        if (!o->word) {
            VEXAL_DIAG_ERROR("Bad drive option %s\n", word);
            return CFG_PARSE_DRIVE_OPTION;
        }
        *options = (*options & ~o->clear) | o->set;
    }
    return 0;
}

// The table holds only its end mark, so any word that is not empty is refused.
int noOptions(const std::vector<char*>& parts, size_t first) {
    static constexpr driveOption none[] = {{nullptr, 0, 0}};
    uint32_t ignored = 0;
    return applyOptions(parts, first, none, &ignored);
}

}  // namespace

// Changes value in any case, but leaves c untouched unless it returns 0.
int cfgReadDrive(VexalConfig* c, char* value) {
    std::vector<char*> parts = splitParts(value);
    const char* letterPart = parts[0];
    char letter = static_cast<char>(tolower(static_cast<unsigned char>(letterPart[0])));
    if (strlen(letterPart) != 1 || letter < 'a' || letter > 'z') return badDefinition("Bad drive letter");
    if (parts.size() < 2 || !*parts[1]) return badDefinition("Bad drive name");
    const char* location = parts.size() > 2 ? parts[2] : "";
    kindWord kind = kindOf(parts[1]);
    // root and none take no location, and a token is named by parts[1] itself, so their options
    // start at parts[2]. For the other kinds parts[2] is the location and options start at
    // parts[3], as in "d,unix,/usr/,unixlock".
    bool needsLocation = kind != kindWord::Root && kind != kindWord::None && kind != kindWord::Token;
    if (needsLocation && !*location) return badDefinition("Bad drive name");

    VexalDriveDef d{CFG_DRIVE_DIRECTORY, CFG_DRIVE_MAP_OLDSTYLE, 0, nullptr, letter};
    std::string path = location;
    int r = 0;
    switch (kind) {
    case kindWord::Unix: r = applyOptions(parts, 3, kDirectoryOptions, &d.options); break;
    case kindWord::Sdos: r = noOptions(parts, 3); break;
    case kindWord::Root:
        path = "/";
        r = noOptions(parts, 2);
        break;
    case kindWord::Home:
        // Only a leading "home/" changes: "home/docs" becomes "HOME/docs".
        if (path.compare(0, 5, "home/") == 0) path.replace(0, 5, "HOME/");
        r = noOptions(parts, 3);
        break;
    case kindWord::Floppy:
        if (letter != 'a' && letter != 'b') return badDefinition("Bad drive letter");
        d.kind = CFG_DRIVE_FLOPPY;
        // Drops the default map_oldstyle, which applies to directories only.
        d.options = 0;
        r = noOptions(parts, 3);
        break;
    case kindWord::Cd:
        d.kind = CFG_DRIVE_CDROM;
        d.options = 0;
        r = noOptions(parts, 3);
        break;
    case kindWord::None:
        d.kind = CFG_DRIVE_NONE;
        d.options = 0;
        path.clear();
        r = noOptions(parts, 2);
        break;
    case kindWord::Token:
        d.kind = CFG_DRIVE_TOKEN;
        d.options = 0;
        // The token name is kept as the path, where driveText finds it again.
        path = parts[1];
        r = applyOptions(parts, 2, kTokenOptions, &d.options);
        break;
    }
    if (r) return r;
    if (!path.empty() && !(d.path = strdup(path.c_str()))) {
        VEXAL_DIAG_ERROR("Out of memory\n");
        return CFG_MEMORY;
    }
    // The letter was checked to be a to z, so the index is 0 to 25; d gives 3.
    VexalDriveDef& slot = c->drives[letter - 'a'];
    // The slot owns its path. A letter defined twice keeps the last definition, and the earlier
    // path is freed here.
    free(slot.path);
    slot = d;
    if (kind == kindWord::Home) c->personaldrive = letter;
    return 0;
}

namespace {

// The definition of one slot as written, or false when the slot cannot be
// written so that it reads back the same.
bool driveText(const VexalDriveDef& d, char letter, std::string* text) {
    *text = std::string(1, letter) + ",";
    const char* path = d.path;
    // A comma in the path would be read back as the start of the next part, so such a path cannot
    // be written.
    bool plainPath = path && *path && !strchr(path, ',');
    switch (d.kind) {
    case CFG_DRIVE_NONE: *text += "none"; return true;
    case CFG_DRIVE_DIRECTORY: {
        if (!plainPath) return false;
        *text += "unix,";
        *text += path;
        // Directories are written with a closing slash: "/usr" becomes "/usr/".
        if (path[strlen(path) - 1] != '/') *text += '/';
        uint32_t map = d.options & CFG_DRIVE_MAP_MASK;
        *text += map == CFG_DRIVE_MAP_OLDSTYLE ? ",map_oldstyle" : map == CFG_DRIVE_MAP_WIN95 ? ",map_win95" : ",map_standard";
        if (d.options & CFG_DRIVE_CASE_MAPPING) *text += ",case_mapping";
        if (d.options & CFG_DRIVE_UNIXLOCK) *text += ",unixlock";
        return true;
    }
    case CFG_DRIVE_TOKEN:
        // A token named like a kind, such as "cd", would be read back as that kind.
        if (!plainPath || kindOf(path) != kindWord::Token) return false;
        *text += path;
        if (d.options & CFG_DRIVE_EXCLUSIVE) *text += ",exclusive";
        if (d.options & CFG_DRIVE_READONLY) *text += ",readonly";
        return true;
    case CFG_DRIVE_CDROM:
    case CFG_DRIVE_FLOPPY:
        // Keeps the reader's rule that floppies are only a or b.
        if (!plainPath || (d.kind == CFG_DRIVE_FLOPPY && letter != 'a' && letter != 'b')) return false;
        *text += d.kind == CFG_DRIVE_CDROM ? "cd," : "floppy,";
        *text += path;
        return true;
    default: return false;
    }
}

}  // namespace

// Writes a line for each slot, with unused ones as, for example, "c,none". The first failure ends
// the loop, and lines already written stay in f.
int cfgWriteDrives(FILE* f, const VexalConfig* c, const char* key) {
    for (int i = 0; i < CFG_DRIVES; ++i) {
        const VexalDriveDef& d = c->drives[i];
        std::string text;
        if (!driveText(d, static_cast<char>('a' + i), &text)) {
            // Tells an unknown kind from a known one whose path or letter cannot be written.
            if (d.kind < CFG_DRIVE_NONE || d.kind > CFG_DRIVE_FLOPPY)
                VEXAL_DIAG_ERROR("Bad drive type value = %d\n", d.kind);
            else
                VEXAL_DIAG_ERROR("Drive %c cannot be written\n", 'a' + i);
            return CFG_PARSE_INTERNAL_ERROR;
        }
        if (int r = cfgPutLine(f, key, text.c_str())) return r;
    }
    return 0;
}
