/*
 * Turns the two sides of one attachment into a text record and appends it to an attach buffer.
 * add_device, add_lpt and build_drive look a token up, apply its access and failure rules and hand
 * both sides plus flags to saveit, while build_cdrom goes there without a lookup. saveit chooses
 * its checks by the form of the first side, leaves drive letters to parse_svrattach and writes
 * through append_record. token_attach_spec only expands a token to text and touches no buffer. A
 * pair of floppy letters leaves no record and sets sess.floppy_swap instead.
 */
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "attach.h"
#include "core/mon_state.h"
#include "printmsg.h"
#include "vexaladmin.h"
#include "vexalconfig.h"
#include "vxlenv.h"
#include "vxllog.h"

namespace {
// Longest text of one side of a direct specification. It is checked after every appended field
// against the whole side so far, not against the field alone.
constexpr size_t SPEC_LIMIT = 256;

// Exactly a letter and a colon: "e:" fits, "e:/x" and the rewritten form "+E" do not.
bool is_letter_side(const std::string &s) {
  return s.size() == 2 && s[1] == ':' && isalpha(static_cast<unsigned char>(s[0]));
}

// The exit after printmsg keeps the noreturn promise whatever printmsg does, so callers may go on
// as if the checked value were good.
[[noreturn]] void fatal2(const char *id, const std::string &a, const std::string &b) {
  printmsg(id, PM_FATAL, stderr, "%s%s", a.c_str(), b.c_str());
  exit(PM_EXIT_FATAL);
}

// The buffer must already hold a terminated string. The terminator counts: with 1000 characters in
// a 1024-byte buffer, 23 more fit and 24 do not. The copy relies on the fatal printmsg not
// returning, or it would run past the end.
void append_bounded(AttachBuf buf, const std::string &text) {
  size_t len = strlen(buf.text);
  if (len + text.size() + 1 > buf.size) printmsg("AOPT_TOOMANY", PM_FATAL, stderr, nullptr);
  memcpy(buf.text + len, text.c_str(), text.size() + 1);
}

// Builds " name=value,flags,TOKEN1=token". Flags bring their own leading comma, so a record with
// flags shows two: "/dev/hda3" with ",r,g" gives "=/dev/hda3,,r,g,TOKEN1=". Without flags there is
// just the comma before TOKEN1.
void append_record(AttachBuf buf, const std::string &name, const std::string &value, const std::string &flags,
                   const std::string &token) {
  std::string v = value;
  // A leading H stands for the home directory: "H/dosdir" with home "/home/u" becomes
  // "/home/u/dosdir". One slash is dropped when home ends in one, so home "/" gives "/dosdir" and
  // not "//dosdir".
  if (!v.empty() && v[0] == 'H') {
    std::string home = get_env_HOME();
    std::string rest = v.substr(1);
    if (!home.empty() && home.back() == '/' && !rest.empty() && rest[0] == '/') rest.erase(0, 1);
    v = home + rest;
  }
  std::string record = " " + name + "=" + v;
  if (!flags.empty()) record += "," + flags;
  record += ",TOKEN1=" + token;
  append_bounded(buf, record);
}

// Every range must cover whole 4 KB pages: d0000-d3fff passes, d0000-d3ffe does not. The first
// negative entry ends the table.
bool check_memmap(const long (*table)[2], bool virtual_side, const std::string &name) {
  for (int i = 0; i < 48 && table[i][0] >= 0; ++i) {
    long low = table[i][0], high = table[i][1];
    bool bad = (low & 0xfff) != 0 || (high & 0xfff) != 0xfff;
    if (bad) debug_printf("Invalid memmap range. %lx-%lx\n", low, high);
    // The virtual side must also stay below f0000, so the page-aligned f0000-fffff is refused
    // there but passes on the real side.
    if (!bad && virtual_side && (low > 0xeffff || high > 0xf0000)) {
      debug_printf("Invalid virtside memmap. %lx-%lx\n", low, high);
      bad = true;
    }
    if (!bad) continue;
    // A name starting with a dot is a specification typed in full, so the message gives just the
    // range; otherwise it names the token too.
    if (!name.empty() && name[0] == '.')
      printmsg("INVALID_MEMMAP", PM_FATAL, stderr, "%x%x", unsigned(low), unsigned(high));
    else
      printmsg("INVALID_TMM", PM_FATAL, stderr, "%s%x%x", name.c_str(), unsigned(low), unsigned(high));
  }
  return true;
}

const char *failure_flag(int action) {
  switch (action) {
    case ADM_FAILURE_ABORT: return ",a";
    case ADM_FAILURE_WARN: return ",w";
    case ADM_FAILURE_IGNORE: return ",g";
  }
  return "";
}

const char *type_flag(int devclass) {
  // Indexed by device class, so the order must follow the class numbers. token_class_name keeps
  // its names in the same order.
  static const char *const kTypes[] = {",type=LPT", ",type=COM1", ",type=COM2", ",type=CUSTOM",
                                       ",type=DRIVE", ",type=MOUSE", ",type=EMS"};
  return devclass >= 0 && devclass < 7 ? kTypes[devclass] : ",type=unknown";
}

// The dot is written even for an empty list, because parse_direct_side tells the fields apart by
// counting dots. A range of one address is written once: 300 to 300 gives ".300".
void append_hex_ranges(std::string &text, const devRange *ranges, int count) {
  text += '.';
  for (int i = 0; i < count; ++i) {
    char buf[32];
    if (ranges[i].start == ranges[i].end)
      snprintf(buf, sizeof buf, "%s%x", i ? "," : "", ranges[i].start);
    else
      snprintf(buf, sizeof buf, "%s%x-%x", i ? "," : "", ranges[i].start, ranges[i].end);
    text += buf;
  }
  if (text.size() > SPEC_LIMIT) printmsg("AOPT_TOOMANY", PM_FATAL, stderr, nullptr);
}

void append_dec_list(std::string &text, const int32_t *list, int count) {
  text += '.';
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(list[i]);
  if (text.size() > SPEC_LIMIT) printmsg("AOPT_TOOMANY", PM_FATAL, stderr, nullptr);
}

// The virtual and real direct specifications of a direct-attach token.
void direct_specs(const devDirect &d, std::string &virt, std::string &real) {
  // The fields go in the order ports, irq, memory, dma that parse_direct_side expects. Ports
  // 220-22f, irq 5, memory d0000-d3fff and dma 1 give ".220-22f.5.d0000-d3fff.1".
  append_hex_ranges(virt, d.ioports, d.iocount);
  append_dec_list(virt, d.irq, d.irqcount);
  append_hex_ranges(virt, d.memmapped, d.memcount);
  append_dec_list(virt, d.dma, d.dmacount);
  // Each real field falls back to the virtual one on its own when no physical values are given, so
  // a token may move just its ports and keep its irq.
  append_hex_ranges(real, d.physiocount ? d.physioports : d.ioports, d.physiocount ? d.physiocount : d.iocount);
  append_dec_list(real, d.physirqcount ? d.physirq : d.irq, d.physirqcount ? d.physirqcount : d.irqcount);
  append_hex_ranges(real, d.physmemcount ? d.physmem : d.memmapped, d.physmemcount ? d.physmemcount : d.memcount);
  append_dec_list(real, d.physdmacount ? d.physdma : d.dma, d.physdmacount ? d.physdmacount : d.dmacount);
}

// Failure, virtual-device option and type flags of a virtual-device token.
std::string vpippi_flags(const devInfo *info) {
  std::string flags = failure_flag(info->failureaction);
  int options = info->u.vpippi.options;
  if (options & ADM_VPIPPI_CLOSEPPI) flags += ",c";
  if (options & ADM_VPIPPI_AUTOMOUSE) flags += ",m";
  if (options & ADM_VPIPPI_PPISTREAMS) flags += ",rs";
  return flags + type_flag(info->devclass);
}

// Goes by the real user id, so running with a superuser effective id does not open these tokens.
bool root_only(const devInfo *info) { return info->useraccess == ADM_ACCESS_ROOT && mon.real_uid != 0; }

std::string token_desc(int devclass, const char *name) {
  // The description comes as a heap string that must be freed here, after the copy. Null becomes
  // an empty text.
  char *d = VexalAdminGetTokenDesc(devclass, name);
  std::string s = d ? d : "";
  free(d);
  return s;
}

// Reports a superuser-only token by its failure action; answers whether to skip.
void report_root_only(const char *id, const devInfo *info, const char *name, int devclass, bool with_class) {
  // Ignore is silent, abort ends the run, and other actions print the message and return; the
  // callers then attach nothing. with_class must suit the message id, since it decides whether two
  // or three strings are passed.
  if (info->failureaction == ADM_FAILURE_IGNORE) return;
  int flags = info->failureaction == ADM_FAILURE_ABORT ? PM_FATAL : 0;
  std::string desc = token_desc(devclass, name);
  if (with_class)
    printmsg(id, flags, stderr, "%s%s%s", name, token_class_name(devclass), desc.c_str());
  else
    printmsg(id, flags, stderr, "%s%s", name, desc.c_str());
}

void add_direct(AttachBuf buf, const devInfo *info, const char *name) {
  std::string virt, real;
  direct_specs(info->u.direct, virt, real);
  std::string flags = std::string(failure_flag(info->failureaction)) + type_flag(info->devclass);
  saveit(virt, real, flags, buf, name, name);
}

bool vtoc_reboot_pending() {
  // The marker file is looked up once, on the first call, and the answer kept for the life of the
  // process; a file that appears later goes unnoticed.
  static int state = -1;
  if (state < 0) {
    struct stat st;
    state = stat((mon.varvexal + "/vtoc_reboot").c_str(), &st) == 0;
  }
  return state == 1;
}
}  // namespace

const char *token_class_name(int devclass) {
  static const char *const kNames[] = {"Printer", "COM1", "COM2", "Custom", "Drive", "Mouse", "EMS"};
  return devclass >= 0 && devclass < 7 ? kNames[devclass] : "?";
}

namespace {
// The comma-separated items of a list field; none for an empty field.
std::vector<std::string> list_items(const std::string &text) {
  // Empty items are kept, so "1," gives "1" and "". The parsers rely on this to refuse stray
  // commas.
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t pos = 0;
  for (;;) {
    size_t comma = text.find(',', pos);
    out.push_back(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) return out;
    pos = comma + 1;
  }
}
}  // namespace

int parse_hex_ranges(const std::string &text, long (*table)[2], int max) {
  // -1 marks an unused row, and the first one ends the table for check_memmap. After an error the
  // rows before the bad range stay filled.
  for (int i = 0; i < max; ++i) table[i][0] = table[i][1] = -1;
  std::vector<std::string> ranges = list_items(text);
  if (int(ranges.size()) > max) return 1;
  for (size_t n = 0; n < ranges.size(); ++n) {
    const std::string &range = ranges[n];
    size_t dash = range.find('-');
    // A lone address serves as both ends: "2e8" gives 2e8 to 2e8. A second dash lands in hi and is
    // refused below, as is a missing end such as "3f8-".
    std::string lo = range.substr(0, dash), hi = dash == std::string::npos ? lo : range.substr(dash + 1);
    if (lo.empty() || hi.empty() || hi.find('-') != std::string::npos) return 1;
    char *end;
    long l = strtol(lo.c_str(), &end, 16);
    if (*end) return 1;
    long h = strtol(hi.c_str(), &end, 16);
    if (*end) return 1;
    table[n][0] = l;
    table[n][1] = h;
  }
  return 0;
}

int parse_dec_list(const std::string &text, int *list) {
  for (int i = 0; i < 15; ++i) list[i] = -1;
  std::vector<std::string> items = list_items(text);
  if (items.size() > 15) return 1;
  for (size_t n = 0; n < items.size(); ++n) {
    if (items[n].empty()) return 1;
    // atoi reports no errors, so this depends on parse_direct_side having let through just digits
    // and commas.
    list[n] = atoi(items[n].c_str());
  }
  return 0;
}

// Compares lengths, not positions: 3f8-3ff against 2f8-2ff is the same, against 2f8-2fe it
// differs. Rows unused on either side are skipped, so a different number of ranges alone is no
// difference.
bool ranges_differ(const long (*a)[2], const long (*b)[2], int max) {
  for (int i = 0; i < max; ++i) {
    if (a[i][0] < 0 || b[i][0] < 0) continue;
    if (a[i][1] - a[i][0] != b[i][1] - b[i][0]) return true;
  }
  return false;
}

int parse_direct_side(const std::string &side, DirectSpec &spec) {
  // The leading dot also raises field to 0 before any other character is stored; without this
  // check the arrays below would be indexed with -1.
  if (side.empty() || side[0] != '.') return 1;
  static const char *const kAllowed[4] = {"0123456789abcdefABCDEF-,", "0123456789,", "0123456789abcdefABCDEF-,",
                                          "0123456789,"};
  std::string fields[4];
  int field = -1;
  for (char c : side) {
    if (c == '.') {
      if (++field >= 4) return 1;
      continue;
    }
    if (!strchr(kAllowed[field], c)) {
      debug_printf("Bad char %c at '%s'\n", c, side.c_str());
      return 1;
    }
    fields[field] += c;
  }
  // Exactly four dots are needed, though the fields between them may be empty: ".3f8-3ff.4.." has
  // ports and an irq only.
  if (field != 3) return 1;
  // The bitwise or runs all four parsers even after one fails, so each table is reset; a
  // short-circuit would leave later ones uninitialized.
  return parse_hex_ranges(fields[0], spec.ports, 48) | parse_dec_list(fields[1], spec.irq) |
         parse_hex_ranges(fields[2], spec.mem, 48) | parse_dec_list(fields[3], spec.dma);
}

// Answers 0 when the pair is accepted, with side1 rewritten from "e:" to "+E"; 1 or 2 for the side
// at fault; -1 when there is nothing to record, which is not an error.
int parse_svrattach(std::string &side1, const std::string &side2, const std::string &token1,
                    const std::string &token2) {
  if (!is_letter_side(side1)) return 1;
  char letter = char(toupper(static_cast<unsigned char>(side1[0])));
  // A side equal to its token was typed as it stands and did not come from a token; this picks the
  // error message.
  bool literal1 = token1 == side1, literal2 = token2 == side2;
  if (!is_letter_side(side2)) {
    if (side2.empty() || !(side2[0] == '/' || side2[0] == 'H' || (side2.size() > 1 && side2[1] == '/'))) return 2;
    // From C: on, device paths are refused while the marker file exists. The attachment is dropped
    // each time, but the user is told once per process.
    if (letter >= 'C' && side2.compare(0, 5, "/dev/") == 0 && vtoc_reboot_pending()) {
      static bool shown = false;
      debug_printf("Refuse to attach %s=%s\n", side1.c_str(), side2.c_str());
      if (!shown) printmsg("REBOOT_FOR_PARTITIONS", 0, stderr, nullptr);
      shown = true;
      return -1;
    }
    side1 = std::string("+") + letter;
    return 0;
  }
  char letter2 = char(toupper(static_cast<unsigned char>(side2[0])));
  // Two floppy letters set the swap and no record: a:=b: and b:=a: turn it on, a:=a: turns it off.
  if (letter <= 'B' && letter2 <= 'B') {
    sess.floppy_swap = letter != letter2;
    debug_printf("swap_ab_flop=%d %c=%c\n", sess.floppy_swap, letter, letter2);
    return -1;
  }
  if (letter <= 'B') {
    if (literal2) printmsg("DRIVE_LETTER", PM_FATAL, stderr, "%s", side2.c_str());
    return 2;
  }
  if (literal1) printmsg("DRIVE_LETTER", PM_FATAL, stderr, "%s", side1.c_str());
  return 1;
}

void saveit(const std::string &side1_in, const std::string &side2, const std::string &flags, AttachBuf buf,
            const std::string &token1, const std::string &token2) {
  // A copy, because parse_svrattach rewrites it while the original form is still needed for the
  // last line.
  std::string side1 = side1_in;
  if (side1.empty()) fatal2("TOKEN_BAD", token1, "?");
  if (side2.empty()) fatal2("TOKEN_BAD", token2, "?");
  bool literal1 = token1 == side1, literal2 = token2 == side2;
  int error = 0;
  if (side1[0] == '.') {
    DirectSpec virt, real;
    if (parse_direct_side(side1, virt)) fatal2("INVALID_DEV", token1, side1);
    if (parse_direct_side(side2, real)) fatal2("INVALID_DEV", token2, side2);
    // Unused entries are -1 and pass. Irq numbers go up to 15 and dma channels up to 7.
    for (int i = 0; i < 15; ++i) {
      if (virt.irq[i] > 15 || real.irq[i] > 15 || virt.dma[i] > 7 || real.dma[i] > 7)
        fatal2("INVALID_DEV", token1, side1);
    }
    check_memmap(virt.mem, true, token1);
    check_memmap(real.mem, false, token2);
    // Only port and memory lengths must agree; irq 4 may be mapped to irq 3. When just one side
    // came from a token, the message names that token, and ignore_dev_errors drops the attachment
    // quietly.
    if (ranges_differ(virt.ports, real.ports, 48) || ranges_differ(virt.mem, real.mem, 48)) {
      if (literal1 && literal2) fatal2("AOPT_BAD", token1, side2);
      if (!literal1 && !literal2) fatal2("TOKENPAIR_NF", token1, token2);
      if (sess.ignore_dev_errors) return;
      printmsg("TOKEN_NF", PM_FATAL, stderr, "%s", (literal1 ? token2 : token1).c_str());
    }
  } else if (is_letter_side(side1)) {
    error = parse_svrattach(side1, side2, token1, token2);
    if (error < 0) return;
  } else if (side1[0] == '/') {
    // A host path on the first side needs a host path on the second.
    if (side2[0] != '/') error = 2;
  } else {
    error = 1;
  }
  if (error == 1) {
    if (literal1) fatal2("AOPT_BAD", side1, side2);
    fatal2("TOKEN_BAD", token1, side1);
  }
  if (error == 2) {
    if (literal2) fatal2("AOPT_BAD", literal1 ? side1 : token1, side2);
    fatal2("TOKEN_BAD", token2, side2);
  }
  // Drive records carry the rewritten letter, as in TOKEN1=+E, and others the token name. The test
  // uses side1_in because side1 no longer looks like a letter side.
  append_record(buf, side1, side2, flags, is_letter_side(side1_in) ? side1 : token1);
}

char token_attach_spec(const char *name, char wanted, std::string &out) {
  out.clear();
  devInfo *info = VexalAdminGetTokenInfo(ADM_ANY_CLASS, name);
  if (!info) return 'u';
  // A superuser-only token gives the same 'u' as an unknown one, and so does a token whose attach
  // type does not suit the wanted letter; out is then empty.
  char result = 'u';
  if (!root_only(info)) {
    const char *fail = failure_flag(info->failureaction);
    if (wanted == 'r' && info->attachtype == ADM_ATTACH_VPIPPI) {
      out = info->u.vpippi.ppidevice ? info->u.vpippi.ppidevice : "";
      result = 'r';
    } else if (wanted == 'v' && info->attachtype == ADM_ATTACH_VPIPPI) {
      const char *vpi = info->u.vpippi.vpidevice;
      out = std::string(vpi ? vpi : "") + vpippi_flags(info);
      result = 'v';
    } else if (wanted == 'd' && info->attachtype == ADM_ATTACH_DIRECT) {
      std::string real;
      // Only the virtual half is returned; the real half is built and dropped.
      direct_specs(info->u.direct, out, real);
      out += std::string(fail) + type_flag(info->devclass);
      result = 'd';
    } else if (wanted == 'f' && info->attachtype == ADM_ATTACH_DRIVE) {
      out = info->u.drive.drivename ? info->u.drive.drivename : "";
      if (info->u.drive.driveoptions & ADM_DRIVEOPT_READONLY) out += ",r";
      if (info->u.drive.driveoptions & ADM_DRIVEOPT_EXCLUSIVE) out += ",e";
      out += fail;
      result = 'f';
    }
  }
  // out holds copies, so it stays valid once info is freed.
  VexalAdminFreeDevInfo(info);
  return result;
}

void add_device(AttachBuf buf, const char *name, int devclass) {
  devInfo *info = VexalAdminGetTokenInfo(devclass, name);
  if (!info) {
    if (!sess.ignore_dev_errors)
      printmsg("TOKEN_NF_CLASS", PM_FATAL, stderr, "%s%s", name, token_class_name(devclass));
    return;
  }
  if (root_only(info)) {
    report_root_only("TOKEN_ROOT_ONLY_CLASS", info, name, devclass, true);
  } else if (info->attachtype == ADM_ATTACH_DIRECT) {
    add_direct(buf, info, name);
  } else if (info->attachtype == ADM_ATTACH_VPIPPI) {
    const devVpippi &v = info->u.vpippi;
    saveit(v.vpidevice ? v.vpidevice : "", v.ppidevice ? v.ppidevice : "", vpippi_flags(info), buf, name, name);
  } else if (!sess.ignore_dev_errors) {
    printmsg("TOKEN_NF", PM_FATAL, stderr, "%s", name);
  }
  VexalAdminFreeDevInfo(info);
}

// Answers 1 only after a direct token went to the first port. Another attach type adds nothing and
// gives no message.
int add_lpt(AttachBuf buf, const char *name, bool first_port) {
  devInfo *info = VexalAdminGetTokenInfo(ADM_CLASS_PRINTER, name);
  if (!info) {
    if (!sess.ignore_dev_errors) printmsg("TOKEN_NF", PM_FATAL, stderr, "%s", name);
    return 0;
  }
  int added = 0;
  if (root_only(info)) {
    report_root_only("TOKEN_ROOT_ONLY", info, name, ADM_CLASS_PRINTER, false);
  } else if (info->attachtype == ADM_ATTACH_DIRECT) {
    if (first_port) {
      add_direct(buf, info, name);
      added = 1;
    } else if (!sess.ignore_dev_errors) {
      printmsg("LPT_BAD", PM_FATAL, stderr, nullptr);
    }
  }
  VexalAdminFreeDevInfo(info);
  return added;
}

void build_drive(AttachBuf buf, const VexalDriveDef &drive, char letter) {
  // drive.path holds a token name here, whereas build_cdrom takes it as the host path itself.
  std::string side1 = std::string(1, char(toupper(letter))) + ":";
  const char *token = drive.path ? drive.path : "";
  devInfo *info = VexalAdminGetTokenInfo(ADM_CLASS_DOSDRIVE, token);
  if (!info) {
    if (!sess.ignore_dev_errors) fatal2("TOKEN_DRV_NF", side1, token);
    return;
  }
  // All that is needed later is copied first, so info can be freed once, ahead of the several
  // exits below.
  std::string path = info->attachtype == ADM_ATTACH_DRIVE && info->u.drive.drivename ? info->u.drive.drivename : "";
  int action = info->failureaction;
  int options = info->u.drive.driveoptions;
  bool is_drive = info->attachtype == ADM_ATTACH_DRIVE;
  bool restricted = root_only(info);
  VexalAdminFreeDevInfo(info);
  // Unlike an unknown token, one of the wrong attach type is fatal even under ignore_dev_errors.
  if (!is_drive) fatal2("TOKEN_DRV_NF", side1, token);
  if (restricted) {
    if (action == ADM_FAILURE_IGNORE) return;
    printmsg("TOKEN_DRV_ROOT_ONLY", action == ADM_FAILURE_ABORT ? PM_FATAL : 0, stderr, "%s%s%s", side1.c_str(),
             path.c_str(), token);
    return;
  }
  std::string flags;
  // Either the configuration or the token can make the drive read-only or exclusive; neither can
  // lift what the other sets.
  if ((drive.options & CFG_DRIVE_READONLY) || (options & ADM_DRIVEOPT_READONLY)) flags += ",r";
  if ((drive.options & CFG_DRIVE_EXCLUSIVE) || (options & ADM_DRIVEOPT_EXCLUSIVE)) flags += ",e";
  flags += failure_flag(action);
  saveit(side1, path, flags, buf, side1, token);
}

void build_cdrom(AttachBuf buf, const VexalDriveDef &drive, char letter) {
  std::string side1 = std::string(1, char(toupper(letter))) + ":";
  std::string flags = ",cd";
  if (drive.options & CFG_DRIVE_EXCLUSIVE) flags += ",e";
  std::string path = drive.path ? drive.path : "";
  // The path doubles as its own token, so saveit treats it as typed text in its messages. An
  // exclusive "/mnt/cdrom" on e gives " +E=/mnt/cdrom,,cd,e,TOKEN1=+E".
  saveit(side1, path, flags, buf, side1, path);
}
