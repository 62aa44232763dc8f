// Harness: a client of the redirector protocol in front of the file server and
// the stand-in monitor. Each input line is one request, written as fields
//   xmit= req= seq= fdsc= b_cnt= t_cnt= mode= date= time= pid= inode=
//   f_size= offset= pattern= attr= drv= vers=   (numbers, or names for req and xmit)
//   text=...   the rest of the line, with \\ \0 \n \r and \xHH escapes
// and each reply is printed as one line of its fields and its text in hex.
// Lines that are empty or begin with '#' are skipped. Lines that begin with
// '!' drive the stand-in monitor and the name translation directly:
//   !drive N ROOT OPTIONS   drive N has the host root ROOT and the option bits
//   !use N                  drive N becomes current
//   !dosname PATH           prints "dosname<TAB>DOS name<TAB>PATH" (8.3 client)
// One harness process is one session: it sets up the record-lock tables, the
// print slots, the version cache and the descriptor table as the session
// monitor does, so that several harness processes are several sessions
// sharing the lock tables, and at the end of its input it ends as a session
// does. Logging follows DOS_LOG; the code-set tables come from KCSPATH.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/svcache.h"
#include "io/vdesc_table.h"
#include "monitor_standin.h"
#include "names/name_map.h"
#include "names/name_xlate.h"
#include "nls.h"
#include "qpx_client.h"
#include "request/monitor_services.h"
#include "request/print_slots.h"
#include "request/qpx_names.h"
#include "rlock/rlock.h"
#include "vxlenv.h"

namespace {

constexpr uint32_t HARNESS_GUEST_SIZE = 0x110000;

// A number, or the code whose name (by name_of) the word is.
bool parse_code(const std::string &word, const char *(*name_of)(unsigned), unsigned long *out) {
  char *end = nullptr;
  unsigned long n = strtoul(word.c_str(), &end, 0);
  if (!word.empty() && *end == '\0') {
    *out = n;
    return true;
  }
  if (name_of == nullptr) return false;
  for (unsigned code = 0; code < 256; code++) {
    if (word == name_of(code)) {
      *out = code;
      return true;
    }
  }
  return false;
}

std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == '0') out += '\0';
    else if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

bool set_field(client_request *r, const std::string &key, const std::string &value) {
  unsigned long v;
  if (key == "req") {
    if (!parse_code(value, req_name, &v)) return false;
    r->req = static_cast<uint8_t>(v);
    return true;
  }
  if (key == "xmit") {
    if (!parse_code(value, xmit_name, &v)) return false;
    r->xmit = static_cast<uint8_t>(v);
    return true;
  }
  if (!parse_code(value, nullptr, &v)) return false;
  struct field {
    const char *name;
    void (*set)(client_request *, unsigned long);
  };
  static const field fields[] = {
      {"seq", [](client_request *q, unsigned long n) { q->seq = static_cast<uint8_t>(n); }},
      {"fdsc", [](client_request *q, unsigned long n) { q->fdsc = static_cast<uint16_t>(n); }},
      {"b_cnt", [](client_request *q, unsigned long n) { q->b_cnt = static_cast<uint16_t>(n); }},
      {"t_cnt", [](client_request *q, unsigned long n) { q->t_cnt = static_cast<int>(n & 0xFFFF); }},
      {"mode", [](client_request *q, unsigned long n) { q->mode = static_cast<uint16_t>(n); }},
      {"date", [](client_request *q, unsigned long n) { q->date = static_cast<uint16_t>(n); }},
      {"time", [](client_request *q, unsigned long n) { q->time = static_cast<uint16_t>(n); }},
      {"pid", [](client_request *q, unsigned long n) { q->pid = static_cast<uint16_t>(n); }},
      {"inode", [](client_request *q, unsigned long n) { q->inode = static_cast<uint16_t>(n); }},
      {"f_size", [](client_request *q, unsigned long n) { q->f_size = static_cast<uint32_t>(n); }},
      {"offset", [](client_request *q, unsigned long n) { q->offset = static_cast<uint32_t>(n); }},
      {"pattern", [](client_request *q, unsigned long n) { q->pattern = static_cast<uint32_t>(n); }},
      {"attr", [](client_request *q, unsigned long n) { q->attr = static_cast<uint8_t>(n); }},
      {"drv", [](client_request *q, unsigned long n) { q->drvNum = static_cast<uint8_t>(n); }},
      {"vers", [](client_request *q, unsigned long n) { q->versNum = static_cast<uint16_t>(n); }},
  };
  for (const field &f : fields) {
    if (key == f.name) {
      f.set(r, v);
      return true;
    }
  }
  return false;
}

// Parses one request line; false with a message on a bad field.
bool parse_line(const std::string &line, client_request *r) {
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') at++;
    if (at == line.size()) break;
    if (line.compare(at, 5, "text=") == 0) {
      r->text = unescape(line.substr(at + 5));
      break;
    }
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    std::string token = line.substr(at, end - at);
    size_t eq = token.find('=');
    if (eq == std::string::npos || !set_field(r, token.substr(0, eq), token.substr(eq + 1))) {
      fprintf(stderr, "qpx_harness: bad field '%s'\n", token.c_str());
      return false;
    }
    at = end;
  }
  // Reads and writes get a data region, as a redirector would give them.
  if (qpx_is_read_write(r->req) && r->f_size == 0)
    client_set_data_region(r, CLIENT_DATA_ADDR, QPX_TEXT_MAX);
  return true;
}

// Runs one '!' line; false with a message when it is not understood.
bool run_directive(const std::string &line) {
  char word[16] = "";
  int used = 0;
  if (sscanf(line.c_str(), "!%15s %n", word, &used) < 1) return false;
  const char *rest = line.c_str() + used;
  std::string w = word;
  if (w == "drive") {
    int drive = 0, options = 0;
    char root[NAME_PATH_BUF];
    if (sscanf(rest, "%d %4095s %i", &drive, root, &options) != 3) return false;
    standin_set_drive(drive, root, options);
    return true;
  }
  if (w == "use") {
    drivenum_set(atoi(rest));
    return true;
  }
  if (w == "dosname") {
    char dos[NAME_PATH_BUF];
    int rc = cvt_fname_to_dos(FCVT_8_3, nullptr, rest, dos, 0);
    if (rc != 0) printf("dosname\t(failed %d)\t%s\n", rc, rest);
    else printf("dosname\t%s\t%s\n", dos, rest);
    return true;
  }
  return false;
}

void print_reply(const client_reply &rep) {
  if (!rep.delivered) {
    printf("no reply\n");
    return;
  }
  const qpx_packet &h = rep.hdr;
  printf("seq=%u req=%s res=%u(%s) xmit=%u fdsc=%u b_cnt=%u t_cnt=%u mode=%u date=%u time=%u "
         "inode=%u f_size=%lu offset=%lu attr=%u text=",
         h.seq, req_name(h.req), h.res, resp_name(h.res), h.xmitCode, h.fdsc, h.b_cnt, h.t_cnt,
         h.mode, h.date, h.time, h.inode, static_cast<unsigned long>(h.f_size),
         static_cast<unsigned long>(h.offset), h.attr);
  for (uint8_t b : rep.text) printf("%02x", b);
  printf("\n");
}

// The file server's start in a session: the record-lock tables with the
// switches of the session's settings, the print slots, the version cache and
// the descriptor table; false with a message when the tables cannot be had.
bool start_session() {
  static const struct {
    int option;
    const char *setting;  // "off" turns the switch off
  } switches[] = {
      {RLOPT_CREATE_LOCKDIR, "VEXAL_AUTOCREATE_LOCKDIR"},
      {RLOPT_FLAG2, "VEXAL_LMC_FCNTL"},
      {RLOPT_FLAG3, "VEXAL_LMC_USE_LOCKDIR"},
  };
  for (const auto &s : switches) {
    const char *value = getVexalEnv(s.setting);
    rlockOption o{s.option, value != nullptr && strcmp(value, "off") == 0 ? 0u : 1u};
    rlockSetOption(&o);
  }
  if (rlockAttach() != 0) {
    fprintf(stderr, "qpx_harness: no record-lock tables: %s\n", rlockEString(rlockErr));
    return false;
  }
  for (print_slot &slot : print_slots) slot = {-1, nullptr};
  init_svcache();
  vfInit();
  return true;
}

// The end of a session: its temporary and print files, then every descriptor
// with its opens and record locks in the shared tables.
void end_session() {
  unlink_exiting();
  close_all();
}

}  // namespace

int main() {
  if (!standin_start(HARNESS_GUEST_SIZE)) {
    fprintf(stderr, "qpx_harness: cannot set up guest memory\n");
    return 2;
  }
  setup_nls();
  nlstable_init();
  if (!start_session()) return 2;
  char buf[4096];
  int status = 0;
  while (fgets(buf, sizeof buf, stdin) != nullptr) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '!') {
      if (!run_directive(line)) {
        fprintf(stderr, "qpx_harness: bad directive '%s'\n", line.c_str());
        status = 1;
      }
      fflush(stdout);
      continue;
    }
    client_request r;
    if (!parse_line(line, &r)) {
      status = 1;
      continue;
    }
    print_reply(client_call(r));
    fflush(stdout);
  }
  end_session();
  standin_stop();
  return status;
}
