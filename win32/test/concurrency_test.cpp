// The spooler calls from several threads: jobs on different ports at once keep
// their own spool files, and enumeration meanwhile sees the whole list.
#include <string.h>

#include <atomic>
#include <set>
#include <thread>

#include "host_request.h"
#include "monitor_fixture.h"

namespace {

// Runs one thread per port, each taking its port through five jobs, and then checks the requests
// handed to the host. During the run the threads only count failures. After the joins, each
// request's text is split into file and port, and the file's content must name that same port.
TEST_F(MonitorTest, ConcurrentJobsKeepTheirOwnSpoolFiles) {
  const int kPorts = 4, kJobs = 5;  // 20 files: within the 26 names of one thread id
  for (int i = 0; i < kPorts; ++i) AddRegistryPort("P" + std::to_string(i), "port");
  layer_add_printer("Office", 0);
  Initialize();

  std::atomic<int> failures{0};
  auto run = [&](int index) {
    std::string name = "P" + std::to_string(index);
    for (int job = 0; job < kJobs; ++job) {
      HANDLE port = nullptr;
      if (!table_.pfnOpenPort(const_cast<char*>(name.c_str()), &port) ||
          !table_.pfnStartDocPort(port, const_cast<char*>("Office"), job, 1, nullptr)) {
        ++failures;
        // No job was started, so there is nothing to write or end.
        continue;
      }
      // Four level 1 entries take 4 bytes plus a 3-byte name each, 28 in all, so the buffer is
      // never the cause of a failure.
      BYTE ports[256];
      DWORD needed = 0, returned = 0;
      if (!table_.pfnEnumPorts(nullptr, 1, ports, sizeof ports, &needed, &returned) ||
          returned != kPorts)
        ++failures;
      std::string data = name + " job " + std::to_string(job);
      DWORD written = 0;
      if (!table_.pfnWritePort(port, reinterpret_cast<BYTE*>(data.data()),
                               static_cast<DWORD>(data.size()), &written))
        ++failures;
      table_.pfnEndDocPort(port);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kPorts; ++i) threads.emplace_back(run, i);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  std::set<std::string> files;
  std::vector<std::string> blocks = BlocksWithCode(QPX_FUN_SPOOL);
  ASSERT_EQ(blocks.size(), static_cast<size_t>(kPorts * kJobs));
  for (const std::string& block : blocks) {
    // Reading as a C string stops at the first NUL and drops the block's padding.
    std::string text(block.c_str() + sizeof(QpxRequestHeader));
    size_t colon = text.find(':');
    ASSERT_NE(colon, std::string::npos) << text;
    std::string file = text.substr(0, colon), port = text.substr(colon + 1);
    files.insert(file);
    // A match at position 0 means the file starts with the port's own text, such as "P2 job ".
    EXPECT_EQ(ReadHostFile("j:\\tmp\\" + file).rfind(port + " job ", 0), 0u)
        << file << " holds another port's job";
  }
  // The set drops duplicates, so equal sizes mean 20 different files.
  EXPECT_EQ(files.size(), blocks.size()) << "a spool file was handed over twice";
}

}  // namespace
