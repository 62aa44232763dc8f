// Fixture of the file server's tests: a fresh stand-in monitor with guest
// memory and connection record, the server's process state reset, and the log
// captured in a temporary file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "monitor_standin.h"
#include "qpx_client.h"

constexpr uint32_t FIXTURE_GUEST_SIZE = 0x110000;

class FsFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Turns logging on with mask (the log file is emptied).
  void log_on(uint32_t mask);
  // Everything logged since log_on.
  std::string log_text();
};
