// emExit's endings in each build (the release build removes a log it left
// empty and keeps one with lines), the unknown-trap report of code 1, and the
// module's exit request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include "image_fixture.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "exceptions/exception_state.h"
#include "startup/em_exit.h"

namespace {

using testing::KilledBySignal;

// The first line of the statistics with untouched counters; the tests use it as the mark that the
// trace build dumped them.
const std::string kStatistics = "Debug Exceptions     1\t       0\n";

// EXPECT_EXIT runs each ending in a child process, so the tests judge the file that the child left
// on disk and not the parent's own log state.
class EmExitTest : public fixture::Emulator {
 protected:
  void SetUp() override {
    Emulator::SetUp();
    ASSERT_TRUE(emLogOpen(log_path().c_str()));
  }
  // The log as the ended child left it; empty when there is none.
  std::string left_behind(bool* exists) {
    *exists = access(log_path().c_str(), F_OK) == 0;
    std::ifstream in(log_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(EmExitTest, NothingLoggedTheReleaseBuildLeavesNoLog) {
  EXPECT_EXIT(emExit(2), KilledBySignal(SIGTERM), "");
  bool exists;
  std::string log = left_behind(&exists);
  EXPECT_EQ(exists, kTraceBuild) << "the trace build keeps its log";
  // The trace build's is its statistics.
  EXPECT_EQ(log.substr(0, kStatistics.size()), kTraceBuild ? kStatistics : "");
}

TEST_F(EmExitTest, ALogWithLinesIsKept) {
  EXPECT_EXIT(
      {
        emLog("something happened\n");
        emExit(2);
      },
      KilledBySignal(SIGTERM), "");
  bool exists;
  std::string log = left_behind(&exists);
  EXPECT_TRUE(exists);
  if (kTraceBuild) {
    // 19 is the length of the logged line with its newline. The rest of the statistics is not
    // compared.
    EXPECT_EQ(log.substr(0, 19 + kStatistics.size()), "something happened\n" + kStatistics);
  } else {
    // The log's end is above zero, so the release build adds its own note and keeps the file.
    EXPECT_EQ(log, "something happened\nemExit: ftell != 0.\n");
  }
}

TEST_F(EmExitTest, CodeOneAddsTheUnknownTrapReport) {
  // The report must not show this trap number: emExit(1) passes on EX_VXL_EXIT, 0x11, which
  // appears as hexadecimal 11. The registers do come from the frame.
  frame().kernel.trapno = 6;
  frame().kernel.eip = 0x1234;
  frame().eax = 0xfeedface;
  emInstructionStart = 0x1234;
  EXPECT_EXIT(emExit(1), KilledBySignal(SIGTERM), "");
  bool exists;
  std::string log = left_behind(&exists);
  const std::string lines[] = {
      "\nemExit: non zero ExitCode 1. Unknown Trap.\n",
      "emExceptionTrace: IntNumber = 11, Alignment Check, Error = 0000\n",
      "  EAX=feedface ",
      "  CS:EIP=0000:00001234 ",
      "  EFLAGS=",
      "Stack: ",
  };
  fixture::expect_in_order(log, lines);
}

TEST_F(EmExitTest, TheExitRequestReportsTheFaultThatLedToIt) {
  frame().kernel.trapno = EX_VXL_EXIT;
  // The word is 0x000e0004: the high half gives trap e, the page fault, and the low half gives
  // error 4.
  frame().kernel.error = 14u << 16 | 0x4;
  EXPECT_EXIT(emExitRequest(frame()), KilledBySignal(SIGTERM), "");
  bool exists;
  std::string log = left_behind(&exists);
  EXPECT_NE(log.find("EX_VXL_EXIT induced exit.\nOriginal fault information follows:\n\n"
                     "emExceptionTrace: IntNumber = e, Page Fault, Error = 0004\n"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("Unknown Trap"), std::string::npos) << "ended with code 2";
}

TEST_F(EmExitTest, TheExitSignalHandlerFlushesAndNotes) {
  emLog("pending line\n");
  // Called directly, so no signal is raised and the process lives on.
  emVxlExitSig(SIGTERM);
  // The handler flushes before it writes its own line, so that line needs a flush of its own
  // before the file is read.
  emLogFlush();
  EXPECT_EQ(log_text(), "pending line\n\nemVxlExitSig: ignoring pending signal 15\n");
}

}  // namespace
