// Ports: registry discovery, lookup by name, deletion and enumeration.
#include <string.h>

#include "monitor_fixture.h"

namespace {

TEST_F(MonitorTest, PortNamesMatchWithOrWithoutTrailingColon) {
  AddRegistryPort("LPT1:", "Laser");
  AddRegistryPort("lp0", "Draft");
  AddRegistryPort("COM1", "plain");
  AddRegistryPort("COM1:", "colon");  // the same port as COM1: not listed again
  Initialize();
  // Names match, ignoring case, when they are equal or differ by one final colon. "LPT1::" is
  // "LPT1:" plus one colon and is found, while "lp0::" is two colons away from "lp0" and is
  // refused.
  struct Case {
    const char* query;
    const char* found;  // null: refused
  } cases[] = {
      {"LPT1:", "LPT1:"}, {"LPT1", "LPT1:"}, {"lpt1", "LPT1:"}, {"lp0", "lp0"},
      {"LP0:", "lp0"},    {"COM1", "COM1"},  {"com1:", "COM1"}, {"lp", nullptr},
      {"LPT1::", "LPT1:"}, {"lp0::", nullptr}, {"", nullptr}, {":", nullptr},
  };
  for (const Case& c : cases) {
    IniPort* port = OpenPort(c.query);
    if (c.found == nullptr) {
      EXPECT_EQ(port, nullptr) << c.query;
    } else {
      ASSERT_NE(port, nullptr) << c.query;
      // The port keeps its registry spelling, whatever the query looked like.
      EXPECT_STREQ(port->pName, c.found) << c.query;
    }
  }
  HANDLE unused = nullptr;
  EXPECT_FALSE(table_.pfnOpenPort(nullptr, &unused));
}

TEST_F(MonitorTest, RegistryPortsAreReadOnceAndNeedADescription) {
  // The description is present but empty, stored as a lone terminator, which differs from the key
  // below that has no value at all.
  AddRegistryPort("LPT1:", "");
  layer_reg_add_key(std::string(kPortKey) + "\\NoDesc");
  AddRegistryPort(std::string(300, 'L'), "name too long for the enumeration buffer");
  // These 256 bytes carry no terminator, and the port is expected to stay out of the list.
  layer_reg_set_bytes(std::string(kPortKey) + "\\Unterminated", "PortDesc",
                      std::string(256, 'd'));
  AddRegistryPort("lp0", "after the long one");
  Initialize();
  // Initialize has already run, so this port can only appear if enumeration reads the registry
  // again.
  AddRegistryPort("lp1", "added later");

  DWORD needed = 0, returned = 0;
  BYTE buffer[512];
  ASSERT_TRUE(table_.pfnEnumPorts(nullptr, 1, buffer, sizeof buffer, &needed, &returned));
  ASSERT_EQ(returned, 3u);
  const PortInfo1* info = reinterpret_cast<const PortInfo1*>(buffer);
  EXPECT_STREQ(info[0].pName, "LPT1:");
  EXPECT_STREQ(info[1].pName, "lp0");
  EXPECT_STREQ(info[2].pName, "lp1");
  // An empty description stands for the port name; each port is in the list once.
  EXPECT_STREQ(g_monitor.ports->pDeviceDesc, "LPT1:");
  // A second pass reads the same keys and must not list any port twice.
  ASSERT_TRUE(table_.pfnEnumPorts(nullptr, 1, buffer, sizeof buffer, &needed, &returned));
  EXPECT_EQ(returned, 3u);
  for (IniPort* port = g_monitor.ports; port != nullptr; port = port->next) {
    EXPECT_EQ(port->signature, 0x4F50u);
    // The size covers the record and the name with its terminator, so "LPT1:" adds 6 bytes.
    EXPECT_EQ(port->cb, sizeof(IniPort) + strlen(port->pName) + 1);
    EXPECT_EQ(port->flags, static_cast<uint32_t>(PORT_FROM_REGISTRY));
  }
}

TEST_F(MonitorTest, DeletePortRefusesUnknownRegistryAndBusyPorts) {
  AddRegistryPort("LPT1:", "Laser");
  Initialize();
  // The port list is shared state, so the section is held while entries are added.
  EnterCriticalSection(&g_monitor.section);
  ASSERT_NE(CreateMonitorPortEntry("FILE2", nullptr), nullptr);
  ASSERT_NE(CreateMonitorPortEntry("FILE3", "busy"), nullptr);
  LeaveCriticalSection(&g_monitor.section);
  // The list runs LPT1:, FILE2, FILE3, so this marks FILE3 as busy.
  g_monitor.ports->next->next->flags |= PORT_JOB_OPEN;

  // The order of the rows matters: "file2" deletes the port, so the later "FILE2" finds nothing.
  struct Case {
    const char* name;
    BOOL result;
    DWORD error;
  } cases[] = {
      {"NOSUCH", FALSE, ERROR_UNKNOWN_PORT},
      {"LPT1", FALSE, ERROR_INVALID_PRINTER_COMMAND},
      {"FILE3", FALSE, ERROR_INVALID_PRINTER_COMMAND},
      {"file2", TRUE, 0},
      {"FILE2", FALSE, ERROR_UNKNOWN_PORT},
  };
  for (const Case& c : cases) {
    // Clears the error left by the previous row, since the successful deletion expects 0.
    SetLastError(0);
    EXPECT_EQ(table_.pfnDeletePort(nullptr, nullptr, const_cast<char*>(c.name)), c.result)
        << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_STREQ(g_monitor.ports->next->pName, "FILE3");
}

// Gives the enumeration tests two known ports. The base SetUp has to run first because it resets
// the registry.
class EnumPortsTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    AddRegistryPort("LPT1:", "Laser");  // level 1: 4+6; level 2: 20+6+11+6
    AddRegistryPort("lp0", "");          // level 1: 4+4; level 2: 20+4+11+4
    Initialize();
  }
};

TEST_F(EnumPortsTest, SizesAndShortBuffers) {
  // Level 1 needs 10 + 8 = 18 bytes and level 2 needs 43 + 39 = 82. The 11 is "Local Port" with
  // its terminator, and lp0 has its own name as description.
  struct Case {
    DWORD level;
    DWORD needed;
  } cases[] = {{1, 18}, {2, 82}};
  for (const Case& c : cases) {
    BYTE buffer[128];
    // Starts at a value other than 0, so the check below proves that the call wrote it.
    DWORD needed = 0, returned = 7;
    EXPECT_FALSE(table_.pfnEnumPorts(nullptr, c.level, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, c.needed) << "level " << c.level;
    EXPECT_EQ(returned, 0u);
    // One byte too few must fail, and the exact size just below must succeed.
    EXPECT_FALSE(table_.pfnEnumPorts(nullptr, c.level, buffer, c.needed - 1, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(table_.pfnEnumPorts(nullptr, c.level, buffer, c.needed, &needed, &returned));
    EXPECT_EQ(returned, 2u);
  }
  for (DWORD level : {0u, 3u, 4u}) {
    DWORD needed = 0, returned = 0;
    EXPECT_FALSE(table_.pfnEnumPorts(nullptr, level, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL) << "level " << level;
  }
}

TEST_F(EnumPortsTest, LevelTwoPacksStringsFromTheEnd) {
  // The 4 extra bytes are a guard: they keep the fill pattern unless something writes past the 82
  // bytes passed as size.
  BYTE buffer[82 + 4];
  memset(buffer, 0xEE, sizeof buffer);
  DWORD needed = 0, returned = 0;
  ASSERT_TRUE(table_.pfnEnumPorts(nullptr, 2, buffer, 82, &needed, &returned));
  ASSERT_EQ(returned, 2u);
  const PortInfo2* info = reinterpret_cast<const PortInfo2*>(buffer);
  const char* expected[2][3] = {{"LPT1:", "Local Port", "Laser"}, {"lp0", "Local Port", "lp0"}};
  // Starts at the end of the buffer and moves down with each string, so every string must begin
  // below the one before it.
  const char* lowest = reinterpret_cast<const char*>(buffer + 82);
  for (int i = 0; i < 2; ++i) {
    const char* strings[3] = {info[i].pPortName, info[i].pMonitorName, info[i].pDescription};
    for (int j = 0; j < 3; ++j) {
      EXPECT_STREQ(strings[j], expected[i][j]);
      EXPECT_LT(strings[j], lowest) << "packed downwards";
      lowest = strings[j];
    }
    EXPECT_EQ(info[i].fPortType, PORT_TYPE_WRITE);
    EXPECT_EQ(info[i].Reserved, 0u);
  }
  // The records take 40 bytes and the strings 42, so the last string starts exactly where the
  // records end, without a gap.
  EXPECT_EQ(lowest, reinterpret_cast<const char*>(buffer + 2 * sizeof(PortInfo2)));
  EXPECT_EQ(std::string(info[0].pPortName), "LPT1:");
  EXPECT_EQ(info[0].pPortName + 6, reinterpret_cast<const char*>(buffer + 82));
  EXPECT_EQ(buffer[82], 0xEE) << "nothing written past the given size";
}

}  // namespace
