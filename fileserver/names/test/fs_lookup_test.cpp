// DOS names back to host names: path translation, the lookup and its cache,
// DOS wildcards, code-set tables of the client and long-name tunneling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fs_names_fixture.h"
#include "names/dos_match.h"
#include "names/name_lookup.h"
#include "names/name_map.h"
#include "names/name_nls.h"
#include "names/name_xlate.h"
#include "names/tunnel.h"
#include "nls.h"
#include "request/monitor_services.h"
#include "request/qpx_log.h"
#include "request/site_features.h"

namespace {

// Wraps both translations so that result code and path fold into one string: a failed call
// compares as "(failed -1)", and its output buffer is not read.
class Lookup : public NamesFixture {
 protected:
  // The host path of a DOS path, or "(failed rc)".
  std::string to_host(uint32_t mode, const char *dos) {
    char host[NAME_PATH_BUF];
    int rc = cvt_fname_to_unix(mode, dos, host);
    return rc == 0 ? std::string(host) : "(failed " + std::to_string(rc) + ")";
  }
  std::string to_dos(uint32_t mode, const std::string &host, uint32_t inode = 0,
                     const char *base = nullptr) {
    char dos[NAME_PATH_BUF];
    int rc = cvt_fname_to_dos(mode, base, host.c_str(), dos, inode);
    return rc == 0 ? std::string(dos) : "(failed " + std::to_string(rc) + ")";
  }
  // Number of directory lookups logged since the last call (or log_on).
  int scans() {
    std::string log = log_text();
    int n = 0;
    // Stepping at past the start of each hit lets find move on; without it the same hit would be
    // found forever.
    for (size_t at = 0; (at = log.find("find_unixname:", at)) != std::string::npos; at++) n++;
    // Switching the log on again starts the next count, so a test needs log_on before the first
    // call and reads each count once.
    log_on(QPX_LOG_NAMES);
    return n;
  }
};

// With case mapping on, a plain 8.3 component is expected to become its lower-case form with no
// directory read.
TEST_F(Lookup, CaseMappingDriveTakesPlainNamesAsTheyAre) {
  use_drive(STANDIN_DRIVE_CASE_MAPPING | STANDIN_DRIVE_MAP_STANDARD);
  log_on(QPX_LOG_NAMES);
  EXPECT_EQ(to_host(FCVT_8_3, "\\DIR\\FILE.TXT"), root + "/dir/file.txt");
  EXPECT_EQ(scans(), 0);  // nothing was looked up: the directory does not even exist
}

TEST_F(Lookup, DosPathsNeverLeaveTheDriveRoot) {
  make_dir("etc");
  for (int options : {STANDIN_DRIVE_CASE_MAPPING, STANDIN_DRIVE_MAP_STANDARD}) {
    use_drive(options);
    SCOPED_TRACE(options);
    EXPECT_EQ(to_host(FCVT_8_3, "\\..\\..\\etc"), root + "/etc");
    // ETC goes down one level, the first .. returns to the root and the two after it stay there,
    // so PASSWD lands directly below the root.
    EXPECT_EQ(to_host(FCVT_8_3, "\\ETC\\..\\..\\..\\PASSWD"), root + "/passwd");
    // A path without a leading backslash starts from the drive's current directory, here the root.
    EXPECT_EQ(to_host(FCVT_8_3, "..\\..\\.\\etc"), root + "/etc");
    EXPECT_EQ(to_host(FCVT_LFN, "\\a\\..\\..\\b"), root + "/b");
  }
  // The drive's current directory is kept below the root too.
  EXPECT_EQ(cwd_set((root + "/../..").c_str()), 0);
  EXPECT_EQ(std::string(cwd_get()), root);
  make_dir("sub");
  EXPECT_EQ(cwd_set((root + "/sub/../sub/./").c_str()), 0);
  EXPECT_EQ(std::string(cwd_get()), root + "/sub");
  // A directory outside the root still answers 0, but the current directory becomes the root.
  EXPECT_EQ(cwd_set("/etc"), 0);
  EXPECT_EQ(std::string(cwd_get()), root);
}

TEST_F(Lookup, MarkedNamesAreFoundByTheirShortForm) {
  make_dir("docs");
  make_file("docs/longfilename.text");
  make_file("docs/other.text");
  log_on(QPX_LOG_NAMES);
  // Three base letters, the mark and four digits make up the eight characters. In the standard
  // style the digits come from a hash of the name alone, so the expected text can be a constant
  // whatever inode the file gets.
  EXPECT_EQ(to_host(FCVT_8_3, "\\DOCS\\LON'UN1N.TEX"), root + "/docs/longfilename.text");
  // Only entries whose first letter agrees are mapped and compared.
  std::string log = log_text();
  EXPECT_NE(log.find("filename LON'UN1N.TEX, pattern lon'un1n.tex"), std::string::npos) << log;
  // other.text would get a short form starting with OTH', so that text in the log would show it
  // had been mapped although o differs from l.
  EXPECT_EQ(log.find("OTH'"), std::string::npos) << log;

  use_drive(STANDIN_DRIVE_CASE_MAPPING | STANDIN_DRIVE_MAP_STANDARD);
  // The marked name must still be looked up when case mapping is on; lower-casing alone would
  // yield lon'un1n.tex.
  EXPECT_EQ(to_host(FCVT_8_3, "\\DOCS\\LON'UN1N.TEX"), root + "/docs/longfilename.text");
}

TEST_F(Lookup, TruncatedNamesAndExactNames) {
  use_drive(STANDIN_DRIVE_MAP_STANDARD);
  make_file("longfilename.text");
  // The host name is compared by its first eight base characters and first three extension
  // characters: longfilename.text gives longfile.tex.
  EXPECT_EQ(to_host(FCVT_8_3, "\\LONGFILE.TEX"), root + "/longfilename.text");
  make_file("longfile.tex");
  // The answer of the first translation may still be cached, so the cache is emptied before the
  // new file can be found under the same DOS name.
  invalidate_namecache();
  EXPECT_EQ(to_host(FCVT_8_3, "\\LONGFILE.TEX"), root + "/longfile.tex");  // the exact name wins
  EXPECT_EQ(to_host(FCVT_8_3, "\\NEWFILE.TXT"), root + "/newfile.txt");  // not there yet
  // FCVT_EXISTS turns a missing component into a failure, where the line above gets a path for a
  // file still to be made.
  EXPECT_EQ(to_host(FCVT_8_3 | FCVT_EXISTS, "\\NODIR\\NEWFILE.TXT"), "(failed -1)");
}

// Both names cut to report-j.tex, so the DOS name fits two files. Without the flag one of them is
// taken; with it the translation fails.
TEST_F(Lookup, DuplicatesFailUnderNoDups) {
  make_file("report-january.text");
  make_file("report-june.text");
  EXPECT_EQ(to_host(FCVT_8_3, "\\REPORT-J.TEX"), root + "/report-january.text");
  EXPECT_EQ(to_host(FCVT_8_3 | FCVT_NO_DUPS, "\\REPORT-J.TEX"), "(failed -1)");
  char out[NAME_BUF];
  // Called directly, the lookup tells the cases apart: 2 for two matches, with an empty out, and 1
  // for no match.
  EXPECT_EQ(find_unixname(FCVT_8_3 | FCVT_NO_DUPS, root.c_str(), "report-j.tex", 0, 255, out), 2);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(find_unixname(FCVT_8_3, root.c_str(), "nothing.here", 0, 255, out), 1);
}

TEST_F(Lookup, LongNameClientsUseUnderscoreMatching) {
  // cvt_mode_of answers FCVT_8_3 unless the client has this feature, so the flag must be set
  // before the mode word is built.
  bridge_ver_flags = QPX_FEAT_WIN4;
  use_drive(STANDIN_DRIVE_MAP_STANDARD);
  make_file("my:file.txt");
  uint32_t lfn = cvt_mode_of(0x10000000);
  // clean_long_name shows a colon as '_', so an underscore sent by the client has to match the
  // colon in the host name.
  EXPECT_EQ(to_host(lfn, "\\my_file.txt"), root + "/my:file.txt");
  make_file("My_File.txt");
  // Both files fit this request now, and the one spelled exactly as asked wins.
  EXPECT_EQ(to_host(lfn, "\\My_File.txt"), root + "/My_File.txt");
}

TEST_F(Lookup, LinkedNamesResolveThroughTrustedLinksOnly) {
  use_drive(STANDIN_DRIVE_MAP_WIN95);
  make_file("my long document.text");
  // This translation has to come first: mapping the name in the linked style creates the link that
  // the next line resolves.
  EXPECT_EQ(to_dos(FCVT_8_3, root + "/my long document.text"), "\\MY_LON~1.TEX");
  EXPECT_EQ(to_host(FCVT_8_3, "\\MY_LON~1.TEX"), root + "/my long document.text");

  // A link planted to lead out of the directory is not followed.
  ASSERT_EQ(symlink("../../../etc/passwd", (root + "/.mappedfiles/EVIL~1.TXT").c_str()), 0);
  // The target holds slashes, so the link is ignored and the name is handled like one that does
  // not exist: lower-cased, below the root.
  EXPECT_EQ(to_host(FCVT_8_3, "\\EVIL~1.TXT"), root + "/evil~1.txt");
}

// A link is trusted only from the session's user, root or the drive's
// owner: another user's link naming some other file is refused both ways.
TEST_F(Lookup, LinksOfAnotherUserAreRefused) {
  // Two ids apart from the session's own. Giving files to them needs a process with the right to
  // change owners.
  constexpr uid_t OTHER = 4321, DRIVE_OWNER = 5555;
  use_drive(STANDIN_DRIVE_MAP_WIN95);
  make_file("my long document.text");
  make_file("secret plan.text");
  make_file("owner file.text");
  make_dir(".mappedfiles");
  auto plant = [&](const char *link, const char *target, uid_t uid) {
    std::string path = root + "/.mappedfiles/" + link;
    ASSERT_EQ(symlink(target, path.c_str()), 0);
    // lchown changes the link itself; chown would follow it and change the target file.
    ASSERT_EQ(lchown(path.c_str(), uid, uid), 0);
  };
  plant("MY_LON~1.TEX", "secret plan.text", OTHER);
  plant("OWNER_~1.TEX", "owner file.text", DRIVE_OWNER);
  // Makes DRIVE_OWNER the owner of the drive's root, which is what lets the OWNER_~1.TEX link
  // count while the link of OTHER is refused.
  ASSERT_EQ(chown(root.c_str(), DRIVE_OWNER, DRIVE_OWNER), 0);
  log_on(QPX_LOG_NAMES);

  EXPECT_EQ(to_host(FCVT_8_3, "\\MY_LON~1.TEX"), root + "/my_lon~1.tex");
  // The refused link already points at this file, yet its name is not reused: the file gets a link
  // built from its own name.
  EXPECT_EQ(to_dos(FCVT_8_3, root + "/secret plan.text"), "\\SECRET~1.TEX");
  // The refused link still occupies MY_LON~1.TEX in the directory, so the new link takes the next
  // number.
  EXPECT_EQ(to_dos(FCVT_8_3, root + "/my long document.text"), "\\MY_LON~2.TEX");
  EXPECT_NE(log_text().find("mapping link MY_LON~1.TEX owned by uid 4321 refused\n"),
            std::string::npos);
  EXPECT_EQ(to_host(FCVT_8_3, "\\OWNER_~1.TEX"), root + "/owner file.text");
  EXPECT_EQ(to_dos(FCVT_8_3, root + "/owner file.text"), "\\OWNER_~1.TEX");
}

TEST_F(Lookup, CacheAnswersRepeatedPathsUntilTheDriveChanges) {
  make_dir("a-long-directory");
  make_file("a-long-directory/x.txt");
  make_file("a-long-directory/y.txt");
  bridge_ver_flags = QPX_FEAT_WIN4;  // every component is looked up
  // Bits 28 and 26 give FCVT_LFN with 0x0800 and 0x2000.
  uint32_t lfn = cvt_mode_of(0x14000000);
  log_on(QPX_LOG_NAMES);
  EXPECT_EQ(to_host(lfn, "\\a-long-directory\\x.txt"), root + "/a-long-directory/x.txt");
  // One lookup for each of the two components.
  EXPECT_EQ(scans(), 2);
  EXPECT_EQ(to_host(lfn, "\\a-long-directory\\x.txt"), root + "/a-long-directory/x.txt");
  EXPECT_EQ(scans(), 0);
  EXPECT_EQ(to_host(lfn, "\\a-long-directory\\y.txt"), root + "/a-long-directory/y.txt");
  EXPECT_EQ(scans(), 1);  // the directory came from the cache

  drivenum_set(NAMES_DRIVE + 1);
  use_drive(STANDIN_DRIVE_MAP_STANDARD);
  EXPECT_EQ(to_host(lfn, "\\a-long-directory\\y.txt"), root + "/a-long-directory/y.txt");
  // A different drive number makes the cached answers unusable, so both components are looked up
  // again.
  EXPECT_EQ(scans(), 2);

  // Switched off, it stays off for the process: try that in a child.
  pid_t pid = fork();
  if (pid == 0) {
    disable_namecache();
    // Called for its side effect: it restarts the count, so lookups logged before the fork are not
    // included.
    scans();
    std::string want = root + "/a-long-directory/y.txt";
    bool same = to_host(lfn, "\\a-long-directory\\y.txt") == want &&
                to_host(lfn, "\\a-long-directory\\y.txt") == want;
    // Two translations of two components make four lookups when nothing is cached. _exit ends the
    // child without running the exit handlers inherited from the test process.
    _exit(same && scans() == 4 ? 0 : 1);
  }
  int st = -1;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// The first translation may leave report-january.text in the cache. An answer from there would
// hide the second match, so the NO_DUPS request must read the directory again.
TEST_F(Lookup, NoDupsLookupsAreNeverAnsweredFromTheCache) {
  make_file("report-january.text");
  EXPECT_EQ(to_host(FCVT_8_3, "\\REPORT-J.TEX"), root + "/report-january.text");
  make_file("report-june.text");
  EXPECT_EQ(to_host(FCVT_8_3 | FCVT_NO_DUPS, "\\REPORT-J.TEX"), "(failed -1)");
}

TEST_F(Lookup, HostPathsToDosForms) {
  make_dir("dir");
  make_file("dir/readme.txt");
  struct stat st;
  make_file("dir/longfilename.text");
  ASSERT_EQ(stat((root + "/dir/longfilename.text").c_str(), &st), 0);
  EXPECT_EQ(to_dos(FCVT_8_3, root + "/dir/readme.txt"), "\\DIR\\README.TXT");
  EXPECT_EQ(to_dos(FCVT_8_3, ""), "");
  // FCVT_NONE leaves the names alone, but the components of the drive's root are still dropped and
  // the separators changed.
  EXPECT_EQ(to_dos(FCVT_NONE, root + "/dir/readme.txt"), "\\dir\\readme.txt");
  // A nonzero inode takes the single-entry route through mapdirent, so the result has no leading
  // backslash.
  EXPECT_EQ(to_dos(FCVT_8_3, "longfilename.text", static_cast<uint32_t>(st.st_ino),
                   (root + "/dir").c_str()),
            "LON'UN1N.TEX");
  // With FCVT_NONE no mapping runs at all, so the long name comes back unchanged and the number 5
  // has no effect.
  EXPECT_EQ(to_dos(FCVT_NONE, "longfilename.text", 5), "longfilename.text");
  // Host 8859 e-acute is 0x82 in code page 437, 0xE9 in the Windows set.
  make_file("dir/caf\xe9.txt");
  // The short form is upper-cased before translation: capital E-acute is 0xC9 in the host set and
  // 0x90 in code page 437.
  EXPECT_EQ(to_dos(FCVT_8_3, root + "/dir/caf\xe9.txt"), "\\DIR\\CAF\x90.TXT");
  EXPECT_EQ(to_host(FCVT_8_3, "\\DIR\\CAF\x82.TXT"), root + "/dir/caf\xe9.txt");
  // No call to nls_forget_direction is needed, because set_nls_direction compares the client as
  // well as the direction.
  set_nls_client(NLS_CLIENT_WINDOWS);
  EXPECT_EQ(to_dos(FCVT_8_3, root + "/dir/caf\xe9.txt"), "\\DIR\\CAF\xc9.TXT");
  EXPECT_EQ(to_host(FCVT_8_3, "\\DIR\\CAF\xc9.TXT"), root + "/dir/caf\xe9.txt");
}

TEST_F(Lookup, KeepCaseRequestsAreNotLowerCased) {
  bridge_ver_flags = QPX_FEAT_WIN4;
  make_file("Mixed Case Name.Doc");
  EXPECT_EQ(to_host(cvt_mode_of(0x10000000), "\\Mixed Case Name.Doc"),
            root + "/Mixed Case Name.Doc");
  // FCVT_NONE also skips the host name lookup, so the drive's root is not put in front of the
  // path.
  EXPECT_EQ(to_host(FCVT_NONE, "\\UPPER\\Case"), "/UPPER/Case");
}

TEST(ConversionMode, FromTheLongNameFlagWord) {
  struct mode_case {
    uint16_t features;
    uint32_t word, mode;
  };
  // A long-name mode needs both the client feature and bit 28 or 26; bit 31 alone stays FCVT_8_3.
  // The six bits of 0xFC000000 carry over as 0x3F00, while the lowest bit of 0x84000001 leaves no
  // trace.
  const mode_case cases[] = {
      {0, 0x14000000, FCVT_8_3},
      {QPX_FEAT_WIN4, 0, FCVT_8_3},
      {QPX_FEAT_WIN4, 0x80000000, FCVT_8_3},
      {QPX_FEAT_WIN4, 0x10000000, FCVT_LFN | 0x0800},
      {QPX_FEAT_WIN4, 0x04000000, FCVT_LFN | 0x2000},
      {QPX_FEAT_WIN4, 0xFC000000, FCVT_LFN | 0x3F00},
      {QPX_FEAT_WIN4, 0x84000001, FCVT_LFN | 0x2100},
  };
  for (const mode_case &c : cases) {
    bridge_ver_flags = c.features;
    EXPECT_EQ(cvt_mode_of(c.word), c.mode) << std::hex << c.word;
  }
  // The flags are global, so the last case would otherwise leave the long-name feature on for
  // later tests.
  bridge_ver_flags = QPX_FEAT_FAST_LSEEK;
}

TEST_F(Lookup, WildcardMatches) {
  struct match_case {
    const char *name, *pattern;
    uint32_t mode;
    int hit;
  };
  // Rules that are easy to break: a final ? may match nothing, so A fits A?; in long-name mode a
  // final dot may stand for one character or none, so ABC. takes ABC and ABCD but not ABCDE; and
  // *. takes only names without an extension. Cutting to 8.3 length applies with
  // FCVT_MATCH_NOCASE, not in long-name mode.
  const match_case cases[] = {
      {".", "*.*", FCVT_8_3, 1},           {"..", "*.*", FCVT_8_3, 1},
      {".", "*", FCVT_8_3, 0},             {".", "????????.???", FCVT_8_3, 1},
      {"A", "A?", FCVT_8_3, 1},            {"AB", "A?", FCVT_8_3, 1},
      {"ABC", "A?", FCVT_8_3, 0},          {"ABC", "ABC.", FCVT_LFN, 1},
      {"ABCD", "ABC.", FCVT_LFN, 1},       {"ABCDE", "ABC.", FCVT_LFN, 0},
      {"README.TXT", "*.TXT", FCVT_8_3, 1}, {"readme.txt", "*.TXT", FCVT_8_3, 0},
      {"readme.txt", "*.TXT", FCVT_MATCH_NOCASE, 1},
      {"longfilename.text", "LONGFILE.TEX", FCVT_MATCH_NOCASE, 1},
      {"longfilename.text", "LONGFILE.TEX", FCVT_LFN, 0},
      {"noext", "*.", FCVT_LFN, 1},        {"a.b", "*.", FCVT_LFN, 0},
      {"anything.at.all", "*", FCVT_LFN, 1}, {"my:file.txt", "my_file.txt", FCVT_LFN, 1},
      {"my-file.txt", "my_file.txt", FCVT_LFN, 0}, {"my_file.txt", "my_file.txt", FCVT_8_3, 1},
      {"abc", "a*c", FCVT_8_3, 1},         {"abc", "a*d", FCVT_8_3, 0},
      {"abc", "*bc", FCVT_8_3, 1},         {"abc", "a**", FCVT_8_3, 1},
      {"FILE", "FILE.*", FCVT_8_3, 1},     {"FILE.C", "*.", FCVT_8_3, 0},
      {"name. ", "name", FCVT_LFN, 1},     {"Caf\xe9", "CAF\xc9", FCVT_LFN, 1},
  };
  for (const match_case &c : cases)
    EXPECT_EQ(dos_match(c.name, c.pattern, c.mode), c.hit)
        << c.name << " ~ " << c.pattern << " mode " << c.mode;
  // Many stars against a long name that does not match end quickly.
  std::string name(200, 'a'), stars;
  for (int i = 0; i < 100; i++) stars += "*a";
  // The name has no b, so a matcher that retries every split among a hundred stars would run
  // practically without end.
  EXPECT_EQ(dos_match(name.c_str(), (stars + "*b").c_str(), FCVT_LFN), 0);
  EXPECT_EQ(dos_match(name.c_str(), (stars + "*").c_str(), FCVT_LFN), 1);
  // A long-name client compares letters without case everywhere.
  bridge_ver_flags = QPX_FEAT_WIN4;
  // The mode alone would compare case, as the readme.txt row with *.TXT shows; the client feature
  // is what makes this match.
  EXPECT_EQ(dos_match("readme.txt", "README.TXT", FCVT_8_3), 1);
}

// The tunnel code reads its time through fake_clock, so the test moves through the fifteen seconds
// without sleeping.
time_t fake_now;
time_t fake_clock() { return fake_now; }

TEST_F(Lookup, TunnelingPairsLiveFifteenSeconds) {
  set_tunnel_clock(fake_clock);
  std::string first = make_file("a long first name.txt");
  std::string second = make_file("a long second name.txt");
  // Sets a known mode, which the recorded pair must hand back below.
  ASSERT_EQ(chmod(first.c_str(), 0640), 0);
  char host[NAME_PATH_BUF];
  uid_t uid;
  gid_t gid;
  mode_t mode;

  fake_now = 1000;
  set_tunneling_name(FCVT_8_3, "\\A_LONG~1.TXT", first.c_str());
  fake_now = 1010;
  ASSERT_EQ(get_tunneling_name(FCVT_8_3, "\\A_LONG~1.TXT", host, &uid, &gid, &mode), 1);
  EXPECT_EQ(host, first);
  EXPECT_EQ(mode & 0777, 0640u);
  EXPECT_EQ(uid, getuid());
  // The DOS name is compared with its case, so the lower-case spelling finds nothing.
  EXPECT_EQ(get_tunneling_name(FCVT_8_3, "\\a_long~1.txt", host, &uid, &gid, &mode), 0);
  EXPECT_EQ(get_tunneling_name(FCVT_LFN, "\\A_LONG~1.TXT", host, &uid, &gid, &mode), 0);

  fake_now = 1015;  // still alive at creation + 15
  EXPECT_EQ(get_tunneling_name(FCVT_8_3, "\\A_LONG~1.TXT", host, &uid, &gid, &mode), 1);
  // One second later the age is 16 and the pair no longer answers.
  fake_now = 1016;
  EXPECT_EQ(get_tunneling_name(FCVT_8_3, "\\A_LONG~1.TXT", host, &uid, &gid, &mode), 0);

  fake_now = 1100;  // two deletes of one DOS name: the later pair wins
  set_tunneling_name(FCVT_8_3, "\\A_LONG~1.TXT", first.c_str());
  fake_now = 1105;
  set_tunneling_name(FCVT_8_3, "\\A_LONG~1.TXT", second.c_str());
  // At 1105 both pairs are still alive, so this shows the choice between them and not an expiry.
  EXPECT_EQ(get_tunneling_name(FCVT_8_3, "\\A_LONG~1.TXT", host, &uid, &gid, &mode), 1);
  EXPECT_EQ(host, second);

  // Long-name requests neither record nor find pairs; a missing file is not recorded.
  fake_now = 2000;
  set_tunneling_name(FCVT_LFN, "\\LFN.TXT", first.c_str());
  set_tunneling_name(FCVT_8_3, "\\GONE.TXT", (root + "/gone.txt").c_str());
  EXPECT_EQ(get_tunneling_name(FCVT_8_3, "\\LFN.TXT", host, &uid, &gid, &mode), 0);
  EXPECT_EQ(get_tunneling_name(FCVT_8_3, "\\GONE.TXT", host, &uid, &gid, &mode), 0);
  fake_now = 2016;
  set_tunneling_name(FCVT_8_3, "\\X.TXT", first.c_str());  // sweeps the expired ones
  // The clock hook outlives this test, so real time is put back; otherwise later pairs would be
  // dated by a frozen fake_now.
  set_tunnel_clock([] { return time(nullptr); });
}

TEST_F(Lookup, TranslationDirections) {
  EXPECT_EQ(set_nls_direction(NLS_CLIENT_TO_HOST), 0);
  // The repeat returns early, without a call to the library.
  EXPECT_EQ(set_nls_direction(NLS_CLIENT_TO_HOST), 0);
  // An unknown direction also forgets the last selection. The next check depends on it: a
  // remembered NLS_CLIENT_TO_HOST would answer 0 without looking at the missing table.
  EXPECT_EQ(set_nls_direction(7), -1);
  kcsTable *dos = dos_table;
  dos_table = nullptr;  // a missing table is refused, and tried again next time
  EXPECT_NE(set_nls_direction(NLS_CLIENT_TO_HOST), 0);
  dos_table = dos;
  // The refusal was not remembered as a selection, so the same direction is tried again and
  // succeeds.
  EXPECT_EQ(set_nls_direction(NLS_CLIENT_TO_HOST), 0);
  EXPECT_EQ(set_nls_client(NLS_CLIENT_WINDOWS), NLS_CLIENT_DOS);
  char out[NAME_PATH_BUF];
  EXPECT_EQ(cvt_to_unix("caf\xe9", out), 0);  // Windows e-acute is the host's
  EXPECT_STREQ(out, "caf\xe9");
  EXPECT_EQ(set_nls_client(NLS_CLIENT_DOS), NLS_CLIENT_WINDOWS);
  // The direction is the same as in the last translation, but the client has changed, so the DOS
  // table is selected and 0x82 becomes the host's 0xE9.
  EXPECT_EQ(cvt_to_unix("caf\x82", out), 0);
  EXPECT_STREQ(out, "caf\xe9");
  EXPECT_EQ(cvt_to_dos("caf\xe9", out), 0);
  EXPECT_STREQ(out, "caf\x82");
}

}  // namespace
