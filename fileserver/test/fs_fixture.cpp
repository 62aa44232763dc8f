#include "fs_fixture.h"

#include <cstdio>

#include "request/qpx_server.h"
#include "request/site_features.h"
#include "vxllog.h"

void FsFixture::SetUp() {
  ASSERT_TRUE(standin_start(FIXTURE_GUEST_SIZE));
  qpx_last_error = 0;
  fake_file_mode = 0;
  fake_file_desc = -1;
  bridge_ver_flags = QPX_FEAT_FAST_LSEEK;
  dbgEnable = 0;
  logFile = nullptr;
}

void FsFixture::TearDown() {
  if (logFile != nullptr) fclose(logFile);
  logFile = nullptr;
  dbgEnable = 0;
  standin_stop();
}

void FsFixture::log_on(uint32_t mask) {
  if (logFile != nullptr) fclose(logFile);
  logFile = tmpfile();
  ASSERT_NE(logFile, nullptr);
  dbgEnable = mask;
}

std::string FsFixture::log_text() {
  std::string out;
  if (logFile == nullptr) return out;
  fflush(logFile);
  // The position after the flush is taken as the log's length; the final seek to the end lets
  // later messages append.
  long end = ftell(logFile);
  rewind(logFile);
  out.resize(static_cast<size_t>(end));
  size_t n = fread(&out[0], 1, out.size(), logFile);
  out.resize(n);
  fseek(logFile, 0, SEEK_END);
  return out;
}
