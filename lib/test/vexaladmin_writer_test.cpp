// The token database writer: detail lines from records, and adding, replacing and
// deleting tokens in the admin directory of the isolated tree, each change
// compared with the expected files and read back by the reader.
#include "vexaladmin.h"

#include "adm_writer_support.h"
#include "cfg_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace admtest;

namespace {

// Runs the writer on a memory stream and returns whatever reached it, also when the writer reports
// failure, so tests can see the partial output.
std::string detailLines(const devInfo* info, int* result) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    *result = VexalAdminWriteTokenInfo(f, info);
    // The buffer and its size are only certain to be current after a flush or close, so the stream
    // is closed before they are read. The buffer itself outlives the stream and must be freed.
    fclose(f);
    std::string text(buf, size);
    free(buf);
    return text;
}

// Fills every list of a direct record and compares the whole text, so a changed key order fails as
// well as a changed value. Lists that are empty and a user access left at its default produce no
// line at all, as the bare record shows.
TEST(DetailLines, EachAttachTypeWritesItsKeysInOrder) {
    Record full = newRecord(ADM_ATTACH_DIRECT, ADM_FAILURE_ABORT, ADM_ACCESS_ROOT);
    devDirect& d = full->u.direct;
    d.umb = rangeList({{0xc8000, 0xcbfff}});
    d.umbcount = 1;
    // Given out of order on purpose: the line must read irq=4,3, keeping the record's order rather
    // than sorting.
    d.irq[0] = 4, d.irq[1] = 3, d.irqcount = 2;
    // Ranges are written in hexadecimal without a prefix, both ends included. A range whose ends
    // are equal shrinks to one number, so this list becomes 3f8-3ff,2e8.
    d.ioports = rangeList({{0x3f8, 0x3ff}, {0x2e8, 0x2e8}});
    d.iocount = 2;
    d.memmapped = rangeList({{0xd0000, 0xd7fff}});
    d.memcount = 1;
    d.dma[0] = 1, d.dmacount = 1;
    // Two-digit values tell the bases apart: interrupts are decimal, giving 10,11, where
    // hexadecimal would give a,b.
    d.physirq[0] = 10, d.physirq[1] = 11, d.physirqcount = 2;
    d.physioports = rangeList({{0x340, 0x347}, {0x2f0, 0x2f0}});
    d.physiocount = 2;
    d.physmem = rangeList({{0xe0000, 0xe7fff}});
    d.physmemcount = 1;
    d.physdma[0] = 3, d.physdmacount = 1;

    Record bare = newRecord(ADM_ATTACH_DIRECT);
    Record pair = newRecord(ADM_ATTACH_VPIPPI, ADM_FAILURE_IGNORE);
    devVpippi& v = pair->u.vpippi;
    v.umb = rangeList({{0xc8000, 0xcbfff}});
    v.umbcount = 1;
    v.vpidevice = strdup("/dev/vscsi");
    v.ppidevice = strdup("/dev/sg0");
    // Option bits become words joined by commas, here closeppi,ppistreams.
    v.options = ADM_VPIPPI_CLOSEPPI | ADM_VPIPPI_PPISTREAMS;
    v.irq[0] = 11, v.irqcount = 1;
    v.ioports = rangeList({{0x330, 0x333}});
    v.iocount = 1;
    Record share = drive("/srv/share", ADM_DRIVEOPT_READONLY | ADM_DRIVEOPT_EXCLUSIVE);
    Record printer = spooler("lp -d laser");

    const struct {
        const char* what;
        const devInfo* info;
        const char* text;
    } cases[] = {
        {"direct with every list", full.get(),
         "attachtype=direct\nfailureaction=abort\nuseraccess=root\numbreserve=c8000-cbfff\nirq=4,3\n"
         "ioports=3f8-3ff,2e8\nmemmappedio=d0000-d7fff\ndmachannel=1\nphysicalirq=10,11\n"
         "physicalioports=340-347,2f0\nphysicalmemmappedio=e0000-e7fff\nphysicaldmachannel=3\n"},
        {"direct without lists", bare.get(), "attachtype=direct\nfailureaction=warn\n"},
        {"vpippi", pair.get(),
         "attachtype=vpippi\nfailureaction=ignore\numbreserve=c8000-cbfff\nvpidevice=/dev/vscsi\n"
         "ppidevice=/dev/sg0\nvpippioptions=closeppi,ppistreams\nirq=11\nioports=330-333\n"},
        {"drive", share.get(), "attachtype=drive\nfailureaction=warn\ndrivename=/srv/share\n"
                               "driveoptions=readonly,exclusive\n"},
        {"spooler for all users", printer.get(), "attachtype=spooler\nfailureaction=warn\nprintercommand=lp -d laser\n"},
    };
    for (const auto& k : cases) {
        int result = -1;
        EXPECT_EQ(detailLines(k.info, &result), k.text) << k.what;
        EXPECT_EQ(result, 0) << k.what;
    }
}

// A record is checked while it is being written, not beforehand: lines already written stay in the
// stream when a later value is refused. A caller must therefore discard the output whenever the
// result is 1.
TEST(DetailLines, RecordsThatCannotBeWrittenAnswerOne) {
    Record none = newRecord(ADM_ATTACH_NONE);
    Record badFailure = newRecord(ADM_ATTACH_DIRECT, 3);
    Record noStorage = newRecord(ADM_ATTACH_DIRECT);
    // A count without a list behind it; the writer has to refuse it before reading through the
    // pointer.
    noStorage->u.direct.iocount = 1;
    Record noUmb = newRecord(ADM_ATTACH_VPIPPI);
    noUmb->u.vpippi.umbcount = 2;
    // Written out as it is, the text after the newline would become a detail line of its own.
    Record newline = spooler("lp\nrm -rf /");
    // The value has 245 characters, and "drivename=" adds 10, so the line is 255 long before its
    // newline and 256 with it, one too many.
    Record tooLong = drive(("/srv/" + std::string(240, 'd')).c_str(), 0);
    // The value has 244 characters, so key and value make 254 and the newline brings the line to
    // 255, the longest accepted.
    Record longest = drive(("/" + std::string(243, 'd')).c_str(), 0);  // 254 characters with the key
    const struct {
        const char* what;
        const devInfo* info;
        int result;
        std::string text;  // what stays in the stream
    } cases[] = {
        {"null record", nullptr, 1, ""},
        {"attach type not given", none.get(), 1, ""},
        {"failure action 3", badFailure.get(), 1, "attachtype=direct\n"},
        {"ports without storage", noStorage.get(), 1, "attachtype=direct\nfailureaction=warn\n"},
        {"UMB ranges without storage", noUmb.get(), 1, "attachtype=vpippi\nfailureaction=warn\n"},
        {"command with a newline", newline.get(), 1, "attachtype=spooler\nfailureaction=warn\n"},
        {"line over 255 characters", tooLong.get(), 1, "attachtype=drive\nfailureaction=warn\n"},
        {"line of 255 characters", longest.get(), 0,
         "attachtype=drive\nfailureaction=warn\ndrivename=/" + std::string(243, 'd') + "\n"},
    };
    for (const auto& k : cases) {
        int result = -1;
        EXPECT_EQ(detailLines(k.info, &result), k.text) << k.what;
        EXPECT_EQ(result, k.result) << k.what;
    }
}

// An entry reads name, detail file, description. The laser description holds a colon and a percent
// sign, so it must run to the end of the line and never serve as a format. lp1 sits under $COM1 to
// give the tests a name that belongs to another class than $PRINTER.
const char kTokens[] =
    "# Device tokens of this machine\n"
    "$PRINTER\n"
    "laser:laser.prt:Laser printer: 50% toner\n"
    "$COM1\n"
    "lp1:lp1.cm1:Printer on COM1\n"
    "$COM2\n"
    "$CUSTOM\n"
    "scanner:scanner.cst:SCSI scanner\n"
    "$DOSDRIVE\n"
    "$MOUSE\n"
    "$EMS\n";
const char kLaser[] = "attachtype=spooler\nfailureaction=warn\nprintercommand=lp -d laser\n";
const char kLp1[] = "attachtype=direct\nfailureaction=abort\nirq=4\nioports=3f8-3ff\n";
const char kScanner[] = "attachtype=vpippi\nvpidevice=/dev/vscsi\nppidevice=/dev/sg0\n";

class Writer : public ::testing::Test {
  protected:
    void SetUp() override {
        installDatabase(kTokens, {{"laser.prt", kLaser}, {"lp1.cm1", kLp1}, {"scanner.cst", kScanner}});
        // Taken after the installation, so any file a test adds, temporaries included, shows up as
        // a difference.
        before_ = adminListing();
    }
    // Nothing in the admin directory changed.
    void unchanged(const std::string& what) {
        EXPECT_EQ(adminFile("tokens"), kTokens) << what;
        EXPECT_EQ(adminFile("laser.prt"), kLaser) << what;
        EXPECT_EQ(adminFile("lp1.cm1"), kLp1) << what;
        EXPECT_EQ(adminListing(), before_) << what;
    }
    // kTokens with text inserted before the line that begins with `before`.
    static std::string tokensWith(const std::string& before, const std::string& text) {
        // Finds the first match anywhere in the text. Giving a section's header places the new
        // text at the end of the section before it: "$COM1" puts it right after the laser line. A
        // string that is not found makes insert throw.
        std::string t = kTokens;
        return t.insert(t.find(before), text);
    }
    std::vector<std::string> before_;
};

// All rows run on one installed database, so each row depends on the earlier ones having changed
// nothing; the check after every call names the row that did. Names are unique across classes when
// adding, yet an update or a delete looks only in the class it is given.
TEST_F(Writer, RefusalsTouchNothing) {
    Record r = spooler("lp");
    // With "lp2:lp2.prt:" in front, 12 characters, the entry would be 262 long.
    const std::string longDescription(250, 'x');
    const struct {
        const char* what;
        int devclass;
        const char* name;
        const char* description;
        int update;
        int code;
    } cases[] = {
        {"underscore", ADM_CLASS_PRINTER, "lp_1", "Printer", 0, ADM_BAD_TOKEN},
        {"empty name", ADM_CLASS_PRINTER, "", "Printer", 0, ADM_BAD_TOKEN},
        {"name listed under $COM1", ADM_CLASS_PRINTER, "lp1", "Printer", 0, ADM_TOKEN_EXISTS},
        {"name listed in its own class", ADM_CLASS_PRINTER, "laser", "Printer", 0, ADM_TOKEN_EXISTS},
        {"update of a name of another class", ADM_CLASS_PRINTER, "lp1", "Printer", 1, ADM_TOKEN_NOT_FOUND},
        {"update of an absent name", ADM_CLASS_PRINTER, "nosuch", "Printer", 1, ADM_TOKEN_NOT_FOUND},
        {"description with a newline", ADM_CLASS_PRINTER, "lp2", "Printer\nlp3:lp3.prt:x", 0, ADM_INTERNAL_ERROR},
        {"empty description", ADM_CLASS_PRINTER, "lp2", "", 0, ADM_INTERNAL_ERROR},
        {"entry line over 255 characters", ADM_CLASS_PRINTER, "lp2", longDescription.c_str(), 0,
         ADM_INTERNAL_ERROR},
        {"class out of range", ADM_ANY_CLASS, "lp2", "Printer", 0, ADM_CLASS_NOT_FOUND},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(VexalAdminAddToken(k.devclass, k.name, k.description, r.get(), k.update), k.code) << k.what;
        unchanged(k.what);
    }
    // The name and description are fine here, so the refusal comes from the record itself, and it
    // must leave neither a new entry nor a partly written detail file.
    Record bad = newRecord(ADM_ATTACH_NONE);
    EXPECT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "lp2", "Printer", bad.get(), 0), ADM_INTERNAL_ERROR);
    unchanged("record that cannot be written");
    EXPECT_EQ(VexalAdminDeleteToken(ADM_CLASS_PRINTER, "lp1"), ADM_TOKEN_NOT_FOUND);
    unchanged("delete of a name of another class");
}

// The tokens are added in another order than their sections have in the file, so each place in the
// result comes from the class and not from the time of the call.
TEST_F(Writer, NewEntriesGoAtTheEndOfTheirSection) {
    Record modem = direct({3}, {{0x2f8, 0x2ff}});
    Record laser2 = spooler("lp -d laser2");
    Record share = drive("/srv/share", ADM_DRIVEOPT_READONLY);
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_COM2, "modem", "Modem", modem.get(), 0), ADM_NO_ERROR);
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "laser2", "Second laser", laser2.get(), 0), ADM_NO_ERROR);
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_DOSDRIVE, "share", "Shared drive", share.get(), 0), ADM_NO_ERROR);
    std::string want = tokensWith("$COM1", "laser2:laser2.prt:Second laser\n");
    // The end of $COM2 is the spot before $CUSTOM, and the end of $DOSDRIVE the spot before
    // $MOUSE.
    want.insert(want.find("$CUSTOM"), "modem:modem.cm2:Modem\n");
    want.insert(want.find("$MOUSE"), "share:share.drv:Shared drive\n");
    EXPECT_EQ(adminFile("tokens"), want);
    EXPECT_EQ(adminFile("modem.cm2"), "attachtype=direct\nfailureaction=abort\nirq=3\nioports=2f8-2ff\n");
    EXPECT_TRUE(tokenReadsBack(ADM_CLASS_COM2, "modem", *modem));
    EXPECT_TRUE(tokenReadsBack(ADM_ANY_CLASS, "laser2", *laser2));
    EXPECT_TRUE(tokenReadsBack(ADM_ANY_CLASS, "share", *share));
    // An entry that was only copied along must still lead to its old details.
    EXPECT_TRUE(tokenReadsBack(ADM_ANY_CLASS, "laser", *spooler("lp -d laser")));
    // The tokens file is replaced as a whole on each change, so its mode and owner have to be set
    // again, just like those of a new detail file.
    for (const char* name : {"tokens", "modem.cm2", "laser2.prt", "share.drv"}) {
        struct stat st;
        ASSERT_EQ(stat(adminPath(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0664u) << name;
        EXPECT_EQ(st.st_uid, 2u) << name;
        EXPECT_EQ(st.st_gid, 3u) << name;
    }
    std::vector<std::string> now = adminListing();
    EXPECT_EQ(now, (std::vector<std::string>{"laser.prt", "laser2.prt", "lp1.cm1", "modem.cm2", "scanner.cst",
                                             "share.drv", "tokens"}))
        << "no temporary file left";
}

// An update changes the description and the detail lines but neither the place of the entry nor
// its file name. The token first is added after laser beforehand, so an entry moved to the end of
// its section would show.
TEST_F(Writer, ReplacingKeepsTheLineAndItsFile) {
    Record first = spooler("lp -d first");
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "first", "First", first.get(), 0), ADM_NO_ERROR);
    Record laser = spooler("lp -d laser -o duplex");
    // Differs from the default, so a useraccess line must appear between failureaction and
    // printercommand.
    laser->useraccess = ADM_ACCESS_ROOT;
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "laser", "Laser: duplex", laser.get(), 1), ADM_NO_ERROR);
    std::string want = kTokens;
    want.replace(want.find("laser:"), strlen("laser:laser.prt:Laser printer: 50% toner\n"),
                 "laser:laser.prt:Laser: duplex\nfirst:first.prt:First\n");
    EXPECT_EQ(adminFile("tokens"), want);
    EXPECT_EQ(adminFile("laser.prt"),
              "attachtype=spooler\nfailureaction=warn\nuseraccess=root\nprintercommand=lp -d laser -o duplex\n");
    EXPECT_TRUE(tokenReadsBack(ADM_CLASS_PRINTER, "laser", *laser));
    // A replaced long-named token keeps its file too.
    Record scsi = spooler("lp -d scsi");
    // File names keep at most ten characters of the token name: printerscsi1 is cut to
    // printerscs.prt.
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "printerscsi1", "SCSI", scsi.get(), 0), ADM_NO_ERROR);
    Record scsi2 = spooler("lp -d scsi2");
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "printerscsi1", "SCSI 2", scsi2.get(), 1), ADM_NO_ERROR);
    EXPECT_NE(adminFile("tokens").find("printerscsi1:printerscs.prt:SCSI 2\n"), std::string::npos);
    EXPECT_TRUE(tokenReadsBack(ADM_CLASS_PRINTER, "printerscsi1", *scsi2));
    // This is the next name to be tried if printerscs.prt were counted as taken; an update must
    // not count the token's own file against it.
    EXPECT_EQ(access(adminPath("printersc0.prt").c_str(), F_OK), -1);
}

// A detail file takes the first ten characters of the token name. If that is taken, the tenth
// gives way to a digit, counting up from 0. So printerabcdef gets printerabc.prt, printerabcxyz
// gets printerab0.prt, and printerabc, whose natural name and first substitute are both in use,
// gets printerab1.prt.
TEST_F(Writer, DetailFileNames) {
    Record a = spooler("lp -d a"), b = spooler("lp -d b"), c = spooler("lp -d c"), d = spooler("lp -d d");
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "printerabcdef", "A", a.get(), 0), ADM_NO_ERROR);
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "printerabcxyz", "B", b.get(), 0), ADM_NO_ERROR);
    // The short name whose own file belongs to the long token gets another.
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "printerabc", "C", c.get(), 0), ADM_NO_ERROR);
    // A link in the way counts as taken and stays as it is.
    ASSERT_EQ(symlink("/usr/vexal/outside", adminPath("customdevi.cst").c_str()), 0);
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_CUSTOM, "customdevice", "D", d.get(), 0), ADM_NO_ERROR);
    std::string want = tokensWith("$COM1", "printerabcdef:printerabc.prt:A\nprinterabcxyz:printerab0.prt:B\n"
                                           "printerabc:printerab1.prt:C\n");
    want.insert(want.find("$DOSDRIVE"), "customdevice:customdev0.cst:D\n");
    EXPECT_EQ(adminFile("tokens"), want);
    EXPECT_TRUE(tokenReadsBack(ADM_CLASS_PRINTER, "printerabcdef", *a));
    EXPECT_TRUE(tokenReadsBack(ADM_CLASS_PRINTER, "printerabcxyz", *b));
    EXPECT_TRUE(tokenReadsBack(ADM_CLASS_PRINTER, "printerabc", *c));
    EXPECT_TRUE(tokenReadsBack(ADM_CLASS_CUSTOM, "customdevice", *d));
    char target[64] = {};
    // 18 is the length of /usr/vexal/outside, so the link still has its old target; the next check
    // shows that nothing was created through it.
    EXPECT_EQ(readlink(adminPath("customdevi.cst").c_str(), target, sizeof target - 1), 18);
    EXPECT_EQ(access("/usr/vexal/outside", F_OK), -1);
}

TEST_F(Writer, DescriptionsSurviveLaterRewrites) {
    // Every part would be damaged if the line were used as a format or split at each colon.
    const char* odd = "50%s of 100%d: a:b::c %1";
    Record r = spooler("lp");
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_EMS, "odd", odd, r.get(), 0), ADM_NO_ERROR);
    // Each of the next three changes rewrites the whole tokens file, so the odd description is
    // copied three times by calls about other tokens.
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_MOUSE, "other", "Other", r.get(), 0), ADM_NO_ERROR);
    ASSERT_EQ(VexalAdminDeleteToken(ADM_CLASS_MOUSE, "other"), ADM_NO_ERROR);
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "laser", "Laser printer: 50% toner", r.get(), 1), 0);
    // $EMS is the last section, so its new entry ends the file. The laser update repeats the old
    // description and the other token is gone again, which leaves one line of difference.
    EXPECT_EQ(adminFile("tokens"), std::string(kTokens) + "odd:odd.ems:" + odd + "\n");
    char* desc = VexalAdminGetTokenDesc(ADM_CLASS_EMS, "odd");
    EXPECT_STREQ(desc, odd);
    free(desc);
}

// A delete takes away the entry and its detail file together, after which the name is unknown in
// every class and a second delete finds nothing.
TEST_F(Writer, DeletingAToken) {
    ASSERT_EQ(VexalAdminDeleteToken(ADM_CLASS_COM1, "lp1"), ADM_NO_ERROR);
    std::string want = kTokens;
    want.erase(want.find("lp1:"), strlen("lp1:lp1.cm1:Printer on COM1\n"));
    EXPECT_EQ(adminFile("tokens"), want);
    EXPECT_EQ(access(adminPath("lp1.cm1").c_str(), F_OK), -1);
    EXPECT_EQ(VexalAdminTokenExists(ADM_ANY_CLASS, "lp1"), 0);
    EXPECT_EQ(VexalAdminDeleteToken(ADM_CLASS_COM1, "lp1"), ADM_TOKEN_NOT_FOUND);
    // The name is free again, and so is its file.
    Record r = direct({5}, {});
    // The new record has interrupt 5 and no ports, unlike the deleted one, so reading it back
    // cannot succeed on old details.
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_COM1, "lp1", "Again", r.get(), 0), ADM_NO_ERROR);
    EXPECT_TRUE(tokenReadsBack(ADM_CLASS_COM1, "lp1", *r));
}

// Each entry added under $COM1 names a detail file that needs care. The order matters in the
// writer: when the file cannot be removed, the entry must stay, so the two never drift apart. The
// twin entry covers the opposite case, where the entry goes and the shared file stays.
TEST_F(Writer, DeleteRemovesOnlyARegularFileOfTheAdminDirectory) {
    std::string tokens = tokensWith("$COM2",
                                    "gone:gone.cm1:Detail file already removed\n"
                                    "escape:../x:Detail name leaving the directory\n"
                                    "dot:.:The directory itself\n"
                                    "link:link.cm1:Detail file is a link\n"
                                    "twin:lp1.cm1:Shares the detail file of lp1\n");
    installDatabase(tokens, {{"lp1.cm1", kLp1}});
    // Files outside the admin directory that a careless delete would reach: x through the ../x
    // entry, keep/file through the link.
    ASSERT_EQ(system("mkdir -p /usr/vexal/keep && echo keep > /usr/vexal/x && echo keep > /usr/vexal/keep/file"), 0);
    ASSERT_EQ(symlink("/usr/vexal/keep/file", adminPath("link.cm1").c_str()), 0);
    const struct {
        const char* name;
        int code;
    } cases[] = {
        {"gone", ADM_SYSERR}, {"escape", ADM_TOKEN_NOT_FOUND}, {"dot", ADM_SYSERR}, {"link", ADM_SYSERR}};
    for (const auto& k : cases) {
        EXPECT_EQ(VexalAdminDeleteToken(ADM_CLASS_COM1, k.name), k.code) << k.name;
        EXPECT_EQ(adminFile("tokens"), tokens) << k.name << ": the entry stays";
    }
    EXPECT_EQ(cfgtest::readFile("/usr/vexal/x"), "keep\n");
    EXPECT_EQ(cfgtest::readFile("/usr/vexal/keep/file"), "keep\n");
    // A file two entries name stays for the other one.
    ASSERT_EQ(VexalAdminDeleteToken(ADM_CLASS_COM1, "twin"), ADM_NO_ERROR);
    EXPECT_EQ(adminFile("lp1.cm1"), kLp1);
    // The expected record repeats kLp1, so the shared file is still complete and readable for lp1.
    EXPECT_TRUE(tokenReadsBack(ADM_CLASS_COM1, "lp1", *direct({4}, {{0x3f8, 0x3ff}})));
}

TEST_F(Writer, ClassWithoutItsHeader) {
    // $EMS is the last line, so cutting the text there removes just that header.
    std::string tokens = std::string(kTokens).substr(0, std::string(kTokens).find("$EMS"));
    installDatabase(tokens, {});
    Record r = direct({}, {});
    // A missing header is an error for both calls; the writer does not add the section itself.
    EXPECT_EQ(VexalAdminAddToken(ADM_CLASS_EMS, "ems", "Expanded memory", r.get(), 0), ADM_CLASS_NOT_FOUND);
    EXPECT_EQ(VexalAdminDeleteToken(ADM_CLASS_EMS, "ems"), ADM_CLASS_NOT_FOUND);
    EXPECT_EQ(adminFile("tokens"), tokens);
    EXPECT_EQ(adminListing(), std::vector<std::string>{"tokens"}) << "no temporary file left";
}

// Lines that are no entries to the reader hold no names, yet a rewrite must carry them over byte
// for byte. The sample has an over-long line, an empty line, plain text and a section with an
// unknown header.
TEST_F(Writer, LinesTheReaderSkipsAreCopiedUnchanged) {
    // The 14 characters before the description bring this line to 264, over the limit, so the
    // reader does not see a token evil and the name can be added.
    std::string overLong = "evil:evil.prt:" + std::string(250, 'x');
    std::string tokens = std::string("# Device tokens of this machine\n$PRINTER\n") +
                         "laser:laser.prt:Laser printer: 50% toner\n" + overLong + "\n" +
                         "\nnot an entry\n$OTHER\nlp3:lp3.prt:Foreign section\n$EMS";
    installDatabase(tokens, {{"laser.prt", kLaser}});
    Record r = spooler("lp -d evil");
    EXPECT_EQ(VexalAdminTokenExists(ADM_ANY_CLASS, "evil"), 0);
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "evil", "Evil", r.get(), 0), ADM_NO_ERROR);
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "lp3", "Printer 3", r.get(), 0), ADM_NO_ERROR);
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_EMS, "ems", "Expanded memory", r.get(), 0), ADM_NO_ERROR);
    ASSERT_EQ(VexalAdminAddToken(ADM_CLASS_PRINTER, "laser", "Laser", r.get(), 1), ADM_NO_ERROR);
    // New entries follow the last real entry of $PRINTER, ahead of the skipped lines. The name lp3
    // is free, since $OTHER is no known class, but its line already names lp3.prt, so the new
    // token gets lp30.prt even though no such file was installed. The over-long line does not
    // reserve evil.prt. The last header had no newline, so one is added before the ems entry.
    EXPECT_EQ(adminFile("tokens"), std::string("# Device tokens of this machine\n$PRINTER\n") +
                                       "laser:laser.prt:Laser\nevil:evil.prt:Evil\nlp3:lp30.prt:Printer 3\n" +
                                       overLong + "\n\nnot an entry\n$OTHER\nlp3:lp3.prt:Foreign section\n" +
                                       "$EMS\nems:ems.ems:Expanded memory\n");
    EXPECT_TRUE(tokenReadsBack(ADM_CLASS_PRINTER, "evil", *r));
}

}  // namespace
