// The device-token database in its fixed place: the fixture database is installed
// into the admin directory of a private tree the way the token writer does it.
#include "vexaladmin.h"
#include "vexalconfig.h"

#include "cfg_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using cfgtest::readFile;
using cfgtest::writeFile;

namespace {

const std::string kFixtures = VEXAL_TOKEN_FIXTURES;

// The writer's way: detail files mode 0664, the tokens file written as ".tokens"
// beside it and renamed into place.
void installTokens(const std::string& tokensText) {
    // The path is absolute, so this writes to the real place unless the process runs in a private
    // tree; SetUp checks for that before calling.
    ASSERT_EQ(system("mkdir -p /usr/vexal/admin"), 0);
    DIR* d = opendir(kFixtures.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Requires more than the four characters of the ending, so a file called just ".tok" is
        // passed over, as is the fixture's own tokens file, which is installed from the text given
        // instead.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tok") == 0)
            writeFile(std::string(ADM_DIR) + "/" + name, readFile(kFixtures + "/" + name), 0664);
    }
    closedir(d);
    std::string tmp = std::string(ADM_DIR) + "/.tokens";
    writeFile(tmp, tokensText, 0664);
    // A rename within one directory replaces the old file in a single step, so a reader sees
    // either the former tokens or the new ones and not a half-written file.
    ASSERT_EQ(rename(tmp.c_str(), ADM_TOKENS_FILE), 0);
}

class TokenDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both checks come before anything is written. A fatal failure in SetUp also keeps the
        // test body from running, so the tests that unlink or reinstall the tokens file can't
        // touch a real installation.
        ASSERT_NE(std::string(ADM_TOKENS_FILE).find("/usr/vexal/"), std::string::npos);
        ASSERT_TRUE(getenv("VEXAL_ISOLATED")) << "runs only inside the isolated tree";
        fixture_ = readFile(kFixtures + "/tokens");
        installTokens(fixture_);
    }
    // The tokens text as installed; tests that need a different database edit a copy of it and
    // call installTokens again.
    std::string fixture_;
};

struct Listing {
    std::vector<std::string> names, descriptions;
    int code;
};

// Copies what the library returns into strings and then releases both arrays, so a test can
// compare the result without owning anything.
Listing list(int devclass) {
    char** names = nullptr;
    char** descriptions = nullptr;
    // With -1 the loop below copies nothing if the call fails without storing a count.
    int count = -1;
    Listing l;
    l.code = VexalAdminGetTokens(devclass, &names, &descriptions, &count);
    for (int i = 0; i < count; ++i) {
        l.names.push_back(names[i]);
        l.descriptions.push_back(descriptions[i]);
    }
    freeStringArray(names, count);
    freeStringArray(descriptions, count);
    return l;
}

using Names = std::vector<std::string>;

TEST_F(TokenDatabase, ListingAClass) {
    const struct {
        int devclass;
        Names names;
    } cases[] = {
        {ADM_CLASS_PRINTER, {"laser", "doslp"}},
        {ADM_CLASS_COM1, {}},
        {ADM_CLASS_COM2, {"modem2"}},
        {ADM_CLASS_CUSTOM, {"scanner", "broken", "missing"}},
        {ADM_CLASS_EMS, {"ems"}},
    };
    for (const auto& k : cases) {
        Listing l = list(k.devclass);
        EXPECT_EQ(l.code, 0) << k.devclass;
        EXPECT_EQ(l.names, k.names) << k.devclass;
    }
    // The description has a colon of its own: just the first two colons of an entry separate
    // fields.
    EXPECT_EQ(list(ADM_CLASS_COM2).descriptions, Names{"Modem on COM2: external"});
}

TEST_F(TokenDatabase, LookingTokensUp) {
    const struct {
        int devclass;
        const char* name;
        int found;  // class reported, -1 when not found
    } cases[] = {
        {ADM_ANY_CLASS, "netshare", ADM_CLASS_DOSDRIVE}, {ADM_ANY_CLASS, "mouse", ADM_CLASS_MOUSE},
        {ADM_ANY_CLASS, "ems", ADM_CLASS_EMS},           {ADM_CLASS_PRINTER, "doslp", ADM_CLASS_PRINTER},
        {ADM_CLASS_PRINTER, "netshare", -1},             {ADM_ANY_CLASS, "Laser", -1},
        {ADM_ANY_CLASS, "escape", -1},                   {ADM_ANY_CLASS, "slash", -1},
        {ADM_ANY_CLASS, "nodetail", -1},
    };
    for (const auto& k : cases) {
        tokenEntry* e = VexalAdminFindToken(k.devclass, k.name);
        EXPECT_EQ(e ? e->devclass : -1, k.found) << k.name;
        EXPECT_EQ(VexalAdminTokenExists(k.devclass, k.name), k.found >= 0) << k.name;
    }
    EXPECT_EQ(VexalAdminFindToken(ADM_ANY_CLASS, nullptr), nullptr);
    char* desc = VexalAdminGetTokenDesc(ADM_CLASS_COM2, "modem2");
    EXPECT_STREQ(desc, "Modem on COM2: external");
    // The description is allocated for the caller, who releases it with free.
    free(desc);
    // The token exists, but under COM2. The null result has its reason in admErrno.
    EXPECT_EQ(VexalAdminGetTokenDesc(ADM_CLASS_COM1, "modem2"), nullptr);
    EXPECT_EQ(admErrno, ADM_TOKEN_NOT_FOUND);
}

TEST_F(TokenDatabase, TokenDetails) {
    devInfo* d = VexalAdminGetTokenInfo(ADM_ANY_CLASS, "modem2");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->devclass, ADM_CLASS_COM2);
    EXPECT_EQ(d->attachtype, ADM_ATTACH_DIRECT);
    EXPECT_EQ(d->failureaction, ADM_FAILURE_ABORT);
    EXPECT_EQ(d->useraccess, ADM_ACCESS_ROOT);
    // The members of u share storage, and attachtype decides which one holds the data: direct
    // here, vpippi for the scanner and drive for the network share below.
    EXPECT_EQ(d->u.direct.irqcount, 1);
    EXPECT_EQ(d->u.direct.physiocount, 1);
    VexalAdminFreeDevInfo(d);

    d = VexalAdminGetTokenInfo(ADM_CLASS_CUSTOM, "scanner");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->u.vpippi.options, 0x5);
    EXPECT_STREQ(d->u.vpippi.vpidevice, "/dev/vscsi");
    EXPECT_EQ(d->u.vpippi.umbcount, 1);
    VexalAdminFreeDevInfo(d);

    d = VexalAdminGetTokenInfo(ADM_ANY_CLASS, "netshare");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->devclass, ADM_CLASS_DOSDRIVE);
    // 0x3 is the value that readonly and exclusive give together.
    EXPECT_EQ(d->u.drive.driveoptions, 0x3);
    VexalAdminFreeDevInfo(d);

    const struct {
        const char* name;
        int code;
    } failures[] = {
        {"broken", ADM_IRQ_MISMATCH}, {"missing", ADM_SYSERR},     {"escape", ADM_TOKEN_NOT_FOUND},
        {"slash", ADM_TOKEN_NOT_FOUND}, {"unknown", ADM_TOKEN_NOT_FOUND},
    };
    for (const auto& k : failures) {
        EXPECT_EQ(VexalAdminGetTokenInfo(ADM_ANY_CLASS, k.name), nullptr) << k.name;
        EXPECT_EQ(admErrno, k.code) << k.name;
    }
}

TEST_F(TokenDatabase, MissingClassAndMissingFile) {
    // Cuts the text just before the $EMS header, so that class is absent altogether, which is an
    // error and not an empty list. Mouse, which stands earlier, must still be found.
    installTokens(fixture_.substr(0, fixture_.find("$EMS")));
    EXPECT_EQ(list(ADM_CLASS_EMS).code, ADM_CLASS_NOT_FOUND);
    EXPECT_EQ(list(ADM_CLASS_MOUSE).names, Names{"mouse"});
    // Without the tokens file, listing and loading report ADM_SYSERR, while the existence query
    // has no error result and simply answers 0.
    ASSERT_EQ(unlink(ADM_TOKENS_FILE), 0);
    EXPECT_EQ(list(ADM_CLASS_PRINTER).code, ADM_SYSERR);
    EXPECT_EQ(VexalAdminGetTokenInfo(ADM_CLASS_PRINTER, "laser"), nullptr);
    EXPECT_EQ(admErrno, ADM_SYSERR);
    EXPECT_EQ(VexalAdminTokenExists(ADM_ANY_CLASS, "laser"), 0);
}

TEST_F(TokenDatabase, OverLongLinesAreRefusedWholeAndTheLastLineNeedsNoNewline) {
    std::string text = fixture_;
    // The 255 leading characters fill one fgets into a 256-byte buffer. A reader that took the
    // next piece for a new line would then see a well-formed entry for "evil", so the rest of an
    // over-long line has to be skipped with it.
    std::string longLine = std::string(255, 'x') + "evil:laser.tok:the tail of an over-long line\n";
    // Placed ahead of the first custom token, so the class list also shows that reading resumes
    // with the line after the refused one.
    text.insert(text.find("scanner:"), longLine);
    text.erase(text.size() - 1);  // no newline after the last entry
    installTokens(text);
    EXPECT_EQ(VexalAdminTokenExists(ADM_ANY_CLASS, "evil"), 0);
    EXPECT_EQ(list(ADM_CLASS_CUSTOM).names, (Names{"scanner", "broken", "missing"}));
    char* desc = VexalAdminGetTokenDesc(ADM_CLASS_EMS, "ems");
    EXPECT_STREQ(desc, "Expanded memory board");
    free(desc);
}

}  // namespace
