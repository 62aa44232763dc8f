// A custom direct token as the device editor's frames hold it (IRQ 5 remapped
// to 10, ports 300-31f remapped to 340), read back and committed by the
// editor's own code, then attached by the session monitor: the virtual side
// keeps 5 and 300-31f, the real side gets 10 and 340-35f.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/token_fields.h"
#include "base/token_records.h"
#include "devices/attach.h"
#include "mon_fixture.h"
#include "vexaladmin.h"
#include "vexalconfig.h"

namespace {

class EditorTokenAttach : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    make_dirs(ADM_DIR);
    write_file(ADM_TOKENS_FILE, "$PRINTER\n$COM1\n$COM2\n$CUSTOM\n$DOSDRIVE\n$MOUSE\n$EMS\n");
    for (char **s : {&config->com1, &config->com2, &config->mouse, &config->lpt1, &config->lpt2, &config->lpt3}) {
      free(*s);
      *s = nullptr;
    }
    config->ems = 0;
  }
};

// The fields of a new custom direct token after Add and Remap in its frames.
TokenFields remappedCard() {
  TokenFields f = {};
  f.devclass = ADM_CLASS_CUSTOM;
  f.attachtype = ADM_ATTACH_DIRECT;
  f.failureaction = ADM_FAILURE_WARN;
  f.main[KIND_IRQ] = {"5"};
  f.remap[KIND_IRQ] = {"10"};
  f.main[KIND_IOPORT] = {"  300 -   31f"};
  f.remap[KIND_IOPORT] = {"  340 -   35f"};
  return f;
}

TEST_F(EditorTokenAttach, RemappedValuesReachTheRealSide) {
  StoredFields stored = storeTokenFields(remappedCard());
  ASSERT_EQ(stored.check, FieldsCheck::ok);
  ASSERT_EQ(commitToken(TOKEN_NEW, ADM_CLASS_CUSTOM, "card", "Remapped card", stored.info), 0);
  VexalAdminFreeDevInfo(stored.info);

  std::string spec;
  EXPECT_EQ(token_attach_spec("card", 'd', spec), 'd');
  EXPECT_EQ(spec, ".300-31f.5..,w,type=CUSTOM");

  config->customdev = static_cast<char **>(calloc(1, sizeof(char *)));
  config->customdev[0] = strdup("card");
  config->customdevcount = 1;
  char list[1001] = "";
  do_devstr(list);
  EXPECT_STREQ(dev_attach, " .300-31f.5..=.340-35f.10..,,w,type=CUSTOM,TOKEN1=card");
}

}  // namespace
