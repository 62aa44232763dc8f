// Print jobs: spool names, the job's steps and the request handed to the host.
#include <string.h>

#include <fstream>

#include "host_request.h"
#include "monitor_fixture.h"

namespace {

// Takes print jobs through the monitor's function table, with one printer and two ports. Opening a
// port picks its spool file name, starting a document opens the job, writes go to the file, and
// ending the document hands the host a request that names file and port. The tests follow these
// steps in order and check the file, the request blocks, the port's flags and the last error. They
// also check that refused steps leave no printer open.
class PrintJobTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    AddRegistryPort("LPT1:", "Laser");
    AddRegistryPort("lp0", "Draft");
    layer_add_printer("Office", 0);
    Initialize();
  }
  BOOL StartDoc(IniPort* port, DocInfo1* doc = nullptr) {
    return table_.pfnStartDocPort(port, const_cast<char*>("Office"), 9, 1,
                                  reinterpret_cast<BYTE*>(doc));
  }
  BOOL Write(IniPort* port, const std::string& data) {
    DWORD written = 0;
    BOOL ok = table_.pfnWritePort(port, reinterpret_cast<BYTE*>(const_cast<char*>(data.data())),
                                  static_cast<DWORD>(data.size()), &written);
    // A failed write must report 0 bytes, not a partial count.
    EXPECT_EQ(written, ok ? data.size() : 0u);
    return ok;
  }
  // Skips each block's header and stops at the first NUL, which leaves just "file:port" without
  // the padding.
  std::vector<std::string> SpoolTexts() {
    std::vector<std::string> texts;
    for (const std::string& block : BlocksWithCode(QPX_FUN_SPOOL))
      texts.emplace_back(block.c_str() + sizeof(QpxRequestHeader));
    return texts;
  }
};

TEST_F(PrintJobTest, SpoolNameComesFromTheEnvKeyOrDefaults) {
  // Drive and directory fall back separately: with only the drive set to k, the path still uses
  // \tmp. The 77 in the names is the process id set by the fixture.
  struct Case {
    bool envKey;
    const char* drive;      // null: no value
    const char* directory;  // null: no value
    const char* expected;
  } cases[] = {
      {false, nullptr, nullptr, "j:\\tmp\\vm86pid77.a04242"},
      {true, nullptr, nullptr, "j:\\tmp\\vm86pid77.a04242"},
      {true, "k", nullptr, "k:\\tmp\\vm86pid77.a04242"},
      {true, nullptr, "\\spool\\win", "j:\\spool\\win\\vm86pid77.a04242"},
      {true, "k", "\\spool", "k:\\spool\\vm86pid77.a04242"},
  };
  for (const Case& c : cases) {
    // Starts each case without the key, so values from the case before cannot carry over.
    layer_reg_remove_key(kEnvKey);
    if (c.envKey) layer_reg_add_key(kEnvKey);
    if (c.drive) layer_reg_set_string(kEnvKey, "DOS_SHARE_DRIVE", c.drive);
    if (c.directory) layer_reg_set_string(kEnvKey, "DEFAULT_SPOOL_DIR", c.directory);
    // The name is chosen on opening, so opening the same port again picks up the changed key. No
    // file is ever created here, so the letter stays at a.
    IniPort* port = OpenPort("LPT1");
    ASSERT_NE(port, nullptr);
    EXPECT_STREQ(port->spoolFileName, c.expected);
  }
  // The log runs across all cases, so it is enough that some of them used the defaults.
  const std::vector<std::string>& log = layer_debug_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "\tDefault to j drive\r\n"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "\tDefault spool directory to \\tmp\r\n"),
            log.end());
}

TEST_F(PrintJobTest, SpoolNamesAreUniqueAmongFilesAndPorts) {
  // Takes the first candidate name on disk before any port is opened.
  std::ofstream(layer_host_path("j:\\tmp\\vm86pid77.a04242")) << "older job";
  IniPort* first = OpenPort("LPT1:");
  IniPort* second = OpenPort("lp0");
  EXPECT_STREQ(first->spoolFileName, "j:\\tmp\\vm86pid77.b04242") << "a is a file";
  EXPECT_STREQ(second->spoolFileName, "j:\\tmp\\vm86pid77.c04242") << "b is the other port's";

  // A directory that leaves no room for the name gives no spool name, and no job.
  layer_reg_set_string(kEnvKey, "DEFAULT_SPOOL_DIR", "\\" + std::string(250, 'd'));
  IniPort* port = OpenPort("LPT1:");
  ASSERT_NE(port, nullptr);
  // The full path would take 270 characters. Opening still succeeds, and the empty name is what
  // makes the start of a job fail.
  EXPECT_STREQ(port->spoolFileName, "");
  EXPECT_FALSE(StartDoc(port));
  EXPECT_EQ(layer_open_printers(), 0);
}

TEST_F(PrintJobTest, JobIsSpooledAndHandedToTheHost) {
  // A result that is easy to recognise in the debug log checked below.
  layer_set_qpx_result(5);
  IniPort* port = OpenPort("LPT1");
  ASSERT_TRUE(StartDoc(port));
  EXPECT_EQ(port->flags, static_cast<uint32_t>(PORT_FROM_REGISTRY | PORT_JOB_OPEN |
                                               PORT_JOB_STARTED));
  EXPECT_EQ(port->jobId, 9u);
  EXPECT_TRUE(Write(port, "hello "));
  EXPECT_TRUE(Write(port, "printer"));
  EXPECT_TRUE(table_.pfnEndDocPort(port));
  EXPECT_EQ(port->flags & PORT_JOB_OPEN, 0u);
  EXPECT_EQ(ReadHostFile("j:\\tmp\\vm86pid77.a04242"), "hello printer");
  EXPECT_EQ(layer_open_printers(), 0);
  EXPECT_EQ(layer_open_files(), 0);

  std::vector<std::string> spool = BlocksWithCode(QPX_FUN_SPOOL);
  ASSERT_EQ(spool.size(), 1u);
  // The length argument is needed because the literal contains NUL bytes. Read in little-endian
  // order, the block starts with its total size, 0x0408, and bytes 6 and 7 hold the function code
  // 0x020e. The size is the 8-byte header plus 1024 bytes of text.
  std::string expected("\x08\x04\x00\x00\x06\x00\x0e\x02", 8);
  expected += "vm86pid77.a04242:LPT1:";
  expected.resize(0x408, '\0');
  EXPECT_EQ(spool[0], expected);

  std::vector<std::string> query = BlocksWithCode(QPX_FUN_QUERY_PRINTERS);
  ASSERT_FALSE(query.empty());
  // This request carries no text, so the block is the header alone and gives its size as 8.
  EXPECT_EQ(query[0], std::string("\x08\x00\x00\x00\x06\x00\x0f\x02", 8));
  const std::vector<std::string>& log = layer_debug_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "QpxSpool returns 5\r\n"), log.end());

  // The end of a job that is not open hands nothing over.
  EXPECT_TRUE(table_.pfnEndDocPort(port));
  EXPECT_EQ(BlocksWithCode(QPX_FUN_SPOOL).size(), 1u);
}

TEST_F(PrintJobTest, ReopeningDuringAJobKeepsTheJobsSpoolFile) {
  IniPort* port = OpenPort("lp0");
  ASSERT_TRUE(StartDoc(port));
  ASSERT_EQ(OpenPort("lp0"), port);
  // The running job's file already occupies the name with a, so reopening moves the port on to b.
  // The checks below show that the data and the request still use a.
  EXPECT_STREQ(port->spoolFileName, "j:\\tmp\\vm86pid77.b04242");
  EXPECT_TRUE(Write(port, "data"));
  EXPECT_TRUE(table_.pfnEndDocPort(port));
  EXPECT_EQ(ReadHostFile("j:\\tmp\\vm86pid77.a04242"), "data");
  EXPECT_EQ(SpoolTexts(), std::vector<std::string>{"vm86pid77.a04242:lp0"});
}

TEST_F(PrintJobTest, BidirectionalPrinterIsSwitchedOffAndRetried) {
  // The extra bit 0x4 must survive when the bidirectional bit is cleared.
  layer_add_printer("Office", PRINTER_ATTRIBUTE_ENABLE_BIDI | 0x4);
  IniPort* port = OpenPort("LPT1:");
  SetLastError(0);
  // The first start clears the bit, stores the attributes and asks for a retry; the second finds
  // it cleared and goes ahead.
  EXPECT_FALSE(StartDoc(port));
  EXPECT_EQ(GetLastError(), ERROR_RETRY);
  EXPECT_EQ(layer_printer_attributes("Office"), 0x4u);
  EXPECT_EQ(layer_open_printers(), 0);
  EXPECT_EQ(port->flags & PORT_JOB_OPEN, 0u);
  EXPECT_TRUE(StartDoc(port));
  EXPECT_TRUE(table_.pfnEndDocPort(port));

  // When the switch cannot be stored the job runs anyway instead of retrying forever.
  layer_add_printer("Office", PRINTER_ATTRIBUTE_ENABLE_BIDI);
  layer_fail_set_printer(true);
  EXPECT_TRUE(StartDoc(OpenPort("LPT1:")));
  EXPECT_TRUE(table_.pfnEndDocPort(port));
}

TEST_F(PrintJobTest, JobStepFailures) {
  IniPort* port = OpenPort("LPT1:");
  ASSERT_TRUE(StartDoc(port));
  SetLastError(0);
  // A port holds one job at a time. The refused start leaves the first job open, so it can still
  // be written and ended below.
  EXPECT_FALSE(StartDoc(port));
  EXPECT_EQ(GetLastError(), ERROR_BUSY);

  layer_fail_writes(true);
  EXPECT_FALSE(Write(port, "lost"));
  EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
  // Lifted again so that later steps do not fail for this reason.
  layer_fail_writes(false);
  EXPECT_TRUE(table_.pfnEndDocPort(port));

  BYTE buffer[4];
  DWORD read = 0;
  EXPECT_FALSE(table_.pfnReadPort(port, buffer, sizeof buffer, &read));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_COMMAND);
  EXPECT_TRUE(table_.pfnClosePort(port));
  EXPECT_FALSE(table_.pfnGetPrinterDataFromPort(port, 0, nullptr, nullptr, 0, nullptr, 0, &read));

  // The spool directory is gone: the file cannot be made; the printer is not kept open.
  layer_reg_set_string(kEnvKey, "DEFAULT_SPOOL_DIR", "\\missing");
  // Opening only chooses a name in the missing directory; the failure comes when the job start
  // tries to create the file.
  EXPECT_FALSE(StartDoc(OpenPort("LPT1:")));
  EXPECT_EQ(layer_open_printers(), 0);
  EXPECT_EQ(port->flags & PORT_JOB_OPEN, 0u);
}

TEST_F(PrintJobTest, DocumentOutputFileIsWrittenInstead) {
  IniPort* port = OpenPort("LPT1:");
  // The document record takes a plain char pointer, so the path is kept in a writable array.
  char outputFile[] = "j:\\out.prn";
  DocInfo1 doc = {const_cast<char*>("report"), outputFile, nullptr};
  ASSERT_TRUE(StartDoc(port, &doc));
  EXPECT_TRUE(Write(port, "to file"));
  EXPECT_TRUE(table_.pfnEndDocPort(port));
  // The data is found at the document's own path rather than under a spool name.
  EXPECT_EQ(ReadHostFile(outputFile), "to file");
}

TEST_F(PrintJobTest, SpoolRequestNeedsABackslashAndRoom) {
  // The file name sent to the host is what follows the last backslash, so a path without one is
  // refused with 0 and no block.
  EXPECT_EQ(QpxSpool("LPT1:", "vm86pid77.a04242"), 0);
  EXPECT_EQ(QpxSpool(std::string(1100, 'P').c_str(), "j:\\tmp\\vm86pid77.a04242"), 0);
  EXPECT_TRUE(BlocksWithCode(QPX_FUN_SPOOL).empty());
  layer_set_qpx_result(3);
  // The text is 2 + 1021 characters plus a terminator, 1024 in all, and must arrive uncut.
  std::string port(1023 - strlen("f:"), 'P');  // exactly fills the 1024 bytes
  EXPECT_EQ(QpxSpool(port.c_str(), "j:\\f"), 3);
  EXPECT_EQ(SpoolTexts(), std::vector<std::string>{"f:" + port});
}

TEST_F(PrintJobTest, TableHoldsTheEntriesInSlotOrder) {
  // The order is part of the interface: slots 2 and 12 have no entry and must stay null, or the
  // rest would be found at the wrong position.
  void* expected[13] = {
      reinterpret_cast<void*>(VxlEnumPorts),     reinterpret_cast<void*>(VxlOpenPort),
      nullptr,                                   reinterpret_cast<void*>(VxlStartDocPort),
      reinterpret_cast<void*>(VxlWritePort),     reinterpret_cast<void*>(VxlReadPort),
      reinterpret_cast<void*>(VxlEndDocPort),    reinterpret_cast<void*>(VxlClosePort),
      reinterpret_cast<void*>(VxlAddPort),       reinterpret_cast<void*>(VxlConfigurePort),
      reinterpret_cast<void*>(VxlDeletePort),    reinterpret_cast<void*>(VxlGetPrinterDataFromPort),
      nullptr,
  };
  void* slots[13];
  // Copying the table as raw pointers checks the layout itself, so members declared in another
  // order would fail.
  memcpy(slots, &table_, sizeof slots);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(slots[i], expected[i]) << "slot " << i;
}

}  // namespace
