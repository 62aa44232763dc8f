// The printer list and REQ_SPOOL against a token database of their own: which
// printers are offered, and what happens to each spool file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "site/spool_print.h"
#include "vexaladmin.h"

namespace {

std::string readAll(const std::string &path) {
  // A file that cannot be opened reads as an empty string, so an empty result also stands for a
  // spooler that never ran.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::string &path, const std::string &text) {
  std::ofstream(path) << text;
}

bool exists(const std::string &path) {
  // lstat lets a symbolic link count as present by itself, whatever it points to.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Runs the tests against a temporary directory shared by the suite, which holds the spool
// directory and the file that the printer commands append to. SetUp clears that output and the
// preserve setting, so that neither carries over from one test to the next.
class Spool : public ::testing::Test {
 protected:
  static std::string var, spool, printed;

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/spool-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    var = tmpl;
    spool = var + "/dosroot/tmp";
    printed = var + "/printed";
    ASSERT_EQ(system(("mkdir -p '" + spool + "' " + ADM_DIR).c_str()), 0);
    setenv("VARVEXAL", var.c_str(), 1);
    // Only laser and broken are usable: admin is limited to root, plotter is not attached through
    // a spooler, and ghost has no detail file. laser sets no useraccess and still counts as open
    // to all.
    writeAll(std::string(ADM_DIR) + "/tokens",
             "$PRINTER\n"
             "laser:laser.tok:Laser printer: first floor\n"
             "admin:admin.tok:Printer of the administrator\n"
             "plotter:plotter.tok:Plotter on a port\n"
             "ghost:ghost.tok:No detail file\n"
             "broken:broken.tok:Printer that fails\n"
             "$COM1\n$COM2\n$CUSTOM\n");
    writeAll(std::string(ADM_DIR) + "/laser.tok",
             "attachtype=spooler\nprintercommand=cat >> " + printed + "\n");
    writeAll(std::string(ADM_DIR) + "/admin.tok",
             "attachtype=spooler\nuseraccess=root\nprintercommand=cat >> " + printed + "\n");
    writeAll(std::string(ADM_DIR) + "/plotter.tok", "attachtype=direct\nirq=7\n");
    writeAll(std::string(ADM_DIR) + "/broken.tok",
             "attachtype=spooler\nprintercommand=cat >> " + printed + "; exit 4\n");
  }
  static void TearDownTestSuite() { EXPECT_EQ(system(("rm -rf '" + var + "'").c_str()), 0); }

  void SetUp() override {
    unlink(printed.c_str());
    unsetenv("VEXAL_PRESERVE_SPOOL_FILES");
  }
  std::string job(const std::string &name) const { return spool + "/" + name; }
};

std::string Spool::var, Spool::spool, Spool::printed;

TEST_F(Spool, PrinterListHoldsSpoolersOpenToAll) {
  // No slots: only the count.
  EXPECT_EQ(get_ZTP_printers(0, nullptr), 2);

  // Filled with x instead of zeros, so the comparisons hold only if each slot gets its own
  // terminating NUL.
  std::vector<char> slots(2 * PRINTER_SLOT_SIZE, 'x');
  ASSERT_EQ(get_ZTP_printers(2, slots.data()), 2);
  EXPECT_STREQ(&slots[0], "laser:Laser printer: first floor");
  EXPECT_STREQ(&slots[PRINTER_SLOT_SIZE], "broken:Printer that fails");

  // Too few slots: the count of all, and only the first slot filled.
  std::vector<char> one(PRINTER_SLOT_SIZE + 1, 'x');
  ASSERT_EQ(get_ZTP_printers(1, one.data()), 2);
  EXPECT_STREQ(one.data(), "laser:Laser printer: first floor");
  // The extra byte behind the single slot shows that the second printer was counted but not
  // written.
  EXPECT_EQ(one[PRINTER_SLOT_SIZE], 'x');
}

TEST_F(Spool, EachSpoolFileIsPrintedKeptOrRefused) {
  const std::string outside = var + "/outside.txt";
  writeAll(outside, "secret");
  // One request and its expected outcome. A null file means that nothing is created for it and
  // only the empty output is checked.
  struct spoolCase {
    const char *text;
    const char *file;  // created in the spool directory with `content`
    const char *content;
    bool preserve;
    const char *printedText;  // what the spooler got
    bool fileStays, savedStays;
  } cases[] = {
      {"job1:laser", "job1", "hello", false, "hello", false, false},
      {"job2:laser", "job2", "kept", true, "kept", false, true},
      {"job3:broken", "job3", "failed", false, "failed", false, true},
      {"empty:laser", "empty", "", false, "", false, false},
      {"job4:admin", "job4", "root only", false, "", true, false},
      {"job5:plotter", "job5", "not a spooler", false, "", true, false},
      {"job6", "job6", "no printer", false, "", true, false},
      {":laser", nullptr, nullptr, false, "", false, false},
      {"../outside.txt:laser", nullptr, nullptr, false, "", false, false},
      {"..:laser", nullptr, nullptr, false, "", false, false},
      {"sub/job:laser", nullptr, nullptr, false, "", false, false},
  };
  for (const spoolCase &c : cases) {
    SCOPED_TRACE(c.text);
    // The commands append, so output left from the previous case would be taken for this one's.
    unlink(printed.c_str());
    if (c.preserve) setenv("VEXAL_PRESERVE_SPOOL_FILES", "1", 1);
    else unsetenv("VEXAL_PRESERVE_SPOOL_FILES");
    if (c.file) writeAll(job(c.file), c.content);
    print_spool(c.text);
    // For job3 the text is there although the job failed: cat ran before exit 4.
    EXPECT_EQ(readAll(printed), c.printedText);
    if (c.file) {
      EXPECT_EQ(exists(job(c.file)), c.fileStays);
      EXPECT_EQ(exists(job(c.file) + ".sav"), c.savedStays);
      if (c.savedStays) {
        EXPECT_EQ(readAll(job(c.file) + ".sav"), c.content);
      }
    }
  }
  EXPECT_EQ(readAll(outside), "secret");
  EXPECT_TRUE(exists(var + "/dosroot"));
}

TEST_F(Spool, OnlyPlainFilesReachTheSpooler) {
  const std::string outside = var + "/target.txt";
  writeAll(outside, "not for printing");
  // The target is a plain file, so following the link would print it; only a check of the link
  // itself refuses it.
  ASSERT_EQ(symlink(outside.c_str(), job("link").c_str()), 0);
  // A plain blocking open of this FIFO for reading would hang, as nothing writes to it.
  ASSERT_EQ(mkfifo(job("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(job("dir").c_str(), 0700), 0);
  for (const char *text : {"link:laser", "fifo:laser", "dir:laser", "missing:laser"}) {
    print_spool(text);
    EXPECT_EQ(readAll(printed), "") << text;
  }
  EXPECT_TRUE(exists(job("link")));
  EXPECT_TRUE(exists(job("fifo")));
  EXPECT_EQ(readAll(outside), "not for printing");
}

}  // namespace
