// The configuration record, the line parser per key and the line writers.
#include "vexalconfig.h"

#include "cfg_test_support.h"
#include "fake_sysnode.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Owns one record and frees it when the scope ends, also when a failed ASSERT leaves the test
// early. Keep a single ConfigPtr per record, since each destructor frees the pointer it holds.
struct ConfigPtr {
    VexalConfig* c;
    explicit ConfigPtr(VexalConfig* config) : c(config) {}
    ~ConfigPtr() {
        if (c) VexalConfigFree(c);
    }
    VexalConfig* operator->() const { return c; }
};

// Feeds one line to InputLine and returns its code. InputLine takes a writable buffer, so it gets
// a private copy and the text of the case table stays intact. That copy is gone when parse
// returns, so the strings that tests read afterwards, such as lpt3 or a drive path, must be the
// record's own. Pass item only when the kind of line matters.
int parse(VexalConfig* c, const std::string& line, int* item = nullptr) {
    std::string copy = line;
    int ignored;
    return InputLine(c, copy.data(), item ? item : &ignored);
}

// Collects what OutputOne writes for a key in a memory stream and returns it as a string; the code
// goes to result if one is given.
std::string output(const VexalConfig* c, const char* key, int* result = nullptr) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    int r = OutputOne(f, c, key);
    // Closing comes before buf is read: open_memstream guarantees buf and size only after a flush
    // or close. The buffer then belongs to the caller, hence the free below.
    fclose(f);
    if (result) *result = r;
    std::string text = buf ? buf : "";
    free(buf);
    return text;
}

// The names "win" and "wfw" select session 3 with 16 for memory; "dos", an empty name and a null
// name all end at 1 and 1. Many tests below build on the "dos" values checked here, so a changed
// default can alter their meaning.
TEST(ConfigRecord, DefaultsDependOnTheName) {
    struct Case {
        const char* name;
        int session, memory;
    } cases[] = {{"win", 3, 16}, {"wfw", 3, 16}, {"dos", 1, 1}, {"", 1, 1}, {nullptr, 1, 1}};
    for (const auto& k : cases) {
        ConfigPtr c(VexalConfigNew(k.name));
        // ASSERT rather than EXPECT, because the next lines go through the pointer.
        ASSERT_TRUE(c.c);
        EXPECT_EQ(c->session, k.session) << (k.name ? k.name : "null");
        EXPECT_EQ(c->memory, k.memory) << (k.name ? k.name : "null");
    }
    ConfigPtr c(VexalConfigNew("dos"));
    EXPECT_EQ(c->windowsmode, CFG_WINMODE_STANDARD);
    EXPECT_EQ(c->maxcolors, 2);
    EXPECT_EQ(c->windowswidth, 600);
    EXPECT_EQ(c->windowsheight, 400);
    EXPECT_EQ(c->personaldrive, 'c');
    EXPECT_STREQ(c->lpt2, "doslp");
    EXPECT_EQ(c->lpt3timeout, 15);
    EXPECT_STREQ(c->mouse, "mouse");
    EXPECT_STREQ(c->showmenukey, "shift F12");
    EXPECT_EQ(c->customdevcount, 0);
    EXPECT_TRUE(c->autoexecglobal && c->startpersonal && c->windowsizeauto && c->windowspaging);
    EXPECT_FALSE(c->autofreeze || c->xcutandpaste || c->installcolormap);
    // An empty slot still carries its letter: slot 0 is 'a', slot 4 is 'e'. The drive tests rely
    // on this when they index with letter - 'a'.
    for (int i = 0; i < CFG_DRIVES; ++i) {
        EXPECT_EQ(c->drives[i].kind, CFG_DRIVE_NONE);
        EXPECT_EQ(c->drives[i].letter, 'a' + i);
    }
}

// Adding returns 1 on success and 0 for a null name or a null record. Entries keep the order in
// which they were added.
TEST(ConfigRecord, CustomDevicesAreCopiedAndFreed) {
    ConfigPtr c(VexalConfigNew("dos"));
    std::string token = "modem";
    ASSERT_EQ(VexalConfigAddCustomDev(c.c, token.c_str()), 1);
    ASSERT_EQ(VexalConfigAddCustomDev(c.c, "scanner"), 1);
    // The caller's string now reads "Xodem"; customdev[0] still has to read "modem", which fails
    // if the record kept the pointer instead of a copy.
    token[0] = 'X';
    EXPECT_EQ(c->customdevcount, 2);
    EXPECT_STREQ(c->customdev[0], "modem");
    EXPECT_STREQ(c->customdev[1], "scanner");
    EXPECT_EQ(VexalConfigAddCustomDev(c.c, nullptr), 0);
    EXPECT_EQ(VexalConfigAddCustomDev(nullptr, "x"), 0);
}

// A number without a text of its own, such as 40 or -1, gives the text for code 0 and not null, so
// the result can be printed directly.
TEST(ConfigRecord, ErrorTextsFallBackToCodeZero) {
    EXPECT_STREQ(VexalConfigErrorText(40), "Internal error - no error.");
    EXPECT_STREQ(VexalConfigErrorText(-1), "Internal error - no error.");
    EXPECT_STREQ(VexalConfigErrorText(CFG_NOT_DEL), "You cannot delete the \"dos\" or \"win\" configurations.");
    EXPECT_STREQ(VexalConfigErrorText(CFG_BAD_VERSION), "Version of the specified configuration is out of date.");
    EXPECT_STREQ(VexalConfigErrorText(36), "A key name must be specified.");
}

// One input line with its expected code. Rows that expect an error carry nullptr as check, which
// makes an empty std::function that the loop skips.
struct LineCase {
    const char* line;
    int code;
    std::function<bool(const VexalConfig*)> check;  // what the line set, when it succeeds
};

// Each row is parsed into a new "dos" record, so rows can't affect one another. For a new row pick
// a value that differs from the default, as maxcolors=medium does with 1 against 2; otherwise the
// check would also pass if nothing had been stored.
TEST(ConfigLines, ErrorCodesPerKey) {
    // Keys and keywords match in any case and outer blanks are dropped, but paths keep their case.
    // A version is the first number times 1000 plus the optional second: 500-1 gives 500001, 400
    // gives 400000. Numbers must use up the whole text and fit an int, so 12x, "4 00" and
    // 99999999999 fail while -3 passes. An empty value is accepted for run, mouse and customdev
    // but refused for ems, showmenukey and unzoomkey. The port name x is stored as null, and its
    // timeout is still taken.
    const LineCase cases[] = {
        {"session=dos", 0, [](auto c) { return c->session == 1; }},
        {" SESSION = WIN95 ", 0, [](auto c) { return c->session == 3; }},
        {"session=windows", 0, [](auto c) { return c->session == 2; }},
        {"session=os2", CFG_PARSE_BAD_SESSION, nullptr},
        {"version=500-1", 0, [](auto c) { return c->version == 500001; }},
        {"version=400", 0, [](auto c) { return c->version == 400000; }},
        {"version=", CFG_PARSE_BAD_VERSION, nullptr},
        {"version=five", CFG_PARSE_BAD_VERSION, nullptr},
        {"autoexecglobal=false", 0, [](auto c) { return c->autoexecglobal == 0; }},
        {"autozoom=TRUE", 0, [](auto c) { return c->autozoom == 1; }},
        {"xcutandpaste=maybe", CFG_PARSE_BOOLEAN, nullptr},
        {"autoexecprivate=  /home/u/AUTOEXEC.BAT ", 0,
         [](auto c) { return c->autoexecprivate && strcmp(c->autoexecprivate, "/home/u/AUTOEXEC.BAT") == 0; }},
        {"run=", 0, [](auto c) { return c->run == nullptr; }},
        {"customdev=", 0, [](auto c) { return c->customdevcount == 0; }},
        {"customdev=scanner", 0, [](auto c) { return c->customdevcount == 1; }},
        {"displaytype=Hercules", 0, [](auto c) { return c->displaytype == 2; }},
        {"displaytype=mono", 0, [](auto c) { return c->displaytype == 1; }},
        {"displaytype=ega", CFG_PARSE_DISPLAY, nullptr},
        {"dosfont=medium", 0, [](auto c) { return c->dosfont == 2; }},
        {"dosfont=large", CFG_PARSE_FONT, nullptr},
        {"drive=c,unix", CFG_PARSE_DRIVE_LETTER, nullptr},
        {"drive=cd,none", CFG_PARSE_DRIVE_LETTER, nullptr},
        {"drive=?,none", CFG_PARSE_DRIVE_LETTER, nullptr},
        {"drive=c", CFG_PARSE_DRIVE_LETTER, nullptr},
        {"drive=c,unix,/tmp,bogus", CFG_PARSE_DRIVE_OPTION, nullptr},
        {"drive=e,shared,sticky", CFG_PARSE_DRIVE_OPTION, nullptr},
        {"ems=12x", CFG_PARSE_NUMBER, nullptr},
        {"ems=", CFG_PARSE_NO_NUMBER, nullptr},
        {"memory=-3", 0, [](auto c) { return c->memory == -3; }},
        {"memory=99999999999", CFG_PARSE_NUMBER, nullptr},
        {"windowswidth= 800 ", 0, [](auto c) { return c->windowswidth == 800; }},
        {"windowsheight=4 00", CFG_PARSE_NUMBER, nullptr},
        {"installcolormap=true", 0, [](auto c) { return c->installcolormap == 1; }},
        {"lpt1=,15", CFG_PARSE_BAD_LPT, nullptr},
        {"lpt1=doslp,abc", CFG_PARSE_NUMBER, nullptr},
        {"lpt2=doslp", CFG_PARSE_NO_NUMBER, nullptr},
        {"lpt2=x,30", 0, [](auto c) { return c->lpt2 == nullptr && c->lpt2timeout == 30; }},
        {"lpt3= laser , 5", 0, [](auto c) { return strcmp(c->lpt3, "laser") == 0 && c->lpt3timeout == 5; }},
        {"maxcolors=medium", 0, [](auto c) { return c->maxcolors == 1; }},
        {"maxcolors=ultra", CFG_BAD_MAX_COLORS, nullptr},
        {"mouse=", 0, [](auto c) { return c->mouse == nullptr; }},
        {"personaldrive= D", 0, [](auto c) { return c->personaldrive == 'd'; }},
        {"personaldrive=1", CFG_PARSE_BAD_PERS_DRV, nullptr},
        {"personaldrive=", CFG_PARSE_BAD_PERS_DRV, nullptr},
        {"scaledosgraphics=2", 0, [](auto c) { return c->scaledosgraphics == 2; }},
        {"scaledosgraphics=3", CFG_PARSE_SCALE_VALUE, nullptr},
        {"showmenukey=ctrl F10", 0, [](auto c) { return strcmp(c->showmenukey, "ctrl F10") == 0; }},
        {"showmenukey=", CFG_PARSE_SHOWMENU_KEY, nullptr},
        {"unzoomkey=  ", CFG_UNZOOM_KEY, nullptr},
        {"windowsdir=WINDOWS", 0, [](auto c) { return strcmp(c->windowsdir, "WINDOWS") == 0; }},
        {"windowsmode=enhanced", 0, [](auto c) { return c->windowsmode == 0; }},
        {"windowsmode=turbo", CFG_PARSE_WINMODE_VALUE, nullptr},
        {"frobnicate=1", CFG_PARSE_VARIABLE, nullptr},
        {"startpersonal", CFG_PARSE_BOOLEAN, nullptr},
    };
    for (const auto& k : cases) {
        ConfigPtr c(VexalConfigNew("dos"));
        EXPECT_EQ(parse(c.c, k.line), k.code) << k.line;
        if (k.check) {
            EXPECT_TRUE(k.check(c.c)) << k.line;
        }
    }
}

// A line with nothing before its first '=' counts as blank, so "=memory=4" sets nothing although
// it contains a valid setting. Memory staying at 1, the "dos" default, shows that neither this
// line nor the comment line was applied.
TEST(ConfigLines, BlankAndCommentLinesChangeNothing) {
    const struct {
        const char* line;
        int item;
    } cases[] = {{"", CFG_ITEM_BLANK}, {"=memory=4", CFG_ITEM_BLANK}, {"# memory=4", CFG_ITEM_COMMENT}};
    for (const auto& k : cases) {
        ConfigPtr c(VexalConfigNew("dos"));
        int item = -1;
        EXPECT_EQ(parse(c.c, k.line, &item), 0) << k.line;
        EXPECT_EQ(item, k.item) << k.line;
        EXPECT_EQ(c->memory, 1) << k.line;
    }
}

// Both answers are set before the parse, which asks the node during the call. The test checks the
// refusal and also that it took exactly one request, GET_ENH_ALLOWED. It runs in a fresh process
// to keep the prepared answers apart from the other tests.
TEST(ConfigLines, EnhancedModeRefusedWhereTheModuleSaysSo) {
    inFreshProcess([] {
        fakenode::answerOpen(SYSCALL_GENERIC_NODE, {0});
        fakenode::answerRequests({{0, 0}});
        ConfigPtr c(VexalConfigNew("win"));
        EXPECT_EQ(parse(c.c, "windowsmode=enhanced"), CFG_NO_ENH_MODE);
        // ASSERT, because the next line indexes the first request.
        ASSERT_EQ(fakenode::requests().size(), 1u);
        EXPECT_EQ(fakenode::requests()[0].block.command, static_cast<uint32_t>(GET_ENH_ALLOWED));
    });
}

// Expected code, slot contents and written line for one drive definition. In rows with an error
// code the other fields describe the untouched default slot: kind none, options 0, null path.
struct DriveCase {
    const char* line;
    int code;
    char letter;
    int32_t kind;
    uint32_t options;
    const char* path;
    const char* written;  // the slot's line as written back
};

// Written forms are normalised and need not equal the input. A directory path gains a closing
// slash only in the output: the slot keeps "/tmp", the line says "/tmp/", and "/srv/dos/" gets no
// second one. The forms sdos, root and home come back as unix with map_oldstyle. A later map
// option replaces an earlier one, so map_standard,map_oldstyle leaves 0x10. Options are written in
// a fixed order: readonly,EXCLUSIVE sets 0x3 and returns as exclusive,readonly.
TEST(ConfigDrives, DefinitionsAndTheirWrittenForms) {
    const DriveCase cases[] = {
        {"drive=d,unix,/tmp,map_win95,unixlock", 0, 'd', CFG_DRIVE_DIRECTORY, 0x24, "/tmp",
         "drive=d,unix,/tmp/,map_win95,unixlock\n"},
        {"drive=D , unix , /srv/dos/ , MAP_STANDARD , case_mapping", 0, 'd', CFG_DRIVE_DIRECTORY, 0x38, "/srv/dos/",
         "drive=d,unix,/srv/dos/,map_standard,case_mapping\n"},
        {"drive=e,unix,/x,map_standard,map_oldstyle", 0, 'e', CFG_DRIVE_DIRECTORY, 0x10, "/x",
         "drive=e,unix,/x/,map_oldstyle\n"},
        {"drive=f,sdos,/usr/dos", 0, 'f', CFG_DRIVE_DIRECTORY, 0x10, "/usr/dos", "drive=f,unix,/usr/dos/,map_oldstyle\n"},
        {"drive=g,root", 0, 'g', CFG_DRIVE_DIRECTORY, 0x10, "/", "drive=g,unix,/,map_oldstyle\n"},
        {"drive=h,home,home/dosc", 0, 'h', CFG_DRIVE_DIRECTORY, 0x10, "HOME/dosc", "drive=h,unix,HOME/dosc/,map_oldstyle\n"},
        {"drive=a,floppy,/dev/fd0", 0, 'a', CFG_DRIVE_FLOPPY, 0, "/dev/fd0", "drive=a,floppy,/dev/fd0\n"},
        {"drive=b,floppy,/dev/fd1", 0, 'b', CFG_DRIVE_FLOPPY, 0, "/dev/fd1", "drive=b,floppy,/dev/fd1\n"},
        {"drive=c,floppy,/dev/fd0", CFG_PARSE_DRIVE_LETTER, 'c', CFG_DRIVE_NONE, 0, nullptr, "drive=c,none\n"},
        {"drive=e,cd,/dev/cdrom", 0, 'e', CFG_DRIVE_CDROM, 0, "/dev/cdrom", "drive=e,cd,/dev/cdrom\n"},
        {"drive=j,netshare,readonly,EXCLUSIVE", 0, 'j', CFG_DRIVE_TOKEN, 0x3, "netshare", "drive=j,netshare,exclusive,readonly\n"},
        {"drive=k,none", 0, 'k', CFG_DRIVE_NONE, 0, nullptr, "drive=k,none\n"},
        {"drive=e,cd", CFG_PARSE_DRIVE_LETTER, 'e', CFG_DRIVE_NONE, 0, nullptr, "drive=e,none\n"},
    };
    for (const auto& k : cases) {
        ConfigPtr c(VexalConfigNew("dos"));
        EXPECT_EQ(parse(c.c, k.line), k.code) << k.line;
        // The letter gives the slot, so 'd' is index 3, whatever the case of the letter in the
        // line.
        const VexalDriveDef& d = c->drives[k.letter - 'a'];
        EXPECT_EQ(d.kind, k.kind) << k.line;
        EXPECT_EQ(d.options, k.options) << k.line;
        EXPECT_STREQ(d.path, k.path) << k.line;
        EXPECT_EQ(d.letter, k.letter) << k.line;
        std::string all = output(c.c, "drive");
        // The text holds the lines of other slots too, hence a search and not a comparison. The
        // newline at the end of k.written keeps a line with extra options from matching.
        EXPECT_NE(all.find(k.written), std::string::npos) << k.line << " wrote\n" << all;
    }
}

// A home definition has a second effect: its letter replaces the default personal drive 'c'.
TEST(ConfigDrives, HomeDriveBecomesThePersonalDrive) {
    ConfigPtr c(VexalConfigNew("dos"));
    ASSERT_EQ(parse(c.c, "drive=h,home,home/u"), 0);
    EXPECT_EQ(c->personaldrive, 'h');
}

// A definition is taken over only once the whole line has parsed. The unknown option at the end of
// the second line leaves the CD-ROM in slot 4 ('e'); the valid third line then replaces it.
TEST(ConfigDrives, ValidDefinitionReplacesTheSlotOnlyWhenValid) {
    ConfigPtr c(VexalConfigNew("dos"));
    ASSERT_EQ(parse(c.c, "drive=e,cd,/dev/cdrom"), 0);
    EXPECT_EQ(parse(c.c, "drive=e,unix,/tmp,nosuch"), CFG_PARSE_DRIVE_OPTION);
    EXPECT_EQ(c->drives[4].kind, CFG_DRIVE_CDROM);
    ASSERT_EQ(parse(c.c, "drive=e,unix,/tmp"), 0);
    EXPECT_STREQ(c->drives[4].path, "/tmp");
}

// All keys are read from one "win" record, which is possible because output takes it as const.
// Null strings have two forms: a null port is written as x, which the parser turns back into null,
// while com1 is written with an empty value.
TEST(ConfigOutput, LinesOfEachKind) {
    ConfigPtr c(VexalConfigNew("win"));
    // The record owns lpt1 and VexalConfigFree still runs at the end of the test, so the old
    // string is freed here and the pointer cleared.
    free(c->lpt1);
    c->lpt1 = nullptr;
    const struct {
        const char* key;
        const char* line;
    } cases[] = {
        {"session", "session=win9x\n"},   {"version", "version=500-1\n"},       {"memory", "memory=16\n"},
        {"autozoom", "autozoom=false\n"}, {"lpt1", "lpt1=x,15\n"},             {"lpt2", "lpt2=doslp,15\n"},
        {"com1", "com1=\n"},             {"customdev", "customdev=\n"},        {"personaldrive", "personaldrive=c\n"},
        {"displaytype", "displaytype=auto\n"}, {"windowsmode", "windowsmode=standard\n"},
    };
    for (const auto& k : cases) EXPECT_EQ(output(c.c, k.key), k.line) << k.key;
    int r = 0;
    // An unknown key writes nothing and returns the same code that the parser gives for an unknown
    // key.
    EXPECT_EQ(output(c.c, "nosuchkey", &r), "");
    EXPECT_EQ(r, CFG_PARSE_VARIABLE);
}

// Every change makes a record whose text would be misread or rejected on input, and OutputAll has
// to return an error for it.
TEST(ConfigOutput, ValuesThatCannotReadBackAreRefused) {
    // A comma would split the path into fields, a token named none would read as an empty slot, a
    // floppy on c is refused by the parser, a newline in run would begin a session line, and a
    // port named x would read back as null. Strings come from strdup because VexalConfigFree
    // releases them.
    const std::function<void(VexalConfig*)> changes[] = {
        [](VexalConfig* c) { c->drives[3] = {9, 0, 0, nullptr, 'd'}; },
        [](VexalConfig* c) { c->drives[3] = {CFG_DRIVE_DIRECTORY, 0, 0, strdup("/a,b"), 'd'}; },
        [](VexalConfig* c) { c->drives[3] = {CFG_DRIVE_TOKEN, 0, 0, strdup("none"), 'd'}; },
        [](VexalConfig* c) { c->drives[2] = {CFG_DRIVE_FLOPPY, 0, 0, strdup("/dev/fd0"), 'c'}; },
        [](VexalConfig* c) { c->run = strdup("a\nsession=dos"); },
        [](VexalConfig* c) { c->run = strdup(std::string(1100, 'r').c_str()); },
        [](VexalConfig* c) { c->lpt1 = (free(c->lpt1), strdup("x")); },
        [](VexalConfig* c) { c->displaytype = 7; },
        [](VexalConfig* c) { c->personaldrive = '3'; },
    };
    for (size_t i = 0; i < sizeof changes / sizeof changes[0]; ++i) {
        // A new record per change, so that exactly one bad field can be the cause of the error.
        ConfigPtr c(VexalConfigNew("dos"));
        changes[i](c.c);
        char* buf = nullptr;
        size_t size = 0;
        FILE* f = open_memstream(&buf, &size);
        EXPECT_EQ(OutputAll(f, c.c), CFG_PARSE_INTERNAL_ERROR) << "change " << i;
        // The stream is closed before its buffer is freed, since closing still updates buf. The
        // text itself is of no interest here, only the code.
        fclose(f);
        free(buf);
    }
}

// Tabs and blanks go at both ends, while the blank between the words stays. The input is an array
// and not a literal because str_lower changes the characters in place. Null passes through as
// null.
TEST(ConfigText, TrimAndLower) {
    char text[] = " \t Mixed Case\t ";
    char* t = trim_blanks(text);
    EXPECT_STREQ(t, "Mixed Case");
    str_lower(t);
    EXPECT_STREQ(t, "mixed case");
    EXPECT_EQ(trim_blanks(nullptr), nullptr);
}

}  // namespace
