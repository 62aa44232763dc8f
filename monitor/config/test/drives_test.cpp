// Drive locations, labels, working-directory tracking and the down-inside list
// over fixture trees below the test's HOME.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "config/drive_paths.h"
#include "config/drive_table.h"
#include "config/fs_hooks.h"
#include "core/mon_state.h"
#include "mon_fixture.h"
#include "vexalconfig.h"
#include "vxllog.h"

namespace {
using DrivesTest = MonTest;


// Drive locations come in several spellings, and set_drive_locations rewrites them in config as
// plain absolute paths. The drives array counts from A as 0, so C is entry 2.
TEST_F(DrivesTest, LocationsResolve) {
  setenv("VARVEXAL", var.c_str(), 1);
  make_dirs(home + "/dos");
  make_dirs(home + "/usr/local");
  dir_drive('c', "home/dos");
  // The first component names an environment variable, whose value takes its place.
  dir_drive('e', "VARVEXAL/dosroot");
  // Doubled and trailing slashes must vanish, so that F and G end up with the same path.
  dir_drive('f', "/" + home + "//usr//local/");
  dir_drive('g', home + "/usr/local");
  dir_drive('h', home + "/pers");
  config->personaldrive = 'h';
  set_drive_locations(config);
  EXPECT_STREQ(config->drives[2].path, (home + "/dos").c_str());
  EXPECT_STREQ(config->drives[5].path, (home + "/usr/local").c_str());
  EXPECT_STREQ(config->drives[6].path, (home + "/usr/local").c_str());
  // E is the shared DOS drive because its location resolves to the dosroot directory below var.
  EXPECT_EQ(drives_loc.sdos_letter, 'e');
  EXPECT_EQ(drives_loc.pers_root, home + "/pers");
  EXPECT_EQ(drives_loc.high_dir, 'h');
  EXPECT_EQ(dos_side_path(DosPath::shell), "e:\\DOS\\COMMAND.COM");
  EXPECT_EQ(dos_side_path(DosPath::personal_shell), "h:\\COMMAND.COM");
  EXPECT_EQ(default_dos_path(), "e:\\dos;e:\\vexal");
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("VARVEXAL");
}

// When several letters share a root, the choice is not simply the lowest: F and G give G, B and C
// give C. The last two cases swap the order of definition and expect the same answer.
TEST_F(DrivesTest, WhichDriveIsSharedAndRoot) {
  struct Case {
    const char *shared;  // letters on the shared DOS root
    const char *root;    // letters on "/"
    char shared_is;
    char root_is;
  } cases[] = {{"fg", "bc", 'g', 'c'}, {"jk", "de", 'j', 'd'}, {"kj", "ed", 'j', 'd'}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shared);
    // Drives of the previous case must be gone, or G from the first case would still compete with
    // J in the second.
    fresh();
    for (const char *l = c.shared; *l; ++l) dir_drive(*l, var + "/dosroot");
    for (const char *l = c.root; *l; ++l) dir_drive(*l, "/");
    dir_drive('h', home + "/pers");
    config->personaldrive = 'h';
    set_drive_locations(config);
    EXPECT_EQ(drives_loc.sdos_letter, c.shared_is);
    EXPECT_EQ(drives_loc.root_letter, c.root_is);
  }
}

using DrivesDeathTest = MonTest;

// EXPECT_EXIT runs each call in a child process, so the fatal exit with code 10 does not end the
// test program. The three locations lack a directory part, name an unset variable and point to a
// missing directory.
TEST_F(DrivesDeathTest, BadLocations) {
  struct Case {
    const char *location;
    const char *id;
  } cases[] = {{"nodir", "DRVDIR_CONFIG_ERR"},
               {"NO_SUCH_SETTING/x", "DRVDIR_NOGOOD"},
               {"/no/such/dir", "DRVDIR_NOGOOD"}};
  for (const Case &c : cases) {
    fresh();
    standard_drives();
    VexalDriveDef &d = config->drives[3];
    d.kind = CFG_DRIVE_DIRECTORY;
    d.path = strdup(c.location);
    EXPECT_EXIT(set_drive_locations(config), ::testing::ExitedWithCode(10), c.id) << c.location;
  }
  fresh();
  standard_drives();
  // Entry 7 is H, the personal drive; as a CD-ROM it has no directory to serve as personal root.
  config->drives[7].kind = CFG_DRIVE_CDROM;
  EXPECT_EXIT(set_drive_locations(config), ::testing::ExitedWithCode(10), "DRVDIR_PERS_NG");
  fresh();
  // The personal drive is valid here but no drive holds the shared DOS, which is fatal with its
  // own message.
  dir_drive('h', home + "/pers");
  config->personaldrive = 'h';
  EXPECT_EXIT(set_drive_locations(config), ::testing::ExitedWithCode(10), "DRVDIR_SDOS_NG");
}

TEST_F(DrivesTest, Labels) {
  // This root is a sibling of the home directory that merely begins with the same text, and its
  // label is still shortened, to "~2".
  add_to_drive_table(3, (home + "2").c_str(), "/");
  add_to_drive_table(4, (home + "/docs").c_str(), "/");
  add_to_drive_table(5, "/usr", "/");
  // A root that does not start with a slash is not entered, so drive 6 reads back as empty below.
  add_to_drive_table(6, "relative", "/");
  struct Case {
    int drive;
    std::string label;
  } cases[] = {{3, "~2"}, {4, "~/docs"}, {5, "/usr"}};
  for (const Case &c : cases) {
    drivenum_set(c.drive);
    ASSERT_EQ(get_cur_drive(), c.drive);
    char label[64];
    get_cur_drive_label(label, sizeof label);
    EXPECT_EQ(label, c.label);
    // Three bytes hold two characters and the terminator, so "~/docs" is cut to "~/".
    char small[3];
    get_cur_drive_label(small, sizeof small);
    EXPECT_EQ(std::string(small), c.label.substr(0, 2));
  }
  EXPECT_STREQ(get_drive_root(6), "");
  EXPECT_STREQ(get_drive_root(27), "");
  EXPECT_STREQ(get_drive_root(0), "");
  EXPECT_EQ(get_drive_root_len(4), int(home.size() + 5));
  // Depth counts the slashes of the root: "/usr" has 1, and "/docs" adds 1 to those of the home
  // directory.
  EXPECT_EQ(drive_table[5].depth, 1);
  EXPECT_EQ(drive_table[4].depth, int(std::count(home.begin(), home.end(), '/')) + 1);
}

// cwd_set must change the real directory and record the result in my_cwd without "." and ".."
// parts. A name that only begins with a dot, such as ".hidden", has to survive.
TEST_F(DrivesTest, CwdTracking) {
  std::string x = home + "/x";
  make_dirs(x + "/a");
  make_dirs(x + "/b");
  make_dirs(x + "/.hidden");
  struct Case {
    const char *path;
    std::string result;
  } cases[] = {{"a/../b", x + "/b"}, {"/", "/"}, {".", x}, {".hidden", x + "/.hidden"}, {"./a/.", x + "/a"}};
  for (const Case &c : cases) {
    ASSERT_EQ(chdir(x.c_str()), 0);
    // The process directory and my_cwd are set together, so each relative path starts from the
    // same place in both.
    strcpy(my_cwd, x.c_str());
    EXPECT_EQ(cwd_set(c.path), 0) << c.path;
    EXPECT_EQ(my_cwd, c.result) << c.path;
  }
  ASSERT_EQ(chdir("/tmp"), 0);
  strcpy(my_cwd, "/tmp");
  EXPECT_EQ(cwd_set(".."), 0);
  EXPECT_STREQ(my_cwd, "/");
  // A failed change returns -1 and must leave the recorded directory as it was.
  EXPECT_EQ(cwd_set("/no/such/dir"), -1);
  EXPECT_STREQ(my_cwd, "/");
  // A component of 255 characters: the real directory is recorded.
  std::string longname(255, 'n');
  make_dirs(x + "/" + longname);
  ASSERT_EQ(chdir(x.c_str()), 0);
  strcpy(my_cwd, x.c_str());
  EXPECT_EQ(cwd_set(longname.c_str()), 0);
  EXPECT_EQ(my_cwd, x + "/" + longname);
}

// The path has 1101 characters, more than the DRIVE_CWD_SIZE of 1023. A new entry then starts at
// its root, while an existing entry keeps its earlier directory.
TEST_F(DrivesTest, WorkingDirectoryTooLongForAnEntry) {
  std::string deep = "/" + std::string(1100, 'd');
  add_to_drive_table(3, "/usr", deep.c_str());
  EXPECT_STREQ(get_drive_cwd(3), "/usr");
  set_drive_cwd(3, "/usr/lib");
  set_drive_cwd(3, deep.c_str());
  EXPECT_STREQ(get_drive_cwd(3), "/usr/lib");
}

// The start directory lies below the roots of both C and H, and H is expected as the start drive.
// Drive numbers count from A as 1, so C is 3, H is 8 and J is 10.
TEST_F(DrivesTest, StartDriveAndDownInside) {
  std::string u = home + "/u";
  make_dirs(u + "/work");
  dir_drive('j', var + "/dosroot");
  dir_drive('c', "/");
  dir_drive('h', u);
  config->personaldrive = 'h';
  strcpy(my_cwd, (u + "/work").c_str());
  setup_drives(false);
  EXPECT_EQ(get_initial_drive(), 8);
  EXPECT_STREQ(get_drive_cwd(8), (u + "/work").c_str());
  EXPECT_STREQ(get_drive_cwd(3), (u + "/work").c_str());
  // J does not contain the start directory, so it begins at its own root.
  EXPECT_STREQ(get_drive_cwd(10), (var + "/dosroot").c_str());
  // Positions in the down-inside list count from 1, and the answer is a drive number; 0 means
  // there is no such position.
  EXPECT_EQ(get_nth_qpxdrive_num(1), 3);
  EXPECT_EQ(get_nth_qpxdrive_num(2), 8);
  EXPECT_EQ(get_nth_qpxdrive_num(3), 0);
  EXPECT_EQ(get_nth_qpxdrive_num(0), 0);

  // Switching drives keeps each drive's directory.
  ASSERT_EQ(drivenum_set(10), 0);
  EXPECT_STREQ(my_cwd, (var + "/dosroot").c_str());
  // This changes only the directory of J, which is current; it is read back after the switch to H.
  ASSERT_EQ(cwd_set("/"), 0);
  ASSERT_EQ(drivenum_set(8), 0);
  EXPECT_STREQ(my_cwd, (u + "/work").c_str());
  EXPECT_STREQ(get_drive_cwd(10), "/");
  EXPECT_EQ(drivenum_set(27), 1);
  EXPECT_EQ(get_cur_drive(), 8);
}

// A drive without an entry is never made current and changes nothing: not
// the current drive, its directory or the file server's drive switches, even
// when the start made its number current.
TEST_F(DrivesTest, DriveWithoutAnEntryIsRefusedAndLogged) {
  std::string c = home + "/c";
  make_dirs(c);
  dir_drive('c', c);
  config->drives[4].options = CFG_DRIVE_CASE_MAPPING;  // E: has options but no entry
  sess.config = config;
  add_to_drive_table(3, c.c_str(), c.c_str());
  FILE *log = tmpfile();
  // The log goes to a temporary stream so that the refusals can be read back at the end.
  logFile = log;
  dbgEnable = MON_LOG_GENERAL;
  // Makes 5 current although it has no entry; the later switch to 3 has to work from that state.
  set_initial_drive(5);
  EXPECT_EQ(drivenum_set(5), 1);
  ASSERT_EQ(drivenum_set(3), 0);
  // Cleared first, so that wrongly applying the case mapping option of E would show up in the
  // loop.
  drive_case_mapping = 0;
  // The range includes 0 and 27, which lie just outside the valid numbers 1 to 26.
  for (int n = 0; n <= 27; ++n) {
    if (n == 3) continue;
    EXPECT_EQ(drivenum_set(n), 1) << n;
    EXPECT_EQ(get_cur_drive(), 3) << n;
    EXPECT_STREQ(my_cwd, c.c_str()) << n;
    EXPECT_STREQ(get_cur_drive_root(), c.c_str()) << n;
    EXPECT_EQ(drive_case_mapping, 0) << n;
  }
  std::string text = read_stream(log);
  EXPECT_NE(text.find("drivenum_set: invalid drive number 5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("drivenum_set: invalid drive number 26\n"), std::string::npos) << text;
  // Detached before the stream is closed, so that later logging cannot write to a closed file.
  logFile = nullptr;
  dbgEnable = 0;
  fclose(log);
}

// Only C, rooted at "/", contains /tmp, so it becomes the start drive and the sole down-inside
// entry. With start_personal the answer is H, whatever the working directory.
TEST_F(DrivesTest, StartOnRootDrive) {
  dir_drive('j', var + "/dosroot");
  dir_drive('c', "/");
  dir_drive('h', home + "/pers");
  config->personaldrive = 'h';
  strcpy(my_cwd, "/tmp");
  setup_drives(false);
  EXPECT_EQ(get_initial_drive(), 3);
  EXPECT_EQ(get_nth_qpxdrive_num(1), 3);
  EXPECT_EQ(get_nth_qpxdrive_num(2), 0);
  clear_drive_table();
  setup_drives(true);
  EXPECT_EQ(get_initial_drive(), 8);
}

// K to O are nested roots that all contain the start directory, but only the first three, 11 to
// 13, enter the list and start there. N and O start at their own roots instead.
TEST_F(DrivesTest, AtMostThreeDownInside) {
  std::string deep = home + "/a/b/c/d/e";
  make_dirs(deep + "/w");
  standard_drives();
  const char *levels[] = {"/a", "/a/b", "/a/b/c", "/a/b/c/d", "/a/b/c/d/e"};
  for (int i = 0; i < 5; ++i) dir_drive(char('k' + i), home + levels[i]);
  strcpy(my_cwd, (deep + "/w").c_str());
  setup_drives(false);
  EXPECT_EQ(get_initial_drive(), 11);
  EXPECT_EQ(get_nth_qpxdrive_num(1), 11);
  EXPECT_EQ(get_nth_qpxdrive_num(2), 12);
  EXPECT_EQ(get_nth_qpxdrive_num(3), 13);
  EXPECT_EQ(get_nth_qpxdrive_num(4), 0);
  EXPECT_STREQ(get_drive_cwd(14), (home + "/a/b/c/d").c_str());
  EXPECT_STREQ(get_drive_cwd(15), deep.c_str());
  EXPECT_STREQ(get_drive_cwd(13), (deep + "/w").c_str());
}

using DrivesDeath2Test = MonTest;
// None of the configured directory drives contains /tmp, so there is no drive to start on and
// setup ends the run.
TEST_F(DrivesDeath2Test, NoStartDrive) {
  standard_drives();
  strcpy(my_cwd, "/tmp");
  EXPECT_EXIT(setup_drives(false), ::testing::ExitedWithCode(10), "CWD_DRIVE_NA");
}

TEST_F(DrivesTest, PrivateTmpAndGeneratedNames) {
  standard_drives();
  std::string pers = home + "/pers";
  unlink((pers + "/tmp").c_str());
  rmdir((pers + "/tmp").c_str());
  // A plain file in the way means no tmp directory can be made, and the personal root is used
  // instead. Once the file is removed, the second call creates the directory with mode 0700.
  write_file(pers + "/tmp", "a plain file");
  set_drive_locations(config);
  setup_private_tmpdir();
  EXPECT_EQ(drives_loc.tmpdir, pers);
  std::string bat = session_batch_name(getpid());
  EXPECT_EQ(dos_autoexec_line(), "@h:\\" + bat + "\r\n\x1a");
  unlink((pers + "/tmp").c_str());
  setup_private_tmpdir();
  EXPECT_EQ(drives_loc.tmpdir, pers + "/tmp");
  struct stat st;
  ASSERT_EQ(stat((pers + "/tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(dos_autoexec_line(), "@h:\\tmp\\" + bat + "\r\n\x1a");
  std::string sys = session_config_name(getpid());
  EXPECT_EQ(dos_config_line(), "x,h:\\tmp\\" + sys + "\r");
  EXPECT_EQ(host_autoexec_path(), pers + "/tmp/" + bat);
  // DOS allows eight characters before the dot, so only the last eight digits of a long process id
  // are kept.
  EXPECT_EQ(session_batch_name(123456789), "23456789.bat");
  EXPECT_EQ(session_batch_name(4711), "4711.bat");
  EXPECT_EQ(session_config_name(4711), "4711.sys");
}

TEST_F(DrivesTest, SwapFileAndImageDirectory) {
  standard_drives();
  set_drive_locations(config);
  setup_private_tmpdir();
  std::string swap = make_swap_file(4096);
  ASSERT_FALSE(swap.empty());
  // The 4 covers "/swp", the fixed start of the generated name.
  EXPECT_EQ(swap.compare(0, drives_loc.tmpdir.size() + 4, drives_loc.tmpdir + "/swp"), 0);
  // Only the name: the emulator's exclusive create must find no file there.
  struct stat st;
  EXPECT_NE(lstat(swap.c_str(), &st), 0);
  EXPECT_NE(make_swap_file(4096), swap);
  make_dirs(home + "/swaps");
  // A relative setting is taken below the home directory; "/swaps/swp" accounts for the 10
  // characters compared.
  setenv("VEXAL_WINDOWS_SWAPDIR", "swaps", 1);
  EXPECT_EQ(make_swap_file(4096).compare(0, home.size() + 10, home + "/swaps/swp"), 0);
  EXPECT_EXIT(make_swap_file(10), ::testing::ExitedWithCode(10), "SWPPATH_BIG");
  unsetenv("VEXAL_WINDOWS_SWAPDIR");
  EXPECT_EQ(memimg_dir(), drives_loc.tmpdir);
  setenv("VEXAL_MEMIMG_DIR", "/var/img", 1);
  EXPECT_EQ(memimg_dir(), "/var/img");
  unsetenv("VEXAL_MEMIMG_DIR");
}

TEST_F(DrivesTest, ProgramPathsAndOverrides) {
  std::string override = home + "/my.rom";
  write_file(override, "rom");
  // The text is a colon-separated list of names and values. EM_IMAGE names an existing file and is
  // used; the values of CRT_PROC and KBD_PROC do not, so the defaults stay.
  std::string dosconfig = "X:TEST_FILES:EM_IMAGE:" + override + ":CRT_PROC:/no/such:KBD_PROC:ab:";
  mon.dosconfig = dosconfig.c_str();
  ProgramPaths p = compute_program_paths();
  EXPECT_EQ(p.emulator, override);
  EXPECT_EQ(p.crt, mon.staticvexal + "/crt");
  EXPECT_EQ(p.keyterm, mon.staticvexal + "/keyterm");
  EXPECT_EQ(p.vispane, mon.staticvexal + "/vispane");
  // Set-id: the environment does not choose the programs.
  mon.saved_euid = 0;
  mon.real_uid = 1000;
  EXPECT_EQ(compute_program_paths().emulator, mon.staticvexal + "/em.rom");
  // EM_LOG still selects the other image while the set-id state is in force.
  setenv("EM_LOG", "1", 1);
  EXPECT_EQ(compute_program_paths().emulator, mon.staticvexal + "/quillet.rom");
  unsetenv("EM_LOG");
}

TEST_F(DrivesTest, DriveQueries) {
  standard_drives();
  config->drives[4].kind = CFG_DRIVE_CDROM;
  config->drives[25].kind = CFG_DRIVE_TOKEN;
  config->drives[25].path = strdup("disk1");
  set_drive_locations(config);
  EXPECT_EQ(get_cd_letter(), 'e');
  // The expected value is 24, the distance of Z from B.
  EXPECT_EQ(get_max_drive_index(), 'z' - 'b');
  char letters[26];
  EXPECT_EQ(list_dir_drive_letters(letters, 26), 2);
  EXPECT_EQ(std::string(letters, 2), "hj");
  EXPECT_EQ(list_dir_drive_letters(letters, 1), 1);
  ZtpDrive recs[4];
  // Two directory drives exist but only one record fits: the result counts the matches, not the
  // records written. Record indexes count from A as 0, so H is 7.
  EXPECT_EQ(get_ZTP_drives(1, 1, recs), 2);
  EXPECT_EQ(recs[0].index, 7);
  EXPECT_STREQ(recs[0].path, "/");
  EXPECT_EQ(get_ZTP_drives(2, 4, recs), 1);
  EXPECT_EQ(recs[0].index, 25);
  EXPECT_EQ(get_ZTP_drives(4, 4, recs), 1);
  EXPECT_EQ(get_ZTP_drives(3, 4, recs), 1);
  // Switching the variable to "off" takes the count for kind 3 from 1 to 0; kind 9 is unknown and
  // finds nothing.
  setenv("VEXAL_VXLBLK_FLOPPY", "off", 1);
  EXPECT_EQ(get_ZTP_drives(3, 4, recs), 0);
  unsetenv("VEXAL_VXLBLK_FLOPPY");
  EXPECT_EQ(get_ZTP_drives(9, 4, recs), 0);
  EXPECT_EQ(windows_dir(config), "");
  config->session = CFG_SESSION_WIN3X;
  free(config->windowsdir);
  // With no configured directory, a WIN3X session falls back to "windows" below the personal root.
  config->windowsdir = nullptr;
  EXPECT_EQ(windows_dir(config), home + "/pers/windows");
}
}  // namespace
