// Benchmark: bytes per second writing and reading a 64 MiB file through the
// file server in the largest packets a request can carry (65535 bytes), and
// `cat` of the same file in the same run. Usage: fsio_bench [directory].
// The record-lock tables get keys of their own and are removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "io/vdesc_table.h"
#include "kcs.h"
#include "monitor_standin.h"
#include "nls.h"
#include "qpx_client.h"
#include "rlock/rlock.h"

namespace {

constexpr uint32_t GUEST_SIZE = 0x110000;
constexpr uint32_t FILE_SIZE = 64u << 20;
constexpr uint16_t PACKET = 0xFFFF;
constexpr int DRIVE = 3;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void report(const char *what, double bytes, double secs) {
  // Rates are in units of 1e6 bytes, not MiB: 67108864 bytes in 0.1 s print as 671.1 MB/s.
  printf("%-34s %10.1f MB/s  (%.3f s)\n", what, bytes / secs / 1e6, secs);
}

client_request data_request(uint8_t req, uint16_t fd, uint16_t count) {
  client_request r;
  r.req = req;
  r.fdsc = fd;
  r.b_cnt = count;
  // With no offset given, a request continues at the descriptor's current position, so the loops
  // in main go through the file without seeking.
  r.offset = QPX_NO_OFFSET;
  r.drvNum = DRIVE;
  client_set_data_region(&r, CLIENT_DATA_ADDR, count);
  return r;
}

// Returns true for a failure. An undelivered reply counts as one too, whatever result byte it
// holds.
bool failed(const client_reply &r, const char *what) {
  if (r.delivered && r.hdr.res == RESP_SUCCESS) return false;
  fprintf(stderr, "fsio_bench: %s failed (res %u)\n", what, r.hdr.res);
  return true;
}

double timed_shell(const std::string &command) {
  auto start = clock_type::now();
  // A failing command is only reported; its time is still returned and printed. The time includes
  // starting the shell.
  if (system(command.c_str()) != 0) fprintf(stderr, "fsio_bench: %s failed\n", command.c_str());
  return seconds_since(start);
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  std::string root = dir + "/fsio_bench." + std::to_string(getpid());
  if (!standin_start(GUEST_SIZE) || system(("mkdir -p " + root).c_str()) != 0) return 2;
  unix_table = kcs_get_table("8859", KCS_BUILD_DIR);
  dos_table = kcs_get_table("pc437", KCS_BUILD_DIR);
  win_table = kcs_get_table("pc1252", KCS_BUILD_DIR);
  // The low 16 bits of the process id serve as the key, which keeps this run's tables apart from
  // those of another server on the host.
  rlockOption keys{RLOPT_KEYS, static_cast<uintptr_t>(getpid()) & 0xFFFF};
  if (rlockSetOption(&keys) != 0 || rlockAttach() != 0) {
    fprintf(stderr, "fsio_bench: record-lock tables: %s\n", rlockEString(rlockErr));
    return 2;
  }
  vfInit();
  standin_set_drive(DRIVE, root.c_str(), STANDIN_DRIVE_MAP_STANDARD);
  drivenum_set(DRIVE);

  int status = 1;
  client_request create;
  create.req = REQ_QPX_CREATE;
  create.drvNum = DRIVE;
  create.text = "\\BENCH.DAT";
  client_reply c = client_call(create);
  if (!failed(c, "create")) {
    uint16_t fd = c.hdr.fdsc;
    // The guest buffer is filled once, before the clock starts. Each write request points at this
    // same region, so filling it costs no measured time.
    memset(standin_guest() + CLIENT_DATA_ADDR, 'x', PACKET);
    auto start = clock_type::now();
    uint32_t done = 0;
    while (done < FILE_SIZE) {
      // FILE_SIZE is no multiple of PACKET: 1024 full packets carry 67107840 bytes, and a last one
      // carries the remaining 1024.
      uint16_t n = static_cast<uint16_t>(FILE_SIZE - done < PACKET ? FILE_SIZE - done : PACKET);
      if (failed(client_call(data_request(REQ_WRITE_SEQ, fd, n)), "write")) break;
      done += n;
    }
    client_request close_req;
    close_req.req = REQ_NEW_CLOSE;
    close_req.fdsc = fd;
    close_req.drvNum = DRIVE;
    // The close lies inside the measured span, so work the server puts off until then counts as
    // write time.
    client_call(close_req);
    double write_secs = seconds_since(start);

    client_request open_req;
    open_req.req = REQ_NEW_OPEN;
    open_req.drvNum = DRIVE;
    open_req.text = "\\BENCH.DAT";
    client_reply o = client_call(open_req);
    // After a short write, the first test already fails, so no figures are printed and status
    // stays 1.
    if (done == FILE_SIZE && !failed(o, "open")) {
      start = clock_type::now();
      uint32_t read = 0;
      for (;;) {
        client_reply r = client_call(data_request(REQ_READ_SEQ, o.hdr.fdsc, PACKET));
        // End of file is a successful reply with a count of zero, so a complete run needs one
        // request more than the data takes.
        if (failed(r, "read") || r.hdr.b_cnt == 0) break;
        read += r.hdr.b_cnt;
      }
      double read_secs = seconds_since(start);
      close_req.fdsc = o.hdr.fdsc;
      client_call(close_req);
      // The guest's BENCH.DAT has a lower-case name on the host.
      std::string file = root + "/bench.dat";
      double cat_read = timed_shell("cat '" + file + "' > /dev/null");
      double cat_copy = timed_shell("cat '" + file + "' > '" + file + ".copy'");
      printf("64 MiB file in %s, packets of %u bytes\n", root.c_str(), PACKET);
      report("file server write", FILE_SIZE, write_secs);
      report("file server read", read, read_secs);
      report("cat file > /dev/null", FILE_SIZE, cat_read);
      report("cat file > copy", FILE_SIZE, cat_copy);
      // The exit status is 0 only if the read returned the full 64 MiB; setup failures leave
      // earlier with 2.
      status = read == FILE_SIZE ? 0 : 1;
    }
  }
  // This cleanup also runs after a failed create or open. Descriptors are closed while the
  // record-lock tables still exist.
  close_all();
  rlockRemove();
  standin_stop();
  if (system(("rm -rf '" + root + "'").c_str()) != 0) status = 1;
  return status;
}
