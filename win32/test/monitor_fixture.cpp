/*
 * Sets up and tears down the surroundings of each monitor test, and gives tests short ways to add
 * ports, open them and read back results. Initialize fills table_, so it has to run before
 * OpenPort.
 */
#include "monitor_fixture.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "texts.h"

void MonitorTest::SetUp() {
  // Must come first, as it would otherwise wipe the settings made below.
  layer_reset();
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char dir[] = "/tmp/vxlpmon-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  driveJ_ = dir;
  // Jobs spool to \tmp on drive j by default, and the directory must exist for that.
  std::filesystem::create_directory(driveJ_ + "/tmp");
  layer_set_drive_root('j', driveJ_);
  layer_set_string_resource(IDS_NOTHING_TO_CONFIGURE, TEXT_NOTHING_TO_CONFIGURE);
  layer_set_string_resource(IDS_USE_CONFIG_TO_ADD, TEXT_USE_CONFIG_TO_ADD);
  layer_set_string_resource(IDS_PRINT_MANAGER, TEXT_PRINT_MANAGER);
  layer_set_vm_pid(77);
  DllEntryPoint(reinterpret_cast<HINSTANCE>(0x400000), DLL_PROCESS_ATTACH, nullptr);
}

void MonitorTest::TearDown() {
  // Detaching precedes the checks so that whatever the DLL releases on detach is not counted as
  // left over.
  DllEntryPoint(reinterpret_cast<HINSTANCE>(0x400000), DLL_PROCESS_DETACH, nullptr);
  EXPECT_EQ(layer_reg_open_keys(), 0) << "registry keys left open";
  EXPECT_EQ(layer_open_printers(), 0) << "printers left open";
  EXPECT_EQ(layer_open_files(), 0) << "files left open";
  EXPECT_EQ(layer_live_allocations(), 0u) << "local memory not freed";
  std::filesystem::remove_all(driveJ_);
}

void MonitorTest::AddRegistryPort(const std::string& name, const std::string& description) {
  layer_reg_set_string(std::string(kPortKey) + "\\" + name, "PortDesc", description);
}

void MonitorTest::Initialize() { ASSERT_TRUE(InitializeMonitorEx(nullptr, &table_)); }

IniPort* MonitorTest::OpenPort(const char* name) {
  HANDLE port = nullptr;
  if (!table_.pfnOpenPort(const_cast<char*>(name), &port)) return nullptr;
  return static_cast<IniPort*>(port);
}

std::string MonitorTest::ReadHostFile(const std::string& windowsPath) {
  std::ifstream in(layer_host_path(windowsPath), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> MonitorTest::BlocksWithCode(uint16_t funCode) {
  std::vector<std::string> found;
  for (const std::string& block : layer_qpx_blocks()) {
    uint16_t code;
    // The function code is at bytes 6 and 7 of a block; copying it avoids a misaligned read.
    memcpy(&code, block.data() + 6, sizeof code);
    if (code == funCode) found.push_back(block);
  }
  return found;
}
