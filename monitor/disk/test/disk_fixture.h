// Fixture of the disk server's tests: fresh units and settings, the log
// captured, the alarm multiplexer's clock and alarm under the test's hand, and a
// recording table of floppy and CD-ROM operations in place of the host's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "disk/device_ops.h"
#include "disk/disk_unit.h"
#include "io/vdesc_table.h"
#include "mon_fixture.h"

// The floppy and CD-ROM operations a test saw, and what they answer.
struct RecordedOp {
  std::string name;
  FloppyParams params;  // get_params/set_params
  int arg;              // threshold, lock, head
};
struct RecordingOps {
  std::vector<RecordedOp> calls;
  int get_result = 0;
  FloppyParams get_answer{};
  int poll_track = 0;
  std::deque<int> media_changes;  // answers of media_changed, then 0
  std::vector<std::string> names() const;
  int count(const std::string &name) const;
};
extern RecordingOps recorded;

class DiskTest : public MonTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The log written since the last call.
  std::string take_log();
  // Runs a shell command; the test fails when it does not succeed.
  void sh(const std::string &command);
  // The unit of a drive letter.
  dosfs_dev *unit(char letter) { return &dosfs_devs[letter - 'A']; }
  // dosfs_init over these drive words.
  void init_with(const std::string &words);

  std::string dir;  // a fresh directory for the test's images
  FILE *log = nullptr;
  size_t log_seen = 0;
};

// The test clock of the alarm multiplexer, and the last alarm it asked for.
extern time_t disk_test_now;
extern unsigned disk_test_alarm;
