// Start-up against a scripted module: the requests in their order with their
// records, the state taken from LOAD_EM_PARAMS, the CPUID table, and the
// failures that end or warn.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dispatch/dispatch_state.h"
#include "dispatch/fault_counters.h"
#include "image_fixture.h"
#include "patching/hlt_table.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "startup/wn_init.h"

namespace {

using testing::KilledBySignal;

// Only a number to recognise: the scripted host receives it with each request, and the tests check
// that it came through.
constexpr int kNodeFd = 7;

// The module's side of start-up. The first three fields are its answers, which a test may change
// before wnInit; the vectors collect the records it was sent. As they stand, the answers make
// start-up succeed with access level 1, processor class 4 and no coprocessor.
struct Kernel {
  int32_t interface_id = EM_INTERFACE_ID;
  em_kernel_info info{1, 0xC1234000, 4, 0, {}};
  int32_t ldt_result = 0;
  std::vector<dscr_req> descriptors;
  std::vector<em_setup> setups;
  std::vector<em_load_args> loads;
};

// Runs the real wnInit against a scripted module and processor. SetUp prepares the parameter block
// and the answers, and a test alters them before the call.
class WnInitTest : public fixture::Emulator {
 protected:
  void SetUp() override {
    Emulator::SetUp();
    emImageParams.vxlsysfd = kNodeFd;
    emImageParams.trace_mask = 0x10;
    std::snprintf(emImageParams.log_path, sizeof emImageParams.log_path, "%s", log_path().c_str());
    // The records lie in local variables of wnInit's helpers, so each is copied while its request
    // is being answered; the addresses mean nothing afterwards.
    script::host().answer = [this](sysCallT& c) -> int32_t {
      switch (c.command) {
        case SET_LDT_DSCR:
          kernel.descriptors.push_back(*reinterpret_cast<const dscr_req*>(uintptr_t(c.a1)));
          return kernel.ldt_result;
        case MAKE_LDTDSCR:
          return 0;
        case SETUP_EM:
          kernel.setups.push_back(*reinterpret_cast<const em_setup*>(uintptr_t(c.a1)));
          return 0;
        case LOAD_EM_PARAMS:
          kernel.loads.push_back(*reinterpret_cast<const em_load_args*>(uintptr_t(c.a1)));
          // The reply goes to the second address, while the interface id is the return value. The
          // reply is filled in even when a test scripts a wrong id.
          std::memcpy(reinterpret_cast<void*>(uintptr_t(c.a2)), &kernel.info, sizeof kernel.info);
          return kernel.interface_id;
        default:
          // A request outside the script fails and so shows up in the test.
          return -1;
      }
    };
    // Leaf 0 reports 1 as the highest leaf, so start-up asks for leaves 0 and 1 by default.
    script::host().cpuid[0] = {1, 0x756e6547, 0x6c65746e, 0x49656e69};
    script::host().cpuid[1] = {0x480, 0, 0, 1};
  }
  // The log as a child left it (after a death test).
  std::string file_text() {
    std::ifstream in(log_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool logged(const std::string& line) { return log_text().find(line) != std::string::npos; }
  Kernel kernel;
};

uint32_t address(const void* p) { return uint32_t(uintptr_t(p)); }

TEST_F(WnInitTest, RequestsInOrderWithTheirRecords) {
  // Both values are spoiled beforehand, so the checks at the end prove that start-up sets them and
  // did not just find them right.
  emFaultCounters.set_contexts = 5;
  emDispatch.not_pm_resume = false;
  wnInit();
  std::vector<uint32_t> commands;
  for (const sysCallT& c : script::host().requests) commands.push_back(c.command);
  // Then the descriptor tables' start-up at level 1: the top of the cleared
  // LDT range by request, the alias, the rest through it, selector 0x1f.
  EXPECT_EQ(commands, (std::vector<uint32_t>{SET_LDT_DSCR, SET_LDT_DSCR, SET_LDT_DSCR, SETUP_EM, LOAD_EM_PARAMS,
                                             SET_LDT_DSCR, MAKE_LDTDSCR, SET_LDT_DSCR}));
  for (int fd : script::host().request_fds) EXPECT_EQ(fd, kNodeFd);
  // Five of the eight commands above are SET_LDT_DSCR: three from wnInit itself and two from the
  // descriptor tables.
  ASSERT_EQ(kernel.descriptors.size(), 5u);
  // Code, stack and gate, in the order sent. The limit 0xbffff counts pages, so the first two
  // cover 0xc0000 * 4096 = 0xC0000000 bytes. The gate's entry 0xBF0021A0 is split: its high half
  // sits in the base above selector 0x35, its low half in the limit.
  const dscr_req want[] = {{0x35, 0, 0xbffff, 0xba, 0xc}, {0x3d, 0, 0xbffff, 0xb3, 0xc},
                           {0x84, 0xBF000035, 0x21A0, 0xec, 0}};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&kernel.descriptors[i], &want[i], sizeof want[i]), 0) << i;
  ASSERT_EQ(kernel.setups.size(), 1u);
  const em_setup& s = kernel.setups[0];
  EXPECT_EQ(s.cs, 0x35u);
  EXPECT_EQ(s.v86_entry, 0xBF00206Cu);
  EXPECT_EQ(s.pm_entry, 0xBF002084u);
  EXPECT_EQ(s.ss, 0x3Du);
  EXPECT_EQ(s.stack, 0xBF002040u);
  ASSERT_EQ(kernel.loads.size(), 1u);
  const em_load_args& a = kernel.loads[0];
  EXPECT_EQ(a.patch, 0x9C9Cu);
  EXPECT_EQ(a.emvflag, address(&vflags));
  EXPECT_EQ(a.emidtr, address(&emIDTR));
  EXPECT_EQ(a.emtr, address(&emTR));
  EXPECT_EQ(a.emgdtr, address(&emGDTR));
  EXPECT_EQ(a.unused, 1u);

  EXPECT_EQ(std::memcmp(&emParams, &emImageParams, sizeof emParams), 0) << "the block is copied";
  EXPECT_EQ(emTraceMask, 0x10u);
  EXPECT_EQ(vxl_security, 1u);
  EXPECT_EQ(emKernVflagsAddr, 0xC1234000u);
  EXPECT_EQ(vxl_hosting_cpu, 4);
  EXPECT_EQ(HaveFPU, 0);
  EXPECT_EQ(emCR0, 0x10u);
  // The resume stub tests the PE bit in this word and not in emCR0, so the two have to agree.
  EXPECT_EQ(frame().kernel.cr0, 0x10u) << "the entry frame's CR0 word too";
  EXPECT_EQ(emFaultCounters.set_contexts, 0u) << "the dispatch's counters start again";
  EXPECT_TRUE(emDispatch.not_pm_resume) << "the first event's registers are all loaded";
  EXPECT_EQ(HltNumPatches(), 0u);
  EXPECT_EQ(emHltTable->free_count, MAX_PATCH);
  EXPECT_EQ(script::host().fs_gs_zeroed, 1);
  EXPECT_TRUE(script::host().kernel_functions.empty());
}

TEST_F(WnInitTest, TheTraceBuildLogsThePathOfStartUpTheReleaseBuildNothing) {
  emImageParams.vxlwindbg = 0x1f;
  wnInit();
  std::string log = log_text();
  if (!kTraceBuild) {
    EXPECT_EQ(log, "");
    return;
  }
  // The line contains the address of emTraceMask, so it is put together at run time.
  char mask_line[96];
  snprintf(mask_line, sizeof mask_line, "wnInit: emTraceMask = 10, &emTraceMask = %lx\n",
           static_cast<unsigned long>(uintptr_t(&emTraceMask)));
  const std::string lines[] = {
      "wnInit: debug = 10\n",
      "platform=0, vxlsysfd=7, spipefd=0\n",
      "wnInit: logfile " + log_path() + ", vxlwindbg = 1f\n",
      mask_line,
      "vxl_security = 1\n",
      "vmonstate->v_flags addr = 0xc1234000\n",
      "vxl_hosting_cpu = 4\n",
      "HaveFPU = 0\n",
      "wnInit: wnCPUID input eax=0 success\n",
      "  EAX=00000001, EBX=756e6547, ECX=6c65746e, EDX=49656e69\n",
      "wnInit: wnCPUID input eax=1 success\n",
  };
  fixture::expect_in_order(log, lines);
}

// The count is the highest leaf plus one, held to the table's six entries, so 2 gives 3 and 10
// gives 6. For 0xffffffff, adding one before the comparison would wrap to 0.
TEST_F(WnInitTest, CpuidTableFollowsLeafZero) {
  const struct {
    const char* what;
    bool have;
    uint32_t leaf0_eax;
    int32_t count;
  } cases[] = {
      {"leaf 0 reporting 10: leaves 0-5", true, 10, 6},
      {"leaf 0 reporting 2: leaves 0-2", true, 2, 3},
      {"leaf 0 reporting 0: leaf 0 alone", true, 0, 1},
      {"leaf 0 reporting 0xffffffff: no wrap", true, 0xffffffffu, 6},
      {"no CPUID instruction", false, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script::host().have_cpuid = c.have;
    // The host appends to this list, so it starts empty for each case.
    script::host().cpuid_asked.clear();
    script::host().cpuid[0][0] = c.leaf0_eax;
    script::host().cpuid[5] = {0x55, 0x66, 0x77, 0x88};
    wnInit();
    EXPECT_EQ(emCpuidCount, c.count);
    std::vector<uint32_t> want;
    // Without the instruction the count is -1, yet leaf 0 was still asked for once, since that
    // attempt is how its absence is found.
    for (uint32_t leaf = 0; leaf < uint32_t(c.count < 0 ? 1 : c.count); ++leaf) want.push_back(leaf);
    EXPECT_EQ(script::host().cpuid_asked, want);
    if (c.count == 6) {
      EXPECT_EQ(emCpuidTable[5].edx, 0x88u);
    }
    EXPECT_EQ(logged("wnInit: : CPUID instruction not supported\n"), !c.have);
    // Lets the next case's wnInit open the log afresh.
    emLogClose();
  }
}

TEST_F(WnInitTest, AccessLevelAboveTwoBecomesZeroWithTheWarning) {
  kernel.info.ldt_aflag = 3;
  wnInit();
  EXPECT_EQ(vxl_security, 0u);
  EXPECT_TRUE(logged("WARNING: ldt access flag=3\n illegal"));
  // 0 and 2 are the ends of the accepted range and pass unchanged; 3 above is the first value
  // refused.
  for (uint32_t level : {0u, 2u}) {
    kernel.info.ldt_aflag = level;
    wnInit();
    EXPECT_EQ(vxl_security, level);
  }
}

TEST_F(WnInitTest, AFailedDescriptorIsLoggedAndStartUpGoesOn) {
  // Applies to every SET_LDT_DSCR, so all three of wnInit's descriptors fail, each under its own
  // label and with no other line between them.
  kernel.ldt_result = -1;
  wnInit();
  EXPECT_TRUE(logged("vxlCall: wnInit U_EMCS\nvxlCall: wnInit U_EMSS\nvxlCall: wnInit U_EMGS\n"));
  EXPECT_EQ(kernel.setups.size(), 1u);
  EXPECT_EQ(kernel.loads.size(), 1u);
  EXPECT_EQ(emCR0, 0x10u);
}

TEST_F(WnInitTest, AnotherInterfaceIdIsFatal) {
  // One id that is merely different and one that is also the answer to a failed request; both must
  // end start-up the same way.
  for (int32_t id : {4, -1}) {
    SCOPED_TRACE(id);
    kernel.interface_id = id;
    // The child ends inside wnInit, so its message is read from the file.
    EXPECT_EXIT(wnInit(), KilledBySignal(SIGTERM), "");
    char line[96];
    snprintf(line, sizeof line, "\nFATAL ERROR: Kernel-Emulator Interface Mismatch: KernelID=%d, EMID=5\n\n", id);
    std::string log = file_text();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("Unknown Trap"), std::string::npos) << "emExit(2) adds no trap report";
  }
}

TEST_F(WnInitTest, WithoutASessionNodeTheEmulatorEnds) {
  // Here the call layer ends the process with code 1, so unlike the interface mismatch this log
  // has the unknown-trap report.
  emImageParams.vxlsysfd = uint32_t(-1);
  EXPECT_EXIT(wnInit(), KilledBySignal(SIGTERM), "");
  std::string log = file_text();
  EXPECT_NE(log.find("vxlCall: Invalid vxlsysfd!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nemExit: non zero ExitCode 1. Unknown Trap.\n"), std::string::npos) << log;
}

TEST_F(WnInitTest, TheGateRequestFormOfEachPlatform) {
  const struct {
    uint16_t platform;
    dscr_req want;
  } cases[] = {
      {0, {0x84, 0xBF000035, 0x21A0, 0xec, 0}},
      {1, {0x84, 0xBF0021A0, 0x35, 0xec, 0}},
      {2, {0x84, 0xBF000035, 0x21A0, 0xec, 0}},
  };
  for (const auto& c : cases) {
    dscr_req got = emGateRequest(c.platform, EM_GATE_ENTRY);
    EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0) << c.platform;
  }
  emImageParams.platform = 1;
  wnInit();
  ASSERT_GE(kernel.descriptors.size(), 3u);
  // Index 2 is the gate, sent after the code and stack descriptors.
  EXPECT_EQ(kernel.descriptors[2].base, 0xBF0021A0u) << "start-up sends its platform's form";
}

TEST_F(WnInitTest, CoprocessorAndPagingSettings) {
  kernel.info.have_fpu = 1;
  // The mask and the coprocessor together lead to the kernel function request in the trace build.
  // In the release build the same settings must cause neither a request nor a log line, although
  // the paging patch is still asked for.
  emImageParams.trace_mask = 0x1000;
  emImageParams.flags = EM_FLAG_NO_WINPAGING;
  wnInit();
  EXPECT_EQ(HaveFPU, 1);
  if (kTraceBuild) {
    EXPECT_EQ(script::host().kernel_functions, std::vector<uint32_t>{7}) << "every coprocessor instruction traps";
    EXPECT_TRUE(logged("emTraceFpInit: Tracing all FP instuctions\n"));
    EXPECT_TRUE(logged("wnInit: Setting Windows Paging OFF\n"));
  } else {
    EXPECT_TRUE(script::host().kernel_functions.empty());
    EXPECT_EQ(log_text(), "");
  }
}

TEST_F(WnInitTest, ALogPathFillingItsFieldIsTakenCutAtTheField) {
  std::string path = dir() + "/";
  // Fills the name up to the exact size of the field: with 30 characters so far, 94 more make 124.
  path += std::string(sizeof emImageParams.log_path - path.size(), 'p');
  ASSERT_EQ(path.size(), sizeof emImageParams.log_path);
  std::memcpy(emImageParams.log_path, path.data(), sizeof emImageParams.log_path);  // no NUL
  wnInit();
  EXPECT_TRUE(emLogIsOpen());
  EXPECT_EQ(access(path.c_str(), F_OK), 0) << "the log at the 124-character path";
}

}  // namespace
