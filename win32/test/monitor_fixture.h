// A fresh monitor over empty stand-ins: drive j is a temporary directory, the
// monitor's string resources are loaded, and the DLL is attached.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "monitor.h"
#include "native_layer.h"

inline const char* const kPortKey = "System\\CurrentControlSet\\Services\\Vexal\\port";
inline const char* const kEnvKey = "System\\CurrentControlSet\\Services\\Vexal\\env";

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void AddRegistryPort(const std::string& name, const std::string& description);
  void Initialize();  // InitializeMonitorEx into table_
  IniPort* OpenPort(const char* name);  // through the table; null when refused
  std::string ReadHostFile(const std::string& windowsPath);
  std::vector<std::string> BlocksWithCode(uint16_t funCode);

  MonitorTable table_ = {};
  std::string driveJ_;  // host directory of drive j
};
