// Adding and configuring ports is refused with a message box that keeps coming forward.
#include "monitor_fixture.h"
#include "texts.h"

namespace {

TEST_F(MonitorTest, AddAndConfigureExplainAndRefuse) {
  Initialize();
  struct Case {
    BOOL(WINAPI* MonitorTable::*entry)(char*, HWND, char*);
    const char* text;
  } cases[] = {
      {&MonitorTable::pfnAddPort, "Use xvxlconfig to add printer ports.\n"},
      {&MonitorTable::pfnConfigurePort, "There is nothing to configure for this port.\n"},
  };
  HWND owner = reinterpret_cast<HWND>(0x77);
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE((table_.*c.entry)(nullptr, owner, const_cast<char*>("LPT1:")));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_COMMAND);
    ASSERT_FALSE(layer_message_boxes().empty());
    const LayerMessageBox& box = layer_message_boxes().back();
    EXPECT_EQ(box.owner, owner);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.caption, "Print Manager");
    EXPECT_EQ(box.style, static_cast<UINT>(MB_ICONINFORMATION | MB_SETFOREGROUND));
  }
  // Each box: the hook sees it activate, removes itself and starts the 15 s timer,
  // whose expiry brings the box forward; the timer goes when the box closes.
  std::vector<std::string> once = {"SetWindowsHookExA", "UnhookWindowsHookEx", "SetTimer 15000",
                                   "SetForegroundWindow", "KillTimer"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(layer_user_events(), twice);
  EXPECT_EQ(TlsGetValue(g_monitor.tlsSlot), nullptr);
}

}  // namespace

namespace {

TEST_F(MonitorTest, MessageTextIsFormattedWithinItsBounds) {
  layer_set_string_resource(900, "Port %s is busy (%d)");
  layer_set_string_resource(901, std::string(200, 'x'));
  PortMessageBox(nullptr, MB_SYSTEMMODAL, IDS_PRINT_MANAGER, 900, "LPT1:", 3);
  PortMessageBox(nullptr, MB_SYSTEMMODAL, 901, 901);
  ASSERT_EQ(layer_message_boxes().size(), 2u);
  EXPECT_EQ(layer_message_boxes()[0].text, "Port LPT1: is busy (3)\n");
  EXPECT_EQ(layer_message_boxes()[1].text, std::string(120, 'x') + "\n");
  EXPECT_EQ(layer_message_boxes()[1].caption, std::string(20, 'x'));
  EXPECT_TRUE(layer_user_events().empty()) << "a system-modal box is shown directly";
}

}  // namespace
