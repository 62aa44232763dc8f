// Device-token records, the detail-file parser and validation, and the parts of
// the tokens-file reader that work on a given file.
#include "vexaladmin.h"

#include "cfg_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Owns a record and frees it at the end of the scope, also when an assertion leaves the test
// early. It accepts null, as the readers return on failure. Don't copy one: both copies would free
// the same record.
struct InfoPtr {
    devInfo* d;
    explicit InfoPtr(devInfo* info) : d(info) {}
    ~InfoPtr() {
        if (d) VexalAdminFreeDevInfo(d);
    }
};

// Parses the lines in order; the first failing line's code, else 0.
int parseLines(devInfo* d, const std::vector<std::string>& lines) {
    // Taken by value, because the parser wants a writable buffer; the table of cases stays
    // unchanged. The newline is added to give the parser a line as fgets would deliver it.
    for (std::string line : lines) {
        line += "\n";
        if (int r = VexalAdminParseLine(d, line.data())) return r;
    }
    return 0;
}

// Turns a library list into pairs that can be compared and printed. Both ends are inclusive, so a
// single port has equal start and end.
std::vector<std::pair<uint32_t, uint32_t>> ranges(const devRange* list, int count) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int i = 0; i < count; ++i) out.emplace_back(list[i].start, list[i].end);
    return out;
}

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

struct ParseCase {
    std::vector<std::string> lines;
    int code;
    // Looks at the record after parsing; null where the code alone matters.
    std::function<bool(const devInfo&)> check;
};

TEST(TokenDetailParser, CodesOfTheLineParser) {
    const std::string direct = "attachtype=direct";
    // Seventeen numbers, each within 0 to 15, so it is the count above 16 that is refused and not
    // one of the values.
    std::vector<std::string> seventeen = {direct, "irq=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,3"};
    // A value given before attachtype is accepted but not stored, and a repeated variable replaces
    // the earlier value: irq=3 and then irq=9 leaves one entry, 9. Number lists skip empty items,
    // so "3 , 4 ,, 7" has three. An option list ends at an empty item: in
    // "openppi,automouse,,warp" the unknown "warp" is not looked at and the result is 0x2. A UMB
    // range must lie wholly within a0000 to fffff, so one that crosses either end is refused.
    const ParseCase cases[] = {
        {{"irq=5", direct}, 0, [](const devInfo& d) { return d.attachtype == 0 && d.u.direct.irqcount == 0; }},
        {{"attachtype = direct", "irq=5"}, 0, [](const devInfo& d) { return d.attachtype == ADM_ATTACH_NONE; }},
        {{direct, "irq= 3 , 4 ,, 7"}, 0,
         [](const devInfo& d) { return d.u.direct.irqcount == 3 && d.u.direct.irq[2] == 7; }},
        {{direct, "irq=3, 4, 16"}, ADM_PARSE_MAX_NUMBER, nullptr},
        {seventeen, ADM_PARSE_MAX_NUMBERS, nullptr},
        {{direct, "irq=3,x"}, ADM_PARSE_NUMBER, nullptr},
        {{direct, "irq=-3"}, ADM_PARSE_NUMBER, nullptr},
        {{direct, "irq=4x"}, ADM_PARSE_NUMBER, nullptr},
        {{direct, "irq=99999999999999"}, ADM_PARSE_MAX_NUMBER, nullptr},
        {{direct, "dmachannel=8"}, ADM_PARSE_MAX_NUMBER, nullptr},
        {{direct, "physicaldmachannel=1,2,3,4,5,6,7,0,1"}, ADM_PARSE_MAX_NUMBERS, nullptr},
        {{direct, "irq=3", "irq=9"}, 0,
         [](const devInfo& d) { return d.u.direct.irqcount == 1 && d.u.direct.irq[0] == 9; }},
        {{direct, "ioports=3f8-3ff, 2f8"}, 0,
         [](const devInfo& d) {
             // Ports are hexadecimal and the stored list is sorted, so 2f8 comes first although it
             // was given last. A single port is allowed for ioports, but memmappedio needs both
             // ends.
             return ranges(d.u.direct.ioports, d.u.direct.iocount) == Ranges{{0x2f8, 0x2f8}, {0x3f8, 0x3ff}};
         }},
        {{direct, "memmappedio=d0000"}, ADM_PARSE_RANGE, nullptr},
        {{direct, "ioports=300-2ff"}, ADM_PARSE_RANGE, nullptr},
        {{direct, "ioports=-5"}, ADM_PARSE_NUMBER, nullptr},
        {{direct, "ioports=300--310"}, ADM_PARSE_NUMBER, nullptr},
        {{direct, "ioports=3g0"}, ADM_PARSE_NUMBER, nullptr},
        {{direct, "ioports=100000000"}, ADM_PARSE_NUMBER, nullptr},
        {{direct, "ioports=300-30f,308-31f"}, 0,
         [](const devInfo& d) { return ranges(d.u.direct.ioports, d.u.direct.iocount) == Ranges{{0x300, 0x31f}}; }},
        {{direct, "ioports=300-30f,310-31f"}, 0,
         [](const devInfo& d) {
             // Ranges that merely touch stay separate, while overlapping ones are joined: 300-30f
             // with 308-31f becomes 300-31f. Joining neighbours would change the number of ranges,
             // which validation compares with the physical list.
             return ranges(d.u.direct.ioports, d.u.direct.iocount) == Ranges{{0x300, 0x30f}, {0x310, 0x31f}};
         }},
        {{direct, "umbreserve=c8000-cffff"}, 0, [](const devInfo& d) { return d.u.direct.umbcount == 1; }},
        {{direct, "umbreserve=9f000-a0fff"}, ADM_BAD_UMB, nullptr},
        {{direct, "umbreserve=f0000-100000"}, ADM_BAD_UMB, nullptr},
        {{direct, "drivename=/x"}, ADM_PARSE_ILLEGAL_VARIABLE, nullptr},
        {{"attachtype=drive", "irq=3"}, ADM_PARSE_ILLEGAL_VARIABLE, nullptr},
        {{"attachtype=vpippi", "physicalirq=3"}, ADM_PARSE_ILLEGAL_VARIABLE, nullptr},
        {{"attachtype=spooler", "vpidevice=/dev/x"}, ADM_PARSE_ILLEGAL_VARIABLE, nullptr},
        {{direct, "colour=red"}, ADM_PARSE_VARIABLE, nullptr},
        {{direct, "=red"}, ADM_PARSE_OPTION, nullptr},
        {{direct, "", "  =  "}, 0, nullptr},
        {{"attachtype=floppy"}, ADM_BAD_ATTACH, nullptr},
        {{direct, "failureaction=explode"}, ADM_BAD_FAILURE_ACTION, nullptr},
        {{direct, "failureaction= ABORT"}, 0, [](const devInfo& d) { return d.failureaction == ADM_FAILURE_ABORT; }},
        {{direct, "useraccess=admin"}, ADM_BAD_USER_ACCESS, nullptr},
        {{direct, "useraccess=root"}, 0, [](const devInfo& d) { return d.useraccess == ADM_ACCESS_ROOT; }},
        {{"attachtype=vpippi", "vpippioptions=closeppi,warp"}, ADM_BAD_VPI_PPI_OPTION, nullptr},
        {{"attachtype=vpippi", "vpippioptions=closeppi,ppistreams"}, 0,
         [](const devInfo& d) { return d.u.vpippi.options == 0x5; }},
        {{"attachtype=vpippi", "vpippioptions=openppi,automouse,,warp"}, 0,
         [](const devInfo& d) { return d.u.vpippi.options == 0x2; }},
        {{"attachtype=drive", "driveoptions=readonly,sticky"}, ADM_BAD_DRIVE_OPTION, nullptr},
        {{"attachtype=drive", "driveoptions=readonly, Exclusive"}, 0,
         [](const devInfo& d) { return d.u.drive.driveoptions == 0x3; }},
        {{"attachtype=spooler", "printercommand=  lp -d laser  "}, 0,
         [](const devInfo& d) { return strcmp(d.u.spooler.printercommand, "lp -d laser") == 0; }},
        {{"attachtype=vpippi", "vpidevice=/dev/v", "ioports=300-303", "attachtype=direct", "irq=4"}, 0,
         [](const devInfo& d) {
             // A new attachtype discards what was stored under the former one: the ioports given
             // for vpippi are gone, and the irq that follows goes into an empty direct part.
             return d.attachtype == ADM_ATTACH_DIRECT && d.u.direct.irqcount == 1 && d.u.direct.iocount == 0 &&
                    d.u.direct.ioports == nullptr;
         }},
    };
    // Each case starts from a new record, since values and attach type carry over from line to
    // line.
    for (const auto& k : cases) {
        InfoPtr d(VexalAdminNewDevInfo());
        ASSERT_TRUE(d.d);
        std::string what = k.lines.back();
        EXPECT_EQ(parseLines(d.d, k.lines), k.code) << what;
        // Runs for accepted lines; the rows that expect an error have no check.
        if (k.check) {
            EXPECT_TRUE(k.check(*d.d)) << what;
        }
    }
}

TEST(TokenDetailParser, CombinedRangesAreSortedAndDisjoint) {
    // A fixed seed, so a failing round comes back in the same form on the next run.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // Takes the upper half because the low bits of such a generator repeat after a short
        // cycle. The result is 0 to n - 1.
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 300; ++round) {
        std::string value;
        std::set<uint32_t> covered;
        int items = 1 + static_cast<int>(next(8));
        for (int i = 0; i < items; ++i) {
            // Starts lie in 0 to 63 and a range covers at most six ports, so up to eight of them
            // often overlap or touch, which is where the combining has work to do.
            uint32_t start = next(64), end = start + next(6);
            char item[32];
            snprintf(item, sizeof item, "%s%x-%x", i ? "," : "", start, end);
            value += item;
            // The expected result, built port by port without using ranges; the highest port
            // possible is 63 + 5 = 68.
            for (uint32_t p = start; p <= end; ++p) covered.insert(p);
        }
        InfoPtr d(VexalAdminNewDevInfo());
        ASSERT_EQ(parseLines(d.d, {"attachtype=direct", "ioports=" + value}), 0) << value;
        Ranges got = ranges(d.d->u.direct.ioports, d.d->u.direct.iocount);
        std::set<uint32_t> gotCovered;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_LE(got[i].first, got[i].second) << value;
            if (i > 0) {
                // Strictly greater than the previous end, so no port is in two ranges. A start
                // just one above that end is allowed, since touching ranges are not joined.
                EXPECT_GT(got[i].first, got[i - 1].second) << value << ": sorted and disjoint";
            }
            for (uint32_t p = got[i].first; p <= got[i].second; ++p) gotCovered.insert(p);
        }
        // Order alone would not show a lost or an added port; this compares the sets of ports
        // themselves.
        EXPECT_EQ(gotCovered, covered) << value;
    }
}

TEST(TokenDetailValidation, CodesPerAttachType) {
    // A physical list must have as many entries as the logical one, and each pair of ranges must
    // be of equal size: 320-32f against 220-23f is 16 ports against 32 and fails, against 220-22f
    // it passes. A physical range with no logical one is a mismatch as well. An empty drivename
    // counts as none, and a vpippi token needs both of its devices.
    const ParseCase cases[] = {
        {{}, ADM_NO_ATTACH, nullptr},
        {{"irq=3"}, ADM_NO_ATTACH, nullptr},
        {{"attachtype=direct", "irq=3,4", "physicalirq=5"}, ADM_IRQ_MISMATCH, nullptr},
        {{"attachtype=direct", "irq=3,4", "physicalirq=5,6"}, 0, nullptr},
        {{"attachtype=direct", "dmachannel=1", "physicaldmachannel=1,2"}, ADM_DMA_MISMATCH, nullptr},
        {{"attachtype=direct", "ioports=300-30f,320-32f", "physicalioports=200-20f,220-23f"}, ADM_IOPORTS_MISMATCH,
         nullptr},
        {{"attachtype=direct", "ioports=300-30f", "physicalioports=200-20f,220-22f"}, ADM_IOPORTS_MISMATCH, nullptr},
        {{"attachtype=direct", "physicalioports=200-20f"}, ADM_IOPORTS_MISMATCH, nullptr},
        {{"attachtype=direct", "ioports=300-30f,320-32f", "physicalioports=200-20f,220-22f"}, 0, nullptr},
        {{"attachtype=direct", "memmappedio=d0000-d0fff", "physicalmemmappedio=e0000-e1fff"}, ADM_MEM_MISMATCH,
         nullptr},
        {{"attachtype=direct", "physicalmemmappedio=e0000-e1fff"}, ADM_MEM_MISMATCH, nullptr},
        {{"attachtype=vpippi", "ppidevice=/dev/p"}, ADM_MISSING_VPI_DEV, nullptr},
        {{"attachtype=vpippi", "vpidevice=/dev/v"}, ADM_MISSING_PPI_DEV, nullptr},
        {{"attachtype=vpippi", "vpidevice=/dev/v", "ppidevice=/dev/p"}, 0, nullptr},
        {{"attachtype=drive"}, ADM_MISSING_DRIVE_NAME, nullptr},
        {{"attachtype=drive", "drivename="}, ADM_MISSING_DRIVE_NAME, nullptr},
        {{"attachtype=spooler"}, ADM_MISSING_PRINTER_CMD, nullptr},
    };
    for (const auto& k : cases) {
        InfoPtr d(VexalAdminNewDevInfo());
        // The lines must parse without error, so the code compared next comes from validation.
        // That includes irq=3 without an attachtype, which the line parser lets through.
        ASSERT_EQ(parseLines(d.d, k.lines), 0);
        EXPECT_EQ(VexalAdminValidate(d.d), k.code) << (k.lines.empty() ? "(no lines)" : k.lines.back());
    }
    InfoPtr d(VexalAdminNewDevInfo());
    // A value no attach type has. It can't come from a file, since the parser refuses unknown
    // types, so it counts as an internal error.
    d.d->attachtype = 7;
    EXPECT_EQ(VexalAdminValidate(d.d), ADM_INTERNAL_ERROR);
    // Put back so that the record is freed under the type it was created with.
    d.d->attachtype = ADM_ATTACH_NONE;
}

TEST(TokenRecords, NewCopyAndFree) {
    InfoPtr fresh(VexalAdminNewDevInfo());
    EXPECT_EQ(fresh.d->attachtype, ADM_ATTACH_NONE);
    EXPECT_EQ(fresh.d->failureaction, ADM_FAILURE_WARN);
    EXPECT_EQ(fresh.d->useraccess, ADM_ACCESS_ANY);

    // Uses strings, range lists and numbers together, because each of these has to be carried over
    // by the copy.
    InfoPtr vpi(VexalAdminNewDevInfo());
    ASSERT_EQ(parseLines(vpi.d, {"attachtype=vpippi", "vpidevice=/dev/v", "ppidevice=/dev/p", "umbreserve=c8000-c8fff",
                                 "ioports=300-303", "memmappedio=d0000-d0fff", "irq=5"}),
              0);
    InfoPtr copy(VexalAdminCopyDevInfo(vpi.d));
    ASSERT_TRUE(copy.d);
    // Different addresses show that the copy has its own strings and ranges. Both records are
    // freed at the end of the test, so shared memory would be released twice.
    EXPECT_NE(copy.d->u.vpippi.vpidevice, vpi.d->u.vpippi.vpidevice);
    EXPECT_STREQ(copy.d->u.vpippi.ppidevice, "/dev/p");
    EXPECT_NE(copy.d->u.vpippi.ioports, vpi.d->u.vpippi.ioports);
    EXPECT_EQ(ranges(copy.d->u.vpippi.umb, copy.d->u.vpippi.umbcount), (Ranges{{0xc8000, 0xc8fff}}));
    EXPECT_EQ(copy.d->u.vpippi.irq[0], 5);

    InfoPtr spooler(VexalAdminNewDevInfo());
    ASSERT_EQ(parseLines(spooler.d, {"attachtype=spooler", "printercommand=lp"}), 0);
    InfoPtr spoolerCopy(VexalAdminCopyDevInfo(spooler.d));
    EXPECT_STREQ(spoolerCopy.d->u.spooler.printercommand, "lp");
    // Copying null gives null and is not an error.
    EXPECT_EQ(VexalAdminCopyDevInfo(nullptr), nullptr);
}

TEST(TokenRecords, ErrorTexts) {
    // A number without an error of its own still gets a text, so callers can print the result
    // without checking it.
    EXPECT_STREQ(VexalAdminErrorText(33), "Internal error - no error.");
    EXPECT_STREQ(VexalAdminErrorText(ADM_TOKEN_NOT_FOUND), "Token not found.");
    EXPECT_STREQ(VexalAdminErrorText(ADM_BAD_UMB), "Illegal UMB specification.  It must be in the range 0xA0000-0xFFFF.");
    // An empty word has an index of its own, 100, which keeps it apart from an unknown word, -1.
    EXPECT_EQ(tokenKeywordIndex(""), 100);
    EXPECT_EQ(tokenKeywordIndex("vpippioptions"), 17);
    EXPECT_EQ(tokenKeywordIndex("nosuch"), -1);
}

TEST(TokensFile, EntryLines) {
    // An entry needs three non-empty fields. The first two colons separate them and later ones
    // belong to the description. The detail field must be a plain file name, so one with a slash
    // and the name ".." are refused, which keeps the file inside the admin directory.
    const struct {
        const char* line;
        const char* name;
        const char* detail;
        const char* description;
    } cases[] = {
        {"laser:laser.tok:Laser: the fast one", "laser", "laser.tok", "Laser: the fast one"},
        {"a::c", nullptr, nullptr, nullptr},
        {"a:b:", nullptr, nullptr, nullptr},
        {":b:c", nullptr, nullptr, nullptr},
        {"a:b", nullptr, nullptr, nullptr},
        {"evil:../../etc/passwd:x", nullptr, nullptr, nullptr},
        {"evil:sub/file:x", nullptr, nullptr, nullptr},
        {"evil:..:x", nullptr, nullptr, nullptr},
    };
    for (const auto& k : cases) {
        // The parser takes a writable buffer, so it gets a copy that lives until the fields have
        // been compared.
        std::string line = k.line;
        tokenEntry* e = VexalAdminParseToken(line.data());
        if (!k.name) {
            EXPECT_EQ(e, nullptr) << k.line;
            continue;
        }
        ASSERT_NE(e, nullptr) << k.line;
        EXPECT_STREQ(e->name, k.name);
        EXPECT_STREQ(e->detail, k.detail);
        EXPECT_STREQ(e->description, k.description);
    }
    // A token definition names its detail file by any path.
    std::string definition = "lp1:/tmp/defs/../lp1.def:Printer: first";
    // Splits by the same colons but puts no limit on the detail path. Use it for definitions a
    // caller supplies, and VexalAdminParseToken for lines of the tokens file.
    tokenEntry* e = VexalAdminSplitToken(definition.data());
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "lp1");
    EXPECT_STREQ(e->detail, "/tmp/defs/../lp1.def");
    EXPECT_STREQ(e->description, "Printer: first");
    std::string oneColon = "lp1:/tmp/lp1.def";
    // The lower demand on the path doesn't extend to the number of fields: two are still refused.
    EXPECT_EQ(VexalAdminSplitToken(oneColon.data()), nullptr);
}

TEST(TokensFile, FindingAClassHeader) {
    // The plain line, the unknown header $BOGUS and the entry below it have to be passed over, so
    // a search for any class stops at $COM2.
    const std::string text = "junk\n$BOGUS\nx:y:z\n$COM2\nmodem:modem.tok:Modem\n$EMS\n";
    const struct {
        int devclass;
        int code;
        int found;
        // Null for EMS because its header is the last line, and for the class that isn't there.
        const char* next;  // the line after the header
    } cases[] = {
        {ADM_CLASS_COM2, 0, 2, "modem:modem.tok:Modem\n"},
        {ADM_ANY_CLASS, 0, 2, "modem:modem.tok:Modem\n"},
        {ADM_CLASS_EMS, 0, 6, nullptr},
        {ADM_CLASS_PRINTER, ADM_CLASS_NOT_FOUND, -1, nullptr},
    };
    for (const auto& k : cases) {
        // Reads the string as a stream. The cast is needed because fmemopen takes a non-const
        // buffer; opened with "r", it is not written to.
        FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        int found = -1;
        EXPECT_EQ(VexalAdminFindClass(f, k.devclass, &found), k.code) << k.devclass;
        // The class is stored on success alone, so after a failed search the -1 from above is
        // still there.
        EXPECT_EQ(found, k.found) << k.devclass;
        char line[256];
        if (k.next) {
            // The stream is left right behind the header, so a caller can go on reading the
            // entries of the class from it.
            ASSERT_TRUE(fgets(line, sizeof line, f));
            EXPECT_STREQ(line, k.next);
        }
        fclose(f);
    }
    int found;
    // A null stream gives 1 and is not read from.
    EXPECT_EQ(VexalAdminFindClass(nullptr, 0, &found), 1);
}

TEST(TokenDetailFiles, ReadingAndTheLastLine) {
    std::string dir = cfgtest::scratchDir("detail");
    // The first file has no newline at its end, and its last line must still count. A line that
    // fails to parse is kept in admLastLine with its newline, while a failure in validation
    // belongs to no single line and leaves it empty. A line of more than 300 characters is refused
    // as a whole.
    const struct {
        const char* name;
        std::string text;
        int code;
        std::string lastLine;
    } cases[] = {
        {"ok.tok", "attachtype=drive\ndrivename=/srv/share\ndriveoptions=readonly", 0, ""},
        {"badline.tok", "attachtype=direct\nirq=3,99\nioports=300\n", ADM_PARSE_MAX_NUMBER, "irq=3,99\n"},
        {"invalid.tok", "attachtype=vpippi\nvpidevice=/dev/v\n", ADM_MISSING_PPI_DEV, ""},
        {"longline.tok", "attachtype=spooler\nprintercommand=" + std::string(300, 'p') + "\n", ADM_PARSE_OPTION, ""},
    };
    for (const auto& k : cases) {
        std::string path = dir + "/" + k.name;
        cfgtest::writeFile(path, k.text, 0664);
        // Cleared for each file, so that the 0 expected after a success isn't the code of an
        // earlier failure.
        admErrno = 0;
        InfoPtr d(VexalAdminReadInfoFile(path.c_str()));
        // A record is returned exactly when the code is 0; a file with an error yields no partly
        // filled record.
        EXPECT_EQ(d.d != nullptr, k.code == 0) << k.name;
        EXPECT_EQ(admErrno, k.code) << k.name;
        if (k.code != ADM_PARSE_OPTION) {
            EXPECT_EQ(admLastLine, k.lastLine) << k.name;
        }
        if (d.d) {
            EXPECT_STREQ(d.d->u.drive.drivename, "/srv/share");
            EXPECT_EQ(d.d->u.drive.driveoptions, ADM_DRIVEOPT_READONLY);
        }
    }
    // A file that can't be opened gives ADM_SYSERR, which sets it apart from errors in the
    // contents.
    EXPECT_EQ(VexalAdminReadInfoFile((dir + "/absent.tok").c_str()), nullptr);
    EXPECT_EQ(admErrno, ADM_SYSERR);
}

}  // namespace
