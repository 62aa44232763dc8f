/*
 * Puts the disk server on a stage that a test controls: the device operations, clock, alarm and
 * log are swapped for its own through global pointers. Each fake operation adds an entry to
 * recorded and takes its answer from there, so a test sets answers beforehand and reads the calls
 * afterwards. SetUp installs all this before it resets the units, and TearDown resets them before
 * it restores the host's table.
 */
#include "disk_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/mon_state.h"
#include "core/snooze.h"
#include "devices/attach.h"
#include "io/vdesc_table.h"
#include "vxllog.h"

RecordingOps recorded;
time_t disk_test_now = 1000;
unsigned disk_test_alarm = 0;

namespace {

// Without p the entry gets zeroed parameters, so only set_params leaves real ones.
void note(const char *name, const FloppyParams *p = nullptr, int arg = 0) {
  recorded.calls.push_back({name, p ? *p : FloppyParams{}, arg});
}

// The answer is filled in even when get_result reports failure.
int get_params(int, FloppyParams *p) {
  note("get_params");
  *p = recorded.get_answer;
  return recorded.get_result;
}
int set_params(int, const FloppyParams *p) {
  note("set_params", p);
  return 0;
}
int poll_track(int, int *track) {
  note("poll_track");
  *track = recorded.poll_track;
  return 0;
}
int set_msg_threshold(int, int threshold) {
  note("set_msg_threshold", nullptr, threshold);
  return 0;
}
int format_begin(int) {
  note("format_begin");
  return 0;
}
// Only the head is kept; the other number is dropped.
int format_track(int, uint32_t head, uint32_t) {
  note("format_track", nullptr, int(head));
  return 0;
}
int format_end(int) {
  note("format_end");
  return 0;
}
int lock_door(int, int lock) {
  note("lock_door", nullptr, lock);
  return 0;
}
// Uses up one queued answer per call, so a queued change is reported once.
int media_changed(int) {
  note("media_changed");
  if (recorded.media_changes.empty()) return 0;
  int answer = recorded.media_changes.front();
  recorded.media_changes.pop_front();
  return answer;
}
int eject(int) {
  note("eject");
  return 0;
}
int sync_data(int) {
  note("sync");
  return 0;
}

// Filled by position: several entries share a signature, so a swapped pair would still compile.
const DiskDeviceOps recording_ops = {get_params,   set_params,   poll_track, set_msg_threshold,
                                     format_begin, format_track, format_end, lock_door,
                                     media_changed, eject,        sync_data};

time_t test_clock() { return disk_test_now; }
// No signal follows; a test raises the alarm by hand.
unsigned test_alarm(unsigned seconds) {
  disk_test_alarm = seconds;
  return 0;
}

}  // namespace

std::vector<std::string> RecordingOps::names() const {
  std::vector<std::string> out;
  for (const RecordedOp &c : calls) out.push_back(c.name);
  return out;
}

int RecordingOps::count(const std::string &name) const {
  int n = 0;
  for (const RecordedOp &c : calls) n += c.name == name;
  return n;
}

void DiskTest::SetUp() {
  MonTest::SetUp();
  recorded = RecordingOps();
  disk_ops = &recording_ops;
  disk_test_now = 1000;
  disk_test_alarm = 0;
  snooze_clock = test_clock;
  snooze_alarm = test_alarm;
  // Slots are global and would carry an earlier test's schedule over.
  for (SnoozeSlot &s : snooze_table) s = SnoozeSlot{};
  log = tmpfile();
  ASSERT_NE(log, nullptr);
  log_seen = 0;
  logFile = log;
  dbgEnable = MON_LOG_DISK;
  char tmpl[] = "/tmp/disktest.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  desc_used = 0;
  dosfs_cmosflop = 0x44;
  dosfs_reset_units();
  dosfs_settings = DosfsSettings();
}

void DiskTest::TearDown() {
  dosfs_reset_units();
  remove_boot_dev();
  disk_ops = &host_disk_ops;
  // Detached before fclose, so nothing can log to a closed stream.
  logFile = nullptr;
  dbgEnable = 0;
  if (log) fclose(log);
  log = nullptr;
  if (system(("rm -rf '" + dir + "'").c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
  MonTest::TearDown();
}

std::string DiskTest::take_log() {
  std::string all = read_stream(log);
  std::string fresh = all.substr(log_seen);
  log_seen = all.size();
  // Reading moved the shared file position; new lines must go to the end.
  fseek(log, 0, SEEK_END);
  return fresh;
}

void DiskTest::sh(const std::string &command) {
  // The parentheses make the redirection cover each part of a command joined with &&.
  std::string quiet = "(" + command + ") >/dev/null 2>&1";
  ASSERT_EQ(system(quiet.c_str()), 0) << command;
}

void DiskTest::init_with(const std::string &words) {
  snprintf(svr_attach, sizeof svr_attach, "%s", words.c_str());
  dosfs_init();
}
