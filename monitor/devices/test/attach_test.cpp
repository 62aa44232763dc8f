// Attach strings from a fixture token database in the isolated /usr/vexal/admin.
#include <unistd.h>

#include <cstring>

#include "config/options.h"
#include "core/mon_state.h"
#include "devices/attach.h"
#include "mon_fixture.h"
#include "vexaladmin.h"
#include "vexalconfig.h"

namespace {
// Lists token names by class and gives each a detail file. "notdrive" is a drive-class name
// pointing at the direct details of sb, which lets a test reach the wrong attach type. /dev/zero
// and /dev/null serve as a node pair.
void write_tokens() {
  write_file(std::string(ADM_DIR) + "/tokens",
             "$PRINTER\nlptdirect:lptdirect.tok:Direct printer\n"
             "$COM1\ncom1tok:com1tok.tok:Serial one\n$COM2\n"
             "$CUSTOM\nsb:sb.tok:Sound card\nrootonly:rootonly.tok:Root device\n"
             "$DOSDRIVE\ndisk1:disk1.tok:Partition\nnotdrive:sb.tok:Not a drive\n"
             "$MOUSE\nmousetok:mousetok.tok:Mouse\n"
             "$EMS\nems4:ems4.tok:Expanded memory\nems1:ems4.tok:Expanded memory\n");
  auto detail = [](const char *name, const char *text) { write_file(std::string(ADM_DIR) + "/" + name, text); };
  detail("lptdirect.tok", "attachtype=direct\nioports=378-37f\nirq=7\nfailureaction=abort\n");
  detail("com1tok.tok",
         "attachtype=vpippi\nvpidevice=/dev/zero\nppidevice=/dev/null\nvpippioptions=closeppi\nfailureaction=warn\n");
  // Names no failure action; the expected strings show ",w" for it.
  detail("sb.tok", "attachtype=direct\nioports=220-22f\nirq=5\nmemmappedio=d0000-d3fff\ndmachannel=1\n");
  // With the ignore action this token is passed over without a message when the real user is not
  // the superuser.
  detail("rootonly.tok", "attachtype=direct\nioports=300\nuseraccess=root\nfailureaction=ignore\n");
  detail("disk1.tok", "attachtype=drive\ndrivename=/dev/hda3\ndriveoptions=readonly\nfailureaction=ignore\n");
  detail("mousetok.tok", "attachtype=vpippi\nvpidevice=/dev/zero\nppidevice=/dev/null\nvpippioptions=automouse\n");
  detail("ems4.tok", "attachtype=vpippi\nvpidevice=/dev/zero\nppidevice=/dev/null\n");
}

class AttachTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    write_tokens();
    // Clears the device names left by the base fixture, so a test sees just the devices it sets
    // itself. They are later replaced with strdup copies because free needs heap pointers.
    for (char **s : {&config->com1, &config->com2, &config->mouse, &config->lpt1, &config->lpt2, &config->lpt3}) {
      free(*s);
      *s = nullptr;
    }
    config->ems = 0;
  }
  void run(const char *items) {
    // do_devstr changes its list in place, so the literal is first copied into a writable array.
    // Items must fit in 1000 characters.
    strcpy(list, items);
    do_devstr(list);
  }
  char list[1001];
};

// One configuration fills all three buffers: serial, custom and printer tokens go to dev_attach,
// drives to svr_attach and the mouse to its own. The direct tokens set no physical values, so both
// sides of their records are equal.
TEST_F(AttachTest, ConfiguredDevices) {
  config->com1 = strdup("com1tok");
  config->mouse = strdup("mousetok");
  config->lpt1 = strdup("lptdirect");
  config->customdev = static_cast<char **>(calloc(1, sizeof(char *)));
  config->customdev[0] = strdup("sb");
  config->customdevcount = 1;
  config->drives[4] = VexalDriveDef{CFG_DRIVE_CDROM, CFG_DRIVE_EXCLUSIVE, 0, strdup("/mnt/cdrom"), 'e'};
  // The token is read-only and the configuration sets no option, so the ",r" in the result comes
  // from the token alone.
  config->drives[5] = VexalDriveDef{CFG_DRIVE_TOKEN, 0, 0, strdup("disk1"), 'f'};
  config->displaytype = 4;
  run("");
  EXPECT_STREQ(dev_attach,
               " /dev/zero=/dev/null,,w,c,type=COM1,TOKEN1=com1tok"
               " .220-22f.5.d0000-d3fff.1=.220-22f.5.d0000-d3fff.1,,w,type=CUSTOM,TOKEN1=sb"
               " .378-37f.7..=.378-37f.7..,,a,type=LPT,TOKEN1=lptdirect");
  EXPECT_STREQ(svr_attach, " +E=/mnt/cdrom,,cd,e,TOKEN1=+E +F=/dev/hda3,,r,g,TOKEN1=+F");
  EXPECT_STREQ(mouse_attach, " /dev/zero=/dev/null,,w,m,type=MOUSE,TOKEN1=mousetok");
  EXPECT_EQ(sess.screen, 'v');
}

TEST_F(AttachTest, CommandLineItems) {
  // An item without "=" is used for both sides. A null svr marks the case whose expected text
  // depends on the home directory and is built in the loop.
  struct Case {
    const char *items;
    const char *dev;
    const char *svr;
  } cases[] = {
      {" +.3f8-3ff.4..=.2f8-2ff.3..", " .3f8-3ff.4..=.2f8-2ff.3..,TOKEN1=.3f8-3ff.4..", ""},
      {" +.3f8-3ff.4..,x", " .3f8-3ff.4..=.3f8-3ff.4..,,x,TOKEN1=.3f8-3ff.4..", ""},
      {" +d:=/home/u/d,r", "", " +D=/home/u/d,,r,TOKEN1=+D"},
      {" +e:=disk1", "", " +E=/dev/hda3,,r,g,TOKEN1=+E"},
      {" +a:=b:", "", ""},
      {" +g:=H/dosdir", "", nullptr},
      {" +sb", " .220-22f.5.d0000-d3fff.1=.220-22f.5.d0000-d3fff.1,,w,type=CUSTOM,TOKEN1=sb", ""},
      {" +com1tok=/dev/null", " /dev/zero=/dev/null,,w,c,type=COM1,TOKEN1=com1tok", ""},
  };
  for (const Case &c : cases) {
    clear_attach_buffers();
    run(c.items);
    EXPECT_STREQ(dev_attach, c.dev) << c.items;
    std::string svr = c.svr ? c.svr : " +G=" + home + "/dosdir,TOKEN1=+G";
    EXPECT_EQ(svr_attach, svr) << c.items;
  }
  // Set by the " +a:=b:" case; the cases after it leave the swap alone, so it can be checked after
  // the loop.
  EXPECT_EQ(sess.floppy_swap, 1);
  clear_attach_buffers();
  run(" +a:=a:");
  EXPECT_EQ(sess.floppy_swap, 0);
}

// Removing a token or adding an option rewrites the configuration before the buffers are filled,
// so the COM1 record is missing as well. "-lpt2" leaves "doslp" in place of a null name.
TEST_F(AttachTest, ItemsChangeTheConfiguration) {
  config->com1 = strdup("com1tok");
  config->mouse = strdup("mousetok");
  config->lpt2 = strdup("lptdirect");
  run(" -com1tok +ems512 +cga -lpt2 -mouse");
  EXPECT_EQ(config->com1, nullptr);
  EXPECT_EQ(config->ems, 1);
  EXPECT_EQ(config->displaytype, 3);
  EXPECT_STREQ(config->lpt2, "doslp");
  EXPECT_STREQ(config->mouse, "mousetok");  // "-mouse" changes nothing
  EXPECT_STRNE(mouse_attach, "");
  EXPECT_EQ(std::string(dev_attach).find("type=COM1"), std::string::npos);
}

TEST_F(AttachTest, EmsByWindowsKind) {
  config->ems = 4;
  config->session = CFG_SESSION_WIN9X;
  run("");
  EXPECT_EQ(config->ems, 0);
  EXPECT_STREQ(dev_attach, "");
}

TEST_F(AttachTest, NoDuplicates) {
  char buf[64] = " a=1 b=2 a=3 a=4 b=5,x";
  no_dups(buf);
  EXPECT_STREQ(buf, " a=1 b=2 a=4");
}

TEST_F(AttachTest, DirectSpecifications) {
  DirectSpec s;
  // The lone port 2e8 fills both ends of the second row, and the third row holds the -1 end mark.
  EXPECT_EQ(parse_direct_side(".3f8-3ff,2e8.4,3.d0000-d3fff.1", s), 0);
  EXPECT_EQ(s.ports[0][0], 0x3f8);
  EXPECT_EQ(s.ports[1][1], 0x2e8);
  EXPECT_EQ(s.ports[2][0], -1);
  EXPECT_EQ(s.irq[1], 3);
  EXPECT_EQ(s.mem[0][1], 0xd3fff);
  // In order: a second dash, a character that is not hexadecimal, too few dots, too many dots, no
  // leading dot, and an empty irq item after a comma.
  const char *bad[] = {".3f8-3ff-400...", ".3g8...", "...", ".....", "3f8...", ".1.1,.."};
  for (const char *b : bad) EXPECT_EQ(parse_direct_side(b, s), 1) << b;
  DirectSpec t;
  // 3f8-3ff spans 7 and 2f8-2fe spans 6, so they differ; 2f8-2ff spans 7 again and matches
  // although it lies elsewhere.
  parse_direct_side(".3f8-3ff...", s);
  parse_direct_side(".2f8-2fe...", t);
  EXPECT_TRUE(ranges_differ(s.ports, t.ports, 48));
  parse_direct_side(".2f8-2ff...", t);
  EXPECT_FALSE(ranges_differ(s.ports, t.ports, 48));
}

TEST_F(AttachTest, IgnoredErrors) {
  sess.ignore_dev_errors = 1;
  // The unknown token is skipped and the one after it is still attached.
  run(" +nosuchtoken +sb");
  EXPECT_NE(std::string(dev_attach).find("TOKEN1=sb"), std::string::npos);
  // A direct token on a port other than the first is dropped quietly under the flag; without it
  // the same setup ends the run.
  config->lpt2 = strdup("lptdirect");
  clear_attach_buffers();
  run("");
  EXPECT_STREQ(dev_attach, "");
}

using AttachDeathTest = AttachTest;

TEST_F(AttachDeathTest, RefusedItems) {
  // The limits are missed by one where possible: ports of 8 against 7 addresses, irq 16, dma 8,
  // and a memory range ending one byte short of a page. f0000-fffff is aligned but too high for
  // the virtual side.
  struct Case {
    const char *items;
    const char *id;
  } cases[] = {
      {" +.3f8-3ff.4..=.2f8-2fe.3..", "AOPT_BAD"},
      {" +.3f8-3ff.16..", "INVALID_DEV"},
      {" +.3f8-3ff...8", "INVALID_DEV"},
      {" +...d0000-d3ffe.", "INVALID_MEMMAP"},
      {" +...f0000-fffff.", "INVALID_MEMMAP"},
      {" +nosuchtoken", "TOKEN_NF"},
      {" +c:=d:", "DRIVE_LETTER"},
      {" +/dev/null=/dev/zero", "TOKEN_NF"},
      {" +d:=.1...", "AOPT_BAD"},
      {" +e:=sb", "TOKEN_NF"},
  };
  for (const Case &c : cases) {
    fresh();
    // Each item runs in a child process, so its exit does not end the test. The id is searched for
    // anywhere in the error output, so TOKEN_NF would also match TOKEN_NF_CLASS.
    EXPECT_EXIT(run(c.items), ::testing::ExitedWithCode(10), c.id) << c.items;
  }
  fresh();
  // The same item is accepted in CommandLineItems; here the real user id alone makes it fail.
  mon.real_uid = 1000;
  EXPECT_EXIT(run(" +.3f8-3ff.4..=.2f8-2ff.3.."), ::testing::ExitedWithCode(10), "AOPT_BAD");
  fresh();
  sess.ignore_dev_errors = 1;  // a host path is never a first side
  EXPECT_EXIT(run(" +/dev/null=/dev/zero"), ::testing::ExitedWithCode(10), "AOPT_BAD");
  fresh();
  config->lpt2 = strdup("lptdirect");
  EXPECT_EXIT(run(""), ::testing::ExitedWithCode(10), "ERROR");  // LPT_BAD
  fresh();
  // The name is found in the drive class, so the failure comes from the attach type check in
  // build_drive and not from the lookup.
  config->drives[5] = VexalDriveDef{CFG_DRIVE_TOKEN, 0, 0, strdup("notdrive"), 'f'};
  EXPECT_EXIT(run(""), ::testing::ExitedWithCode(10), "TOKEN_DRV_NF");
}

TEST_F(AttachTest, RootOnlyTokenSkippedForUsers) {
  mon.real_uid = 1000;
  config->customdev = static_cast<char **>(calloc(1, sizeof(char *)));
  config->customdev[0] = strdup("rootonly");
  config->customdevcount = 1;
  run("");
  EXPECT_STREQ(dev_attach, "");
  // Only the user id changes, so the record that now appears shows that the earlier skip came from
  // the access rule.
  mon.real_uid = 0;
  run("");
  EXPECT_STREQ(dev_attach, " .300...=.300...,,g,type=CUSTOM,TOKEN1=rootonly");
}
}  // namespace
