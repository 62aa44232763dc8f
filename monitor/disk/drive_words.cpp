// The drive assignment: the disk server's units built from the drive words of
// the server attach buffer ("+X=path,options," assigns drive X, "-X" returns
// it to the default image), the floppy devices and the CMOS floppy types.
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mon_state.h"
#include "devices/attach.h"
#include "disk_unit.h"
#include "printmsg.h"
#include "sysdev.h"
#include "vxlenv.h"

namespace {

// High nibble 4 and low nibble 0: set_change_lines gives drive A a change line, and
// floppy_drive_present takes drive B, type 0, as absent.
constexpr uint8_t CMOS_UNKNOWN = 0x40;

struct FloppyDevices {
  char letter;
  const char *autosensing_setting;
  const char *formattable_setting;
  const char *default_device;
};
constexpr FloppyDevices FLOPPY_DEVICES[2] = {
    {'A', "VEXAL_ADRIVE_AUTOSENSING", "VEXAL_ADRIVE_FORMATTABLE", "/dev/fd0"},
    {'B', "VEXAL_BDRIVE_AUTOSENSING", "VEXAL_BDRIVE_FORMATTABLE", "/dev/fd1"},
};

// The options that set flags.
struct FlagOption {
  const char *word;
  uint32_t flags;
};
constexpr FlagOption FLAG_OPTIONS[] = {
    {"i", DF_OPEN_AT_ONCE},
    {"e", DF_EXCLUSIVE | DF_OPEN_AT_ONCE},
    {"r", DF_READONLY},
    {"cd", DF_CD_UNIT},
};
struct FailOption {
  const char *word;
  uint32_t mode;
};
constexpr FailOption FAIL_OPTIONS[] = {{"w", FAIL_WARN}, {"a", FAIL_ABORT}, {"g", FAIL_GO_ON}};

// Only a setting that begins with a slash is used; an unset, empty or relative one gives the
// fallback.
const char *device_setting(const char *name, const char *fallback) {
  const char *v = getVexalEnv(name);
  return v && v[0] == '/' ? v : fallback;
}

// At most nine digits keep the value, up to 999999999, within 32 bits. Zero is refused because
// partitions count from 1.
bool positive_number(const std::string &word, uint32_t *n) {
  if (word.empty() || word.size() > 9) return false;
  for (char c : word)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  *n = uint32_t(strtoul(word.c_str(), nullptr, 10));
  return *n > 0;
}

// The options between commas after the path.
void apply_options(dosfs_dev *u, const std::string &options) {
  bool have_partition = false;
  size_t at = 0;
  // With the options "2,r,w," the loop sets partition 2, DF_READONLY and FAIL_WARN, then takes one
  // empty word after the last comma, which matches nothing. Unknown words are passed over the same
  // way.
  while (at <= options.size()) {
    size_t comma = options.find(',', at);
    if (comma == std::string::npos) comma = options.size();
    std::string word = options.substr(at, comma - at);
    at = comma + 1;
    uint32_t n = 0;
    // The first number is the partition. A second one goes on to the tables below and matches
    // nothing there.
    if (!have_partition && positive_number(word, &n)) {
      u->d_partition = n;
      have_partition = true;
      continue;
    }
    for (const FlagOption &f : FLAG_OPTIONS)
      if (word == f.word) u->d_flags |= f.flags;
    // Each match overwrites the mode, so the last of several failure options counts.
    for (const FailOption &f : FAIL_OPTIONS)
      if (word == f.word) u->d_fail_mode = f.mode;
  }
}

// A refused unit definition, reported by its failure mode.
void report_refused(const dosfs_dev *u, const std::string &path) {
  if (u->d_fail_mode == FAIL_ABORT) printmsg("DEV_NA", PM_FATAL, stderr, "%s", path.c_str());
  if (u->d_fail_mode == FAIL_WARN) printmsg("DEV_NA_W", 0, stderr, "%s", path.c_str());
}

// One word of the buffer.
void assign_word(const std::string &word) {
  char letter = word[1];
  if (letter < 'A' || letter > 'Z') {
    mon_log(MON_LOG_DISK, "dosfs: Invalid drive: %c\n", letter);
    return;
  }
  dosfs_dev *u = &dosfs_devs[letter - 'A'];
  // Starting from the default keeps an earlier word for the same drive from leaving its settings
  // behind; for "-X" this is the whole job.
  dosfs_default_unit(u);
  if (word[0] == '-') return;
  // The equals sign may be left out: "+C=/a" and "+C/a" both give the definition "/a". A bare "+C"
  // gives an empty one, which dosfs_filename refuses.
  size_t from = word.size() > 2 && word[2] == '=' ? 3 : 2;
  std::string spec = word.substr(from);
  if (dosfs_filename(u, letter, spec.c_str()) == 0) return;
  // The report needs the failure mode that the definition's own options have just set, so it comes
  // before the unit goes back to the default.
  report_refused(u, spec.substr(0, spec.find(',')));
  dosfs_default_unit(u);
}

// Two units on one image: the same file (or device) and partition.
bool same_image(const dosfs_dev &a, const dosfs_dev &b) {
  // Different partitions of one image file do not clash, so they may both stay writable.
  if (a.d_partition != b.d_partition) return false;
  struct stat sa, sb;
  // When either path cannot be examined, only an identical spelling counts as the same image.
  if (stat(a.d_name, &sa) != 0 || stat(b.d_name, &sb) != 0) return strcmp(a.d_name, b.d_name) == 0;
  bool devices = (S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode)) || (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode));
  // Devices are compared by device number, so two nodes for one drive match. Files are compared by
  // file system and inode, which also catches links.
  if (devices) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool assigned(const dosfs_dev &u) { return !(u.d_flags & DF_UNASSIGNED) && u.d_name[0] != '\0'; }

void setup_floppy_units() {
  for (int i = 0; i < 2; ++i) {
    dosfs_dev *u = &dosfs_devs[i];
    // A name here means that no "+" word was found for the drive, so the unit takes the device
    // path and drops the flags of the default image. Otherwise the unit's own path serves both for
    // formatting and for other use.
    if (u->d_name_autosensing[0]) {
      dosfs_set_name(u->d_name, u->d_name_autosensing);
      u->d_flags = 0;
    } else {
      dosfs_set_name(u->d_name_autosensing, u->d_name);
      dosfs_set_name(u->d_name_formatable, u->d_name);
    }
    u->d_flags |= DF_FLOPPY;
  }
}

// Floppy types 0 and 1 have no change line.
void set_change_lines() {
  const char *line = getVexalEnv("VEXAL_FD_CHANGE_LINE");
  bool off = line && strcmp(line, "off") == 0;
  uint8_t types[2] = {uint8_t(dosfs_cmosflop >> 4), uint8_t(dosfs_cmosflop & 0xF)};
  for (int i = 0; i < 2; ++i) {
    // With a type byte of 0x40 drive A has type 4 and gets the flag, while drive B has type 0 and
    // loses it. The setting "off" clears it for both.
    if (!off && types[i] > 1) dosfs_devs[i].d_flags |= DF_CHANGE_LINE;
    else dosfs_devs[i].d_flags &= ~DF_CHANGE_LINE;
  }
}

}  // namespace

void dosfs_setup_drive_paths(const char *assignments) {
  for (int i = 0; i < 2; ++i) {
    const FloppyDevices &f = FLOPPY_DEVICES[i];
    char word[4] = {' ', '+', f.letter, 0};
    dosfs_dev *u = &dosfs_devs[i];
    // An assigned drive gets empty device names, which tells setup_floppy_units to keep the path
    // from the word.
    if (strstr(assignments, word)) {
      u->d_name_autosensing[0] = u->d_name_formatable[0] = '\0';
      continue;
    }
    dosfs_set_name(u->d_name_autosensing, device_setting(f.autosensing_setting, f.default_device));
    dosfs_set_name(u->d_name_formatable, device_setting(f.formattable_setting, f.default_device));
  }
}

int dosfs_filename(dosfs_dev *u, char letter, const char *spec) {
  std::string text(spec);
  size_t comma = text.find(',');
  std::string path = text.substr(0, comma);
  // This also drops DF_UNASSIGNED, so a caller whose definition is refused has to put the default
  // back, as assign_word does.
  u->d_flags = 0;
  if (comma != std::string::npos) apply_options(u, text.substr(comma + 1));
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) {
    mon_log(MON_LOG_DISK, "dosfs_filename: %c: not an absolute path: %s\n", letter, path.c_str());
    return 1;
  }
  for (char &c : path)
    if (c == '\\') c = '/';
  // A device with a mounted file system is refused, but a CD unit may share it, so the options
  // must be applied before this test.
  if (!(u->d_flags & DF_CDROM)) {
    char mount_point[1024];
    if (dosfs_mounted_on(path.c_str(), mount_point, sizeof mount_point)) {
      printmsg("DRIVE_NOTAVAIL", 0, stderr, "%c%s", letter, mount_point);
      u->d_name[0] = '\0';
      // The message is already out; this mode keeps report_refused from adding a second one or
      // ending with a fatal one.
      u->d_fail_mode = FAIL_GO_ON;
      return 1;
    }
  }
  if (!dosfs_set_name(u->d_name, path.c_str())) {
    mon_log(MON_LOG_DISK, "dosfs_filename: %c: path too long\n", letter);
    return 1;
  }
  u->d_flags |= DF_NAME_OWNED;
  mon_log(MON_LOG_DISK, "dosfs_filename: %c: %s partition %u flags 0x%x\n", letter, u->d_name, u->d_partition,
          u->d_flags);
  // The result is not looked at: a unit whose device cannot be opened now still counts as
  // assigned.
  if (u->d_flags & DF_OPEN_AT_ONCE) dosfs_initdev(u, OPEN_RESET);
  return 0;
}

void dosfs_check_twosame() {
  for (int i = 0; i < DOSFS_UNITS; ++i) {
    for (int j = i + 1; j < DOSFS_UNITS; ++j) {
      dosfs_dev &a = dosfs_devs[i], &b = dosfs_devs[j];
      if (!assigned(a) || !assigned(b) || !same_image(a, b)) continue;
      // Once a pair is read-only it is not reported again. With C, D and E writable on one image,
      // C and D are reported, then C and E, but not D and E.
      if ((a.d_flags & DF_READONLY) && (b.d_flags & DF_READONLY)) continue;
      for (dosfs_dev *u : {&a, &b}) {
        // A unit opened at once for writing reopens read-only on its next use.
        if (u->d_fd >= 0 && !(u->d_flags & DF_READONLY)) dosfs_closedev(u);
        u->d_flags |= DF_READONLY | DF_PERM_READONLY;
      }
      printmsg("DOSPART_TWOSAME", 0, stderr, "%c%c", 'A' + i, 'A' + j);
    }
  }
}

uint8_t dosfs_read_cmosflop() {
  int types = get_flopinfo();
  return types < 0 ? CMOS_UNKNOWN : uint8_t(types);
}

void dosfs_init() {
  dosfs_setup_drive_paths(svr_attach);
  dosfs_read_settings();
  dosfs_reset_units();
  const char *p = svr_attach;
  while (*p) {
    while (*p == ' ') ++p;
    const char *end = strchr(p, ' ');
    if (!end) end = p + strlen(p);
    std::string word(p, size_t(end - p));
    p = end;
    // Blanks part the words, so a path cannot contain one. The length test protects assign_word,
    // which reads the letter at index 1, and drops the empty word that trailing blanks leave.
    if (word.size() >= 2 && (word[0] == '+' || word[0] == '-')) assign_word(word);
  }
  dosfs_check_twosame();
  // This may clear the flags of A and B, so the change-line flags can only be set after it, and
  // they in turn need the type byte read in between.
  setup_floppy_units();
  dosfs_cmosflop = dosfs_read_cmosflop();
  set_change_lines();
  mon_log(MON_LOG_DISK, "dosfs_init: cmosflop 0x%02x\n", dosfs_cmosflop);
}
