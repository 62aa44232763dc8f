// Fuzz target: the file server's dispatcher, on request packets of a guest's
// redirector, through the stand-in monitor, against a fixture drive in a
// private temporary tree. An input is up to eight requests, each:
//   kind (low six bits: the request code from the table below; 0x40: a data
//   region for reads and writes; 0x80: the drive number of the packet as it
//   stands, else the fixture drive), transfer code, the packet's fields
//   (PacketFields), a text length byte and that many text bytes.
// Before each input the tree is made afresh and its file opened, so that
// descriptors, searches and reads have something to act on; after it every
// descriptor is closed. Programs are never started: execve is refused to
// the whole process (UEXEC and the print commands fail as with a missing
// program).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_host.h"
#include "io/svcache.h"
#include "io/vdesc_table.h"
#include "monitor_standin.h"
#include "nls.h"
#include "qpx_client.h"
#include "request/print_slots.h"
#include "request/qpx_packet.h"
#include "request/qpx_server.h"
#include "request/site_features.h"
#include "rlock/rlock.h"
#include "vxllog.h"

namespace {

constexpr int FuzzDrive = 3;
constexpr unsigned MaxRequests = 8;
constexpr uint32_t GuestSize = 0x110000;

// Every request code with a handler, and a few without.
constexpr uint8_t request_codes[] = {
    REQ_EXIT,       REQ_QPX_CREATE,  REQ_QPX_DELETE,    REQ_OLD_OPEN,        REQ_NEW_CLOSE,
    REQ_READ_SEQ,   REQ_READ_RAN,    REQ_WRITE_SEQ,     REQ_WRITE_RAN,       REQ_CHDIR,
    REQ_MKDIR,      REQ_RMDIR,       REQ_CHMOD,         REQ_RENAME,          REQ_SEARCH,
    REQ_NEXT_SEARCH, REQ_TIME_DATE,  REQ_NEW_OPEN,      REQ_FS_STATUS,       REQ_SET_STATUS,
    REQ_FILE_SIZE,  REQ_L_SEEK,      REQ_NEXT_FIND,     REQ_GETWD,           REQ_DISCONNECT,
    REQ_OLD_CLOSE,  REQ_LOCK_MODE,   REQ_GET_INIT_DATA, REQ_DEVICE_INFO_C,   REQ_LOCK,
    REQ_GET_EXT_ERROR, REQ_CONSOLE_READ, REQ_UEXEC,     REQ_UWAIT,           REQ_UKILL,
    REQ_MAPNAME,    REQ_SET_SDEBUG,  REQ_IPC,           REQ_RENAME_NEW,      REQ_FIND_FIRST,
    REQ_GET_SITE_ATTR, REQ_DOS_NLS_INFO, REQ_ENV_VALUE, REQ_EXT_OPEN_CREATE, REQ_SPOOL,
    0,              24,              82,
};
constexpr size_t CodeCount = sizeof request_codes;
constexpr uint8_t KindDataRegion = 0x40, KindRawDrive = 0x80;

// The packet's fields in input order, little-endian.
struct PacketFields {
  uint8_t seq;
  uint16_t fdsc, b_cnt, mode, date, time, pid, inode;
  uint32_t f_size, offset, pattern;
  uint8_t attr, drv;
  uint16_t vers;
};

struct Reader {
  const uint8_t *at;
  size_t left;
  uint32_t take(unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; i++) {
      if (left == 0) break;
      v |= uint32_t(*at++) << (8 * i);
      left--;
    }
    return v;
  }
};

std::string root;

void write_file(const std::string &path, const char *text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The fixture drive: a file, a read-only file, a directory with a file, a
// long name and an empty directory.
void make_tree() {
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(root, ec)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(entry.path(), ec);
  }
  write_file(root + "/file.txt", "hello, file\r\nsecond line\r\n");
  write_file(root + "/ro.txt", "read only\r\n");
  chmod((root + "/ro.txt").c_str(), 0444);
  mkdir((root + "/dir").c_str(), 0755);
  write_file(root + "/dir/sub.dat", "0123456789abcdef");
  write_file(root + "/A Long File Name.text", "long\r\n");
  mkdir((root + "/empty").c_str(), 0755);
}

void start() {
  root = fuzz_temp_dir("fs-fuzz");
  if (!standin_start(GuestSize)) {
    perror("fs_dispatch_fuzz: set-up");
    abort();
  }
  setenv("KCSPATH", KCS_BUILD_DIR, 1);
  setup_nls();
  nlstable_init();
  if (rlockAttach() != 0) {
    fprintf(stderr, "fs_dispatch_fuzz: no record-lock tables: %s\n", rlockEString(rlockErr));
    abort();
  }
  for (print_slot &slot : print_slots) slot = {-1, nullptr};
  init_svcache();
  vfInit();
  bridge_ver_flags = QPX_FEAT_FAST_LSEEK;
  fuzz_refuse_exec();
}

client_request next_request(Reader &in) {
  client_request r;
  const uint8_t kind = static_cast<uint8_t>(in.take(1));
  r.req = request_codes[(kind & 0x3F) % CodeCount];
  r.xmit = static_cast<uint8_t>(in.take(1));
  PacketFields f{};
  f.seq = static_cast<uint8_t>(in.take(1));
  uint16_t *words[] = {&f.fdsc, &f.b_cnt, &f.mode, &f.date, &f.time, &f.pid, &f.inode};
  for (uint16_t *w : words) *w = static_cast<uint16_t>(in.take(2));
  f.f_size = in.take(4);
  f.offset = in.take(4);
  f.pattern = in.take(4);
  f.attr = static_cast<uint8_t>(in.take(1));
  f.drv = static_cast<uint8_t>(in.take(1));
  f.vers = static_cast<uint16_t>(in.take(2));
  const size_t text = in.take(1);
  const size_t n = text < in.left ? text : in.left;
  r.text.assign(reinterpret_cast<const char *>(in.at), n);
  in.at += n;
  in.left -= n;

  r.seq = f.seq;
  r.fdsc = f.fdsc;
  r.b_cnt = f.b_cnt;
  r.mode = f.mode;
  r.date = f.date;
  r.time = f.time;
  r.pid = f.pid;
  r.inode = f.inode;
  r.f_size = f.f_size;
  r.offset = f.offset;
  r.pattern = f.pattern;
  r.attr = f.attr;
  r.drvNum = kind & KindRawDrive ? f.drv : FuzzDrive;
  r.versNum = f.vers;
  if (kind & KindDataRegion) client_set_data_region(&r, CLIENT_DATA_ADDR, f.b_cnt);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    start();
    started = true;
  }
  make_tree();
  standin_set_drive(FuzzDrive, root.c_str(), STANDIN_DRIVE_MAP_STANDARD);
  qpx_last_error = 0;
  client_request open;
  open.req = REQ_OLD_OPEN;
  open.drvNum = FuzzDrive;
  open.mode = 2;  // read and write
  open.text = "\\FILE.TXT";
  client_call(open);

  Reader in{data, size};
  for (unsigned i = 0; i < MaxRequests && in.left > 0; i++) client_call(next_request(in));

  close_all();
  unlink_exiting();
  dbgEnable = 0;
  rlockOption off{RLOPT_TRACE, 0};
  rlockSetOption(&off);
  if (chdir("/") != 0) abort();
  return 0;
}
