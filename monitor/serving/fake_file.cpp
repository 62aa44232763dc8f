// Requests on the fake AUTOEXEC.BAT. Its descriptor is an entry of its own in
// the file server's table with no host descriptor behind it, so nothing done
// with it can reach one of the monitor's own descriptors.
#include "fake_file.h"

#include <cstring>
#include <ctime>

#include "config/drive_paths.h"
#include "core/mon_state.h"
#include "dossetup/autoexec.h"
#include "request/dos_datetime.h"
#include "request/monitor_services.h"

namespace {

constexpr uint16_t DEFAULT_DATE = 0x0A21;
constexpr uint8_t FAKE_ATTR = 0x21;  // read-only, archive
constexpr uint32_t FAKE_SEARCH_SIZE = 21;
constexpr int NO_HOST_DESC = -1;
constexpr int ACCESS_WRITE = 1;
constexpr int NOT_SHARED = -1;  // not registered in the shared tables
constexpr int FAKE_DOS_PID = 1;

// Null until fake_file_bind. The pointer is kept, not the table's contents, so the table must
// outlive its use here.
const FakeDescTable *desc_table;

void success(qpx_packet *reply) {
  reply->res = RESP_SUCCESS;
  reply->xmitCode = QPX_XMIT_NEW;
}

void stamp_now(qpx_packet *reply) {
  // Set first, so a clock that can't be read still leaves a defined date and time in the reply.
  reply->date = DEFAULT_DATE;
  reply->time = 0;
  time_t now = time(nullptr);
  struct tm t;
  if (now != static_cast<time_t>(-1) && localtime_r(&now, &t) != nullptr) {
    reply->date = TmToDosDate(&t);
    reply->time = TmToDosTime(&t);
  }
}

}  // namespace

void fake_file_bind(const FakeDescTable *table) { desc_table = table; }
// The text is built anew at each call, so the size given by fake_open matches what fake_read
// serves only while the generated AUTOEXEC line stays the same.
std::string fake_file_text() { return session_autoexec.empty() ? std::string() : dos_autoexec_line(); }

void fake_search(qpx_packet *reply) {
  static const char name[] = "AUTOEXEC.BAT";
  success(reply);
  reply->b_cnt = 0;
  reply->f_size = FAKE_SEARCH_SIZE;
  reply->offset = 0;
  reply->attr = FAKE_ATTR;
  memcpy(qpx_text(reply), name, sizeof name);
  // The count includes the closing NUL: 12 characters and 1, or 13.
  reply->t_cnt = sizeof name;
}

int fake_open(qpx_packet *reply) {
  // Failures are negative response codes, so an unbound table and a refusal by enter() share the
  // path below, which turns the sign back for the reply.
  int desc = -RESP_TOO_MANY_FILES;
  if (desc_table != nullptr) {
    // With no host file to ask, the entry gets a zeroed status.
    struct stat st{};
    desc = desc_table->enter(NO_HOST_DESC, "fake", ACCESS_WRITE, NOT_SHARED, &st, FAKE_DOS_PID,
                             FAKE_ADD_NOREG);
  }
  mon_log(MON_LOG_INITDATA, "fake_open(addr) ret %d\n", desc);
  if (desc < 0) {
    reply->res = static_cast<uint8_t>(-desc);
    reply->xmitCode = QPX_XMIT_NEW;
    return desc;
  }
  success(reply);
  reply->fdsc = static_cast<uint16_t>(desc);
  reply->f_size = static_cast<uint32_t>(fake_file_text().size());
  reply->attr = FAKE_ATTR;
  stamp_now(reply);
  reply->mode = 1;
  reply->inode = FAKE_FILE_INODE;
  return desc;
}

// No position is kept here; the offset is just echoed, and fake_read takes its own offset with
// each request.
void fake_lseek(int desc, long offset, qpx_packet *reply) {
  mon_log(MON_LOG_INITDATA, "fake_lseek(%d, %ld, addr)\n", desc, offset);
  success(reply);
  reply->fdsc = static_cast<uint16_t>(desc);
  reply->offset = static_cast<uint32_t>(offset);
}

void fake_read(int desc, int count, long offset, qpx_packet *reply) {
  mon_log(MON_LOG_INITDATA, "fake_read(%d, %d, %ld, addr)\n", desc, count, offset);
  const std::string text = fake_file_text();
  // A negative offset or one past the end becomes the end, so the read succeeds with 0 bytes. With
  // 30 bytes of text, offset 40 gives from = 30 and n = 0. The sign is tested before the cast,
  // which would turn a negative offset into a huge one.
  size_t from = offset < 0 || static_cast<unsigned long>(offset) > text.size() ? text.size()
                                                                              : static_cast<size_t>(offset);
  size_t n = text.size() - from;
  if (n > QPX_TEXT_MAX) n = QPX_TEXT_MAX;
  success(reply);
  reply->fdsc = static_cast<uint16_t>(desc);
  memcpy(qpx_text(reply), text.data() + from, n);
  reply->b_cnt = static_cast<uint16_t>(n);
  reply->t_cnt = static_cast<uint16_t>(n);
  reply->offset = static_cast<uint32_t>(n);
}

void fake_close(int desc, qpx_packet *reply) {
  mon_log(MON_LOG_INITDATA, "fake_close(%d,addr)\n", desc);
  // Frees the entry made by fake_open; the reply reports success with or without a bound table.
  if (desc_table != nullptr) desc_table->drop(desc);
  success(reply);
  reply->fdsc = static_cast<uint16_t>(desc);
}
