// Directory search through the protocol client: one-entry searches with
// their early replies, FAST_FIND batches, filters and the context table.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "dirs/search.h"
#include "fs_names_fixture.h"
#include "fsdir_standin.h"
#include "io/vdesc_table.h"
#include "names/name_map.h"
#include "names/name_xlate.h"
#include "request/dos_attr.h"
#include "request/site_features.h"

namespace {

// Each test runs its searches as one client process through call(). Replies carry the context in
// fdsc, which the next request must hand back, and search_open_count() shows whether the server
// has let the contexts go.
class SearchTest : public NamesFixture {
 protected:
  // Requests go out as process 7, so deldir_pid(7) in a test ends the searches opened here. seq is
  // raised before sending, so the member still holds the number that the reply must echo.
  client_reply call(uint8_t req, const std::string &text, uint8_t attr = 0, uint16_t fdsc = 0,
                    uint32_t offset = 0) {
    client_request r;
    r.req = req;
    r.seq = ++seq;
    r.text = text;
    r.attr = attr;
    r.fdsc = fdsc;
    r.offset = offset;
    r.pid = 7;
    r.drvNum = NAMES_DRIVE;
    // The pattern travels with its NUL. An empty text is sent with no bytes at all, as the
    // continuation requests do.
    if (!text.empty()) r.text.push_back('\0');
    return client_call(r);
  }
  // First name of a one-entry reply's text.
  static std::string name_of(const client_reply &rep) {
    // An empty text has no first byte to read, so it gives an empty name instead of a string built
    // from data().
    if (rep.text.empty()) return "";
    return std::string(reinterpret_cast<const char *>(rep.text.data()));
  }
  // All names of a one-entry search of pattern (SEARCH, then NEXT_SEARCH to the end).
  std::vector<std::string> list(const std::string &pattern, uint8_t attr) {
    std::vector<std::string> names;
    client_reply rep = call(REQ_SEARCH, pattern, attr);
    // Any result but success ends the loop. The check after it then accepts only the normal end,
    // so a search that breaks off with another error fails the test instead of giving a short
    // list.
    while (rep.delivered && rep.hdr.res == RESP_SUCCESS) {
      EXPECT_EQ(rep.hdr.seq, seq);
      names.push_back(name_of(rep));
      // The context number comes from the latest reply, not from the first one.
      rep = call(REQ_NEXT_SEARCH, "", attr, rep.hdr.fdsc);
    }
    EXPECT_EQ(rep.hdr.res, RESP_NO_MORE_FILES);
    return names;
  }
  uint8_t seq = 0;
};

// FAST_FIND records of a reply: {length, position, name}.
struct record {
  uint16_t length;
  uint32_t position;
  std::string name;
};
// Walks the packed records by their own length field. The walk ends when less than a record header
// is left; each name is read up to its NUL, so padding after it is not seen.
std::vector<record> records_of(const client_reply &rep) {
  std::vector<record> out;
  size_t at = 0;
  while (at + sizeof(fast_find_record) <= rep.text.size()) {
    fast_find_record r;
    memcpy(&r, rep.text.data() + at, sizeof r);
    out.push_back({r.length, r.position,
                   std::string(reinterpret_cast<const char *>(rep.text.data() + at + sizeof r))});
    // A zero length would leave the offset where it is and repeat the same record without end.
    if (r.length == 0) break;
    at += r.length;
  }
  return out;
}

TEST_F(SearchTest, OneEntrySearchSendsEarlyAndEndsWithNoMoreFiles) {
  for (const char *n : {"a.txt", "b.txt", "c.doc"}) make_file(n);
  std::vector<std::string> names = list("\\*.TXT", 0);
  // A multiset keeps repeats, so a name delivered twice would fail the comparison.
  std::multiset<std::string> got(names.begin(), names.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_EQ(search_open_count(), 0) << "finished searches keep no context";
}

TEST_F(SearchTest, TwoHundredNamesWithoutLossOrDuplicate) {
  std::set<std::string> want;
  for (int i = 0; i < 200; i++) {
    char n[16];
    snprintf(n, sizeof n, "f%03d.dat", i);
    make_file(n);
    snprintf(n, sizeof n, "F%03d.DAT", i);
    want.insert(n);
  }
  std::vector<std::string> names = list("\\*.*", 0);
  // The count and the set work together: the count shows a repeated name, which the set would
  // swallow, and the set shows a missing or wrong one.
  EXPECT_EQ(names.size(), 200u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);

  // The same through FAST_FIND batches, positions being small ordinals.
  bridge_ver_flags |= QPX_FEAT_FAST_FIND;
  std::vector<std::string> fast;
  client_reply rep = call(REQ_FIND_FIRST, "\\*.*", 0);
  while (rep.hdr.res == RESP_SUCCESS) {
    std::vector<record> rs = records_of(rep);
    ASSERT_FALSE(rs.empty());
    for (const record &r : rs) {
      // The bound is the 200 files plus two, so positions cannot be large host directory offsets.
      EXPECT_LE(r.position, 202u);
      fast.push_back(r.name);
    }
    // A batch goes on from the position of its last record, sent back as the offset together with
    // the context number.
    rep = call(REQ_NEXT_FIND, "", 0, rep.hdr.fdsc, rs.back().position);
  }
  EXPECT_EQ(rep.hdr.res, RESP_NO_MORE_FILES);
  EXPECT_EQ(fast.size(), 200u);
  EXPECT_EQ(std::set<std::string>(fast.begin(), fast.end()), want);
}

TEST_F(SearchTest, FastFindDeliversTwentyNamesInBatchesOfEight) {
  for (int i = 0; i < 20; i++) make_file("n" + std::to_string(i));
  bridge_ver_flags |= QPX_FEAT_FAST_FIND;
  std::vector<size_t> batches;
  client_reply rep = call(REQ_FIND_FIRST, "\\*.*", 0);
  while (rep.hdr.res == RESP_SUCCESS) {
    EXPECT_EQ(rep.hdr.seq, seq);
    std::vector<record> rs = records_of(rep);
    size_t total = 0;
    for (const record &r : rs) {
      EXPECT_EQ(r.length % 4, 0) << r.name;
      // A record is 17 fixed bytes, the name and its NUL, rounded up to a multiple of 4. N0 gives
      // (17 + 2 + 1 + 3) & ~3 = 20, and N19 gives 24.
      EXPECT_EQ(r.length, (17 + r.name.size() + 1 + 3) & ~3u) << r.name;
      total += r.length;
    }
    EXPECT_EQ(total, rep.hdr.t_cnt);
    batches.push_back(rs.size());
    rep = call(REQ_NEXT_FIND, "", 0, rep.hdr.fdsc, rs.back().position);
  }
  // Twenty names fill two batches of 8 and leave 4. The short batch is still a success; only the
  // request after it reports the end.
  EXPECT_EQ(batches, (std::vector<size_t>{8, 8, 4}));
  EXPECT_EQ(rep.hdr.res, RESP_NO_MORE_FILES);
  EXPECT_EQ(search_open_count(), 0);
}

TEST_F(SearchTest, DotsHiddenFilesAndMappingDirectory) {
  make_file("visible");
  make_file(".secret");
  make_dir(".mappedfiles");
  make_dir("sub");
  make_file("sub/inner");
  // A dot name is no 8.3 name: it is listed under its generated name.
  char mapped[NAME_PATH_BUF];
  // The generated name is asked from the translation itself, so the test does not depend on how
  // such names are formed.
  ASSERT_EQ(cvt_fname_to_dos(FCVT_8_3, root.c_str(), ".secret", mapped, 1), 0);
  const std::string secret = mapped;
  // Hidden files and directories appear only when their attribute bit is asked for, while plain
  // files always do. The mapping directory stays out even with both bits set. The drive's root
  // lists no dot entries, but a subdirectory gives both, and the question-mark pattern matches the
  // same names as the star pattern.
  struct want {
    const char *pattern;
    uint8_t attr;
    std::set<std::string> names;
  } cases[] = {
      {"\\*.*", 0, {"VISIBLE"}},
      {"\\*.*", DOS_ATTR_HIDDEN, {"VISIBLE", secret}},
      {"\\*.*", DOS_ATTR_HIDDEN | DOS_ATTR_DIRECTORY, {"VISIBLE", secret, "SUB"}},
      {"\\SUB\\*.*", DOS_ATTR_DIRECTORY, {".", "..", "INNER"}},
      {"\\SUB\\????????.???", DOS_ATTR_DIRECTORY, {".", "..", "INNER"}},
  };
  for (const want &c : cases) {
    std::vector<std::string> names = list(c.pattern, c.attr);
    std::set<std::string> got(names.begin(), names.end());
    // A set drops repeats, so equal sizes mean that no name came twice.
    EXPECT_EQ(got.size(), names.size()) << c.pattern;
    EXPECT_EQ(got, c.names) << c.pattern << " attr " << int(c.attr);
  }
}

TEST_F(SearchTest, SingleNamesEmptyMatchesAndDirectories) {
  make_file("one.txt");
  make_dir("dir");
  // A name without wildcards can match once only, so the reply is complete and no context is kept.
  // Both fdsc and offset carry the no-context mark, and continuing with that mark simply reports
  // the end.
  client_reply rep = call(REQ_SEARCH, "\\ONE.TXT", 0);
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(rep.hdr.fdsc, SEARCH_NO_CONTEXT);
  EXPECT_EQ(rep.hdr.offset, SEARCH_NO_CONTEXT);
  EXPECT_EQ(name_of(rep), "ONE.TXT");
  EXPECT_EQ(call(REQ_NEXT_SEARCH, "", 0, SEARCH_NO_CONTEXT).hdr.res, RESP_NO_MORE_FILES);
  EXPECT_EQ(search_open_count(), 0);

  // The same empty match ends differently by request: SEARCH says no more files, FIND_FIRST says
  // file not found. A missing directory is path not found in both forms, with and without
  // wildcards. A directory named exactly is found only with its attribute bit.
  struct {
    uint8_t req;
    const char *text;
    uint8_t attr;
    uint8_t res;
  } cases[] = {
      {REQ_SEARCH, "\\*.XYZ", 0, RESP_NO_MORE_FILES},
      {REQ_FIND_FIRST, "\\*.XYZ", 0, RESP_FILE_NOT_FOUND},
      {REQ_SEARCH, "\\DIR", 0, RESP_NO_MORE_FILES},
      {REQ_SEARCH, "\\DIR", DOS_ATTR_DIRECTORY, RESP_SUCCESS},
      {REQ_SEARCH, "\\NONE\\*.*", 0, RESP_PATH_NOT_FOUND},
      {REQ_SEARCH, "\\NONE\\X", 0, RESP_PATH_NOT_FOUND},
      {REQ_SEARCH, "\\MISSING", 0, RESP_NO_MORE_FILES},
  };
  for (const auto &c : cases)
    EXPECT_EQ(call(c.req, c.text, c.attr).hdr.res, c.res) << c.text;
}

TEST_F(SearchTest, VolumeLabel) {
  standin_set_label("");
  client_reply rep = call(REQ_SEARCH, "\\*.*", 8);
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(rep.hdr.attr, 8);
  EXPECT_EQ(rep.hdr.xmitCode, QPX_XMIT_NEW);
  EXPECT_EQ(name_of(rep), root);
  // The count includes the closing NUL.
  EXPECT_EQ(rep.hdr.t_cnt, root.size() + 1);

  standin_set_label("WORK");
  bridge_ver_flags |= QPX_FEAT_FAST_FIND;
  rep = call(REQ_FIND_FIRST, "\\*.*", 8);
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(rep.hdr.fdsc, SEARCH_NO_CONTEXT);
  // Four characters, the NUL and 20 more bytes make 25. This count is not a multiple of 4, unlike
  // the totals of the file batches.
  EXPECT_EQ(rep.hdr.t_cnt, 4 + 1 + 20);
  std::vector<record> rs = records_of(rep);
  ASSERT_FALSE(rs.empty());
  EXPECT_EQ(rs[0].name, "WORK");
  // Index 16 is the last of the 17 fixed bytes that stand before the name.
  EXPECT_EQ(rep.text[16], 8) << "record attribute";

  // A label directory on the drive: its entry is the label.
  make_file(".labeldosdrive/mydisk");
  // Without the feature bit the reply text is the bare name again, which is what name_of() reads.
  bridge_ver_flags &= static_cast<uint16_t>(~QPX_FEAT_FAST_FIND);
  rep = call(REQ_SEARCH, "\\*.*", 8);
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(name_of(rep), "MYDISK");
  standin_set_label("");
}

TEST_F(SearchTest, AbandonedSearchesDoNotStarveOpens) {
  for (int i = 0; i < 3; i++) make_file("f" + std::to_string(i));
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be set again at the
  // end.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<uint16_t> ids;
  // Each search stops after the first of three files and stays open. With 64 descriptors allowed,
  // 300 contexts cannot each hold an open directory stream, so the server has to do with fewer
  // streams than contexts.
  for (int i = 0; i < 300; i++) {
    client_reply rep = call(REQ_SEARCH, "\\*.*", 0);
    ASSERT_EQ(rep.hdr.res, RESP_SUCCESS) << i;
    ids.push_back(rep.hdr.fdsc);
  }
  EXPECT_EQ(search_open_count(), 300);
  EXPECT_LE(search_stream_count(), SEARCH_STREAMS_MAX);
  int fd = open(root.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << "descriptors left for opens";
  if (fd >= 0) close(fd);
  // The oldest search still goes on where it stopped.
  client_reply rep = call(REQ_NEXT_SEARCH, "", 0, ids.front());
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  rep = call(REQ_NEXT_SEARCH, "", 0, ids.front());
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(call(REQ_NEXT_SEARCH, "", 0, ids.front()).hdr.res, RESP_NO_MORE_FILES);
  deldir_pid(7);
  EXPECT_EQ(search_open_count(), 0);
  setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace

namespace {

TEST_F(SearchTest, TheTableHoldsTwentyFiveThousandSearches) {
  make_file("x");
  make_file("y");  // a second entry keeps each search open after its first reply
  log_on(0x1);  // a mask bit that no search line uses: the message reaches the log
  // Fills every context. The searches are never continued, so none of them ends by itself.
  for (int i = 0; i < SEARCH_CONTEXTS_MAX; i++) {
    client_reply rep = call(REQ_SEARCH, "\\*.*", 0);
    ASSERT_EQ(rep.hdr.res, RESP_SUCCESS) << i;
  }
  // The request that finds the table full is refused with path not found. It is sent twice so that
  // the log can show that the message is not repeated.
  EXPECT_EQ(call(REQ_SEARCH, "\\*.*", 0).hdr.res, RESP_PATH_NOT_FOUND);
  EXPECT_EQ(call(REQ_SEARCH, "\\*.*", 0).hdr.res, RESP_PATH_NOT_FOUND);
  std::string log = log_text();
  size_t first = log.find("ADDDIR_FULLTABLE");
  EXPECT_NE(first, std::string::npos) << log.substr(0, 400);
  EXPECT_EQ(log.find("ADDDIR_FULLTABLE", first + 1), std::string::npos) << "shown once";
  // A freed context is the next one handed out.
  search_ctx *c = swapin_dir(123);
  ASSERT_NE(c, nullptr);
  del_dir(c);
  EXPECT_EQ(call(REQ_SEARCH, "\\*.*", 0).hdr.fdsc, 123);
  deldir_pid(7);
  EXPECT_EQ(search_open_count(), 0);
}

}  // namespace

namespace {

// Names of a one-entry reply's text, NUL-separated.
std::vector<std::string> names_of(const client_reply &rep) {
  // A name is stored when its NUL arrives, so bytes after the last NUL are dropped and two NULs in
  // a row give an empty name.
  std::vector<std::string> out;
  std::string cur;
  for (uint8_t b : rep.text) {
    if (b == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(b);
    }
  }
  return out;
}

TEST_F(SearchTest, LongNameAndHostListingTexts) {
  make_file("Long File Name.text");
  bridge_ver_flags |= QPX_FEAT_WIN4;
  // The request is built by hand because call() has no way to set f_size or mode. That is also why
  // the pattern gets its NUL here.
  client_request r;
  r.req = REQ_FIND_FIRST;
  r.text = std::string("\\*.*") + '\0';
  r.f_size = 0x10000000;  // long-name request
  r.drvNum = NAMES_DRIVE;
  r.pid = 7;
  client_reply rep = client_call(r);
  ASSERT_EQ(rep.hdr.res, RESP_SUCCESS);
  std::vector<std::string> names = names_of(rep);
  // A long-name reply holds two strings, the short name and then the host name.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_LE(names[0].size(), 12u) << "8.3 name first";
  EXPECT_EQ(names[1], "Long File Name.text");

  // findMode 1: host name, owner, DOS name (and the group for a 5.1 client).
  standin_conn()->client_version[0] = 5;
  standin_conn()->client_version[1] = 1;
  bridge_ver_flags &= static_cast<uint16_t>(~QPX_FEAT_WIN4);
  r.req = REQ_SEARCH;
  r.f_size = 0;
  r.mode = 1;
  rep = client_call(r);
  ASSERT_EQ(rep.hdr.res, RESP_SUCCESS);
  names = names_of(rep);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "Long File Name.text");
  const struct passwd *pw = getpwuid(getuid());
  const struct group *gr = getgrgid(getgid());
  // An owner or group without an entry in the system's tables is shown as its decimal number.
  EXPECT_EQ(names[1], pw != nullptr ? pw->pw_name : std::to_string(getuid()));
  EXPECT_EQ(names[3], gr != nullptr ? gr->gr_name : std::to_string(getgid()));
  // The searches were sent with pid 7 as well, so contexts they left open go here.
  deldir_pid(7);
}

}  // namespace
