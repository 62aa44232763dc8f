// Guest memory for the tests: a mapped temporary file registered as the
// memory image, with helpers that lay out region descriptors in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "request/monitor_services.h"

constexpr uint32_t GUEST_TEST_SIZE = 0x40000;

class GuestTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  uint8_t *at(uint32_t paddr) { return guest + paddr; }
  // Writes a descriptor at paddr with the {paddr, size} regions; avail 0
  // means as many as are used. Its host address.
  edds *put_edds(uint32_t paddr, const std::vector<std::pair<uint32_t, uint32_t>> &regions,
                 uint16_t avail = 0);
  // A temporary host file holding text; its descriptor (read and write).
  int temp_file(const std::string &text);
  std::string file_text(int fd);
  // Log lines written while the returned text was collected: start, then end.
  void log_start(uint32_t mask);
  std::string log_end();

  uint8_t *guest = nullptr;
  std::vector<int> fds;
  FILE *log = nullptr;
};
