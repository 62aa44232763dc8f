/*
 * Adds to the base fixture three code-set tables and a drive whose root is a new directory under
 * /tmp. Set-up makes that directory before the drive becomes current, because the switch changes
 * into it. Tear-down removes the whole temporary tree and puts the process-wide name mapping
 * settings back for the next test.
 */
#include "fs_names_fixture.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

#include "kcs.h"
#include "names/name_map.h"
#include "names/name_nls.h"
#include "nls.h"
#include "request/monitor_services.h"
#include "request/site_features.h"

void NamesFixture::SetUp() {
  FsFixture::SetUp();
  unix_table = kcs_get_table("8859", KCS_BUILD_DIR);
  dos_table = kcs_get_table("pc437", KCS_BUILD_DIR);
  win_table = kcs_get_table("pc1252", KCS_BUILD_DIR);
  ASSERT_NE(unix_table, nullptr);
  ASSERT_NE(dos_table, nullptr);
  ASSERT_NE(win_table, nullptr);
  set_nls_client(NLS_CLIENT_DOS);
  nls_forget_direction();
  char tmpl[] = "/tmp/fsreq-names.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root = std::string(tmpl) + "/root";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  use_drive(STANDIN_DRIVE_MAP_STANDARD);
}

void NamesFixture::TearDown() {
  // Making the drive current moved the process into the tree that is deleted next, so it leaves
  // first.
  EXPECT_EQ(chdir("/"), 0);
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(root).parent_path(), ec);
  nls_forget_direction();
  for (kcsTable **t : {&unix_table, &dos_table, &win_table}) {
    kcs_release_table(*t);
    *t = nullptr;
  }
  set_map_standard();
  set_map_hash_len(5);
  case_mapping = 1;
  FsFixture::TearDown();
}

void NamesFixture::use_drive(int options) {
  standin_set_drive(NAMES_DRIVE, root.c_str(), options);
  drivenum_set(NAMES_DRIVE);
}

std::string NamesFixture::make_file(const std::string &relative) {
  std::string path = root + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE *f = fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr) << path;
  if (f != nullptr) fclose(f);
  return path;
}

void NamesFixture::make_dir(const std::string &relative) {
  std::filesystem::create_directories(root + "/" + relative);
}
