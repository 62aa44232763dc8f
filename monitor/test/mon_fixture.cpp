/*
 * Gives each test a clean monitor state on top of one temporary home directory that lasts as long
 * as the program. The directory is made and HOME is set during static initialisation, and an exit
 * handler deletes the tree. SetUp resets the global state, points its paths into that home and
 * allocates a configuration, which TearDown frees, so the pair can be repeated within a test.
 * Files are not reset: what one test writes under the home is still there for the next.
 */
#include "mon_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "config/drive_paths.h"
#include "config/drive_table.h"
#include "config/options.h"
#include "core/mon_state.h"
#include "devices/attach.h"
#include "vexalconfig.h"

namespace {
// HOME must be set before the first lookup of the home directory, which caches it.
pid_t owner_pid = getpid();
// Must be a writable array, because mkdtemp replaces the X characters in place.
char home_dir[] = "/tmp/montest.XXXXXX";

// Removes the tree when the test program (not a death-test child) ends.
void remove_home() {
  // A forked child that calls exit runs the inherited handler too, and would delete the tree while
  // the parent still uses it.
  if (getpid() != owner_pid) return;
  std::string command = std::string("rm -rf '") + home_dir + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", home_dir);
}

const std::string kHome = [] {
  if (!mkdtemp(home_dir)) abort();
  setenv("HOME", home_dir, 1);
  atexit(remove_home);
  return std::string(home_dir);
}();
}  // namespace

const std::string &test_home() { return kHome; }

void make_dirs(const std::string &path) {
  std::string sofar;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    sofar += "/" + part;
    // The result is ignored because the leading directories usually exist already.
    mkdir(sofar.c_str(), 0755);
  }
}

void write_file(const std::string &path, const std::string &text) {
  make_dirs(path.substr(0, path.rfind('/')));
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string read_stream(FILE *f) {
  fflush(f);
  // C requires a flush or a reposition between writing and reading the same stream; reading to the
  // end also leaves the position there for later writes.
  rewind(f);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

void MonTest::SetUp() {
  home = test_home();
  var = home + "/var";
  make_dirs(var + "/dosroot");
  mon = MonStartup();
  mon.varvexal = var;
  mon.staticvexal = home + "/static";
  mon.real_uid = mon.saved_euid = getuid();
  sess = MonSession();
  drives_loc = DriveLocations();
  reset_opt_table();
  clear_attach_buffers();
  clear_drive_table();
  config = VexalConfigNew("dos");
  ASSERT_NE(config, nullptr);
  for (int i = 0; i < CFG_DRIVES; ++i) {
    // The configuration owns its path strings, so a default one is freed before the entry is
    // overwritten.
    free(config->drives[i].path);
    config->drives[i] = VexalDriveDef{CFG_DRIVE_NONE, 0, 0, nullptr, 'a' + i};
  }
  config->session = CFG_SESSION_DOS;
  sess.config = config;
  strcpy(my_cwd, "/");
}

void MonTest::TearDown() {
  if (config) VexalConfigFree(config);
  config = nullptr;
  sess.config = nullptr;
  clear_drive_table();
}

void MonTest::dir_drive(char letter, const std::string &path) {
  if (path[0] == '/') make_dirs(path);
  VexalDriveDef &d = config->drives[letter - 'a'];
  free(d.path);
  d.kind = CFG_DRIVE_DIRECTORY;
  // The copy comes from malloc to match the free above when a drive is set twice.
  d.path = strdup(path.c_str());
}

void MonTest::standard_drives() {
  dir_drive('j', var + "/dosroot");
  dir_drive('h', home + "/pers");
  config->personaldrive = 'h';
}
