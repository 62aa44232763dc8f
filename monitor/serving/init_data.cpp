// The reply to the DOS side's GET_INIT_DATA: a record of the session's start
// drives, CONFIG.SYS line, environment, shell, command tail, site name and
// printer commands; and the other init-data modes.
#include "init_data.h"

#include <cstring>
#include <ctime>
#include <string>

#include "config/drive_paths.h"
#include "config/drive_table.h"
#include "core/mon_state.h"
#include "disk/disk_unit.h"
#include "dossetup/autoexec.h"
#include "dossetup/dos_cmdline.h"
#include "dossetup/dos_env.h"
#include "dossetup/setup_env.h"
#include "fake_file.h"
#include "names/name_map.h"
#include "nls.h"
#include "printmsg.h"
#include "request/dos_datetime.h"
#include "request/qpx_server.h"
#include "request/server_util.h"
#include "vexaladmin.h"
#include "vexalconfig.h"

namespace {

constexpr uint16_t DEFAULT_DATE = 0x0A21;
constexpr int START_DRIVES = 3;
constexpr uint8_t FIXED_DRIVE_INDEX = 4;  // drive 5, minus 1
constexpr char FIXED_DRIVE_LETTER = 'i';  // drive 9
constexpr size_t SITE_NAME_MAX = 15;
enum : uint16_t { INIT_RECORD = 0, INIT_DRIVES = 1, INIT_FIXED_DRIVE = 2 };

void success(qpx_packet *reply) {
  reply->res = RESP_SUCCESS;
  reply->xmitCode = QPX_XMIT_NEW;
}

// The record being built; its length never passes the reply's text area.
struct Record {
  uint8_t bytes[QPX_TEXT_MAX];
  // The header's space is set aside from the start, so offsets returned by add() count from the
  // start of the record and the first string lands at 50.
  uint32_t len = sizeof(InitDataHeader);
  bool overflow = false;
  // Appends n bytes and answers their offset.
  uint16_t add(const void *p, size_t n) {
    uint16_t at = static_cast<uint16_t>(len);
    // len never exceeds the buffer, so the subtraction can't wrap. What doesn't fit is cut and
    // overflow is set; get_init logs that and still sends the shortened record.
    if (n > sizeof bytes - len) {
      overflow = true;
      n = sizeof bytes - len;
    }
    memcpy(bytes + len, p, n);
    len += static_cast<uint32_t>(n);
    return at;
  }
  // The string's own NUL is included, then extra_nuls more, at most 2 because that is the size of
  // zero. "\DOS" with one extra takes 6 bytes.
  uint16_t add_string(const std::string &s, int extra_nuls) {
    uint16_t at = add(s.c_str(), s.size() + 1);
    static const char zero[2] = {};
    add(zero, static_cast<size_t>(extra_nuls));
    return at;
  }
};

// DOS form of the start directory of drive n, or empty.
std::string start_dir(int n) {
  // Drive number 0 means that there is no such start drive.
  if (n == 0) return {};
  const char *cwd = get_drive_cwd(n);
  if (cwd[0] == '\0') return {};
  char path[DRIVE_CWD_SIZE + 1];
  snprintf(path, sizeof path, "%s", cwd);
  // The name mapping works on the current drive, so this switches it. get_init saves the drive
  // before its calls and puts it back afterwards.
  drivenum_set(n);
  if (md_mapfilename(FCVT_8_3, nullptr, path, sizeof path) != 0) return {};
  slash_to_backslash(path);
  return path;
}

// The DOS path of the session CONFIG.SYS that the CONFIG line names.
std::string device_list() {
  const std::string &line = dos_config_line_bytes;
  size_t comma = line.find(',');
  if (line.size() < 2 || comma == std::string::npos) return {};
  size_t cr = line.find('\r', comma);
  // Takes what lies between the comma and the carriage return, or the end of the line if there is
  // none: ",D:\CFG.SYS" and a return give "D:\CFG.SYS".
  return line.substr(comma + 1, (cr == std::string::npos ? line.size() : cr) - comma - 1);
}

// The CONFIG line: count byte, comma and count characters, then a NUL.
std::string config_line() {
  const std::string &line = dos_config_line_bytes;
  if (line.empty()) return std::string(1, '\0');
  // The count is read as unsigned, so values over 127 don't turn negative. A count of 10 gives 12
  // bytes; a shorter line is filled up with NULs and a longer one is cut.
  size_t n = static_cast<uint8_t>(line[0]) + 2u;
  std::string s = line.substr(0, n);
  s.resize(n, '\0');
  return s;
}

// Turns a number from 1 into an index from 0: drive 3 becomes 2. Drive 0, meaning none, wraps to
// 0xFF.
uint8_t drive_index(int n) { return static_cast<uint8_t>(n - 1); }

}  // namespace

// The values are narrowed to 16 bits, the width of the header's fields. get_init copies them, so
// they have to be set before the DOS side asks for its record.
void set_lpt_timeouts(int t1, int t2, int t3) {
  lpt_timeouts[0] = static_cast<uint16_t>(t1);
  lpt_timeouts[1] = static_cast<uint16_t>(t2);
  lpt_timeouts[2] = static_cast<uint16_t>(t3);
}

int max_inside_drives() { return START_DRIVES; }

std::string lpt_command(int n) {
  const VexalConfig *c = sess.config;
  // Any n other than 1 or 2 selects the LPT3 token. A missing configuration leaves the token null,
  // which gives an empty command.
  const char *token = c == nullptr ? nullptr : n == 1 ? c->lpt1 : n == 2 ? c->lpt2 : c->lpt3;
  if (token == nullptr || token[0] == '\0') return {};
  devInfo *info = VexalAdminGetTokenInfo(ADM_CLASS_PRINTER, token);
  if (info == nullptr) return {};
  std::string cmd;
  // The command is copied into cmd, because the string belongs to info and goes away when that is
  // freed below.
  if (info->attachtype == ADM_ATTACH_SPOOLER && info->u.spooler.printercommand != nullptr)
    cmd = info->u.spooler.printercommand;
  VexalAdminFreeDevInfo(info);
  // A command of more than 80 characters is reported as fatal, not cut to fit.
  if (cmd.size() > LPT_COMMAND_MAX) printmsg("BAD_PRINTER_CMD", PM_FATAL, stderr, "%s", token);
  return cmd;
}

void get_init(const qpx_packet *request, qpx_packet *reply) {
  mon_log(MON_LOG_INITDATA, "\nget_init: pck=%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(request)));
  if (request->mode != INIT_RECORD) {
    other_init_data(request, reply);
    return;
  }
  // The DOS side has started: the boot disk is no longer needed.
  remove_boot_dev();
  success(reply);
  reply->date = DEFAULT_DATE;
  reply->time = 0;
  time_t now = time(nullptr);
  // The time sent is two seconds ahead of the host's, which is one step of a DOS time.
  time_t soon = now + 2;
  struct tm t;
  if (now != static_cast<time_t>(-1) && localtime_r(&soon, &t) != nullptr) {
    reply->date = TmToDosDate(&t);
    reply->time = TmToDosTime(&t);
  }
  reply->mode = sess.no_display ? 0xFFFF : 0;
  mon_log(MON_LOG_INITDATA, "mode=%d\n", reply->mode);
  if (run_autoexec) {
    fake_file_mode = 2;
    mon_log(MON_LOG_INITDATA, "ae_batfile=%s fakefile=%s\n", session_autoexec.c_str(), fake_file_text().c_str());
  }

  // Zeroed, so the fields not assigned below, such as zero1 to zero3, go out as 0.
  InitDataHeader h{};
  Record r;
  int drives[START_DRIVES];
  std::string dirs[START_DRIVES];
  // start_dir changes the current drive for each start drive, so it is saved here and restored
  // after the loop.
  int was_current = get_cur_drive();
  for (int k = 0; k < START_DRIVES; k++) {
    drives[k] = get_nth_qpxdrive_num(k + 1);
    dirs[k] = start_dir(drives[k]);
  }
  drivenum_set(was_current);
  h.str1 = r.add_string(dirs[0], 1);
  h.str2 = r.add_string(dirs[1], 1);
  h.str3 = r.add_string(dirs[2], 1);
  std::string ldev = device_list(), cnfg = config_line();
  mon_log(MON_LOG_INITDATA, "ldevl %d=%s\n", int(ldev.size()), ldev.c_str());
  mon_log(MON_LOG_INITDATA, "cnfgl %d=%s\n", int(cnfg.size()), cnfg.c_str() + (cnfg.empty() ? 0 : 1));
  h.str4 = r.add_string(ldev, 1);
  // Added by length, since this line can hold NULs that would end a C string early. The
  // environment and the command tail below are added by length too.
  h.str5 = r.add(cnfg.data(), cnfg.size());
  h.str6 = r.add(dos_env, static_cast<size_t>(dos_env_len));
  h.str7 = r.add_string(dos_shell_path, 0);
  h.str8 = r.add(dos_cmdtail, static_cast<size_t>(dos_cmdtail_len));
  // The command tail was added by its length alone, so this supplies its closing NUL.
  r.add("", 1);
  // At most 15 characters and a NUL, 16 bytes in all.
  h.str9 = r.add_string(std::string(get_site_name()).substr(0, SITE_NAME_MAX), 0);
  for (int n = 0; n < 3; n++) {
    std::string cmd = lpt_command(n + 1);
    mon_log(MON_LOG_INITDATA, "cmd%d = %s\n", n + 1, cmd.c_str());
    h.lpt_cmd[n] = r.add_string(cmd, 0);
    mon_log(MON_LOG_INITDATA, "qpx_cmd%d = %d\n", n + 1, h.lpt_cmd[n]);
  }
  h.pers_drive = drive_index(drives_loc.pers_num);
  h.sdos_drive = drive_index(drives_loc.sdos_num);
  h.fixed_drive = FIXED_DRIVE_INDEX;
  h.no_command = static_cast<uint8_t>(sess.no_command);
  h.no_display = static_cast<uint8_t>(sess.no_display);
  h.initial_drive = drive_index(get_initial_drive());
  // The header holds these three in the order 2, 3, 1, so they are assigned by name and must not
  // be filled as an array.
  h.start_drive1 = drive_index(drives[0]);
  h.start_drive2 = drive_index(drives[1]);
  h.start_drive3 = drive_index(drives[2]);
  for (int n = 0; n < 3; n++) h.lpt_timeout[n] = lpt_timeouts[n];
  h.country = static_cast<uint16_t>(country);
  h.codepage = static_cast<uint16_t>(Codepage);
  h.length = static_cast<uint16_t>(r.len);
  if (r.overflow) mon_log(MON_LOG_GENERAL, "get_init: record cut at %u bytes\n", r.len);
  // The header goes in last, over the 50 bytes set aside for it, because its offsets and length
  // are known only once the strings have been added.
  memcpy(r.bytes, &h, sizeof h);
  memcpy(qpx_text(reply), r.bytes, r.len);
  reply->b_cnt = reply->t_cnt = static_cast<uint16_t>(r.len);
}

void other_init_data(const qpx_packet *request, qpx_packet *reply) {
  mon_log(MON_LOG_INITDATA, "other_init_data %d\n", request->mode);
  success(reply);
  uint16_t n = 0;
  char *text = reinterpret_cast<char *>(qpx_text(reply));
  switch (request->mode) {
    case INIT_DRIVES: {
      // The caller's count is limited to the reply's text area, since the letters are written
      // straight into it.
      int max = request->b_cnt < QPX_TEXT_MAX ? request->b_cnt : int(QPX_TEXT_MAX);
      mon_log(MON_LOG_INITDATA, "max drives = %d\n", max);
      n = static_cast<uint16_t>(list_session_drive_letters(text, max));
      mon_log(MON_LOG_INITDATA, "drives = %d\n", n);
      break;
    }
    case INIT_FIXED_DRIVE:
      text[0] = FIXED_DRIVE_LETTER;
      n = 1;
      break;
    // An unknown mode still gets a success reply, with a length of 0.
    default:
      mon_log(MON_LOG_INITDATA, "unknown init_data request\n");
  }
  reply->b_cnt = reply->t_cnt = n;
}
