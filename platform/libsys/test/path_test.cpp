// Which paths libsys sends to the host kernel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "config.h"

namespace {

TEST(DevicePath, UnderTheDeviceRootOnly) {
  // The root has a doubled and a trailing slash, yet must match paths under /srv/hk/dev.
  setenv("VEXAL_DEVROOT", "/srv/hk//dev/", 1);
  struct Case {
    const char* path;
    bool device;
  } cases[] = {
      {"/srv/hk/dev/vxlsys/vxl128", true},
      {"/srv/hk/dev//zpip", true},
      {"/srv/hk/dev/./a/../zpip", true},
      {"/srv/hk/dev", false},
      {"/srv/hk/dev/", false},
      {"/srv/hk/devices/zpip", false},
      {"/srv/hk/dev/../etc/passwd", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(libsys::is_device_path(c.path), c.device) << c.path;
}

// From tmpl, ./x/../dev/vcmos must resolve to tmpl/dev/vcmos although neither x nor dev is ever
// created.
TEST(DevicePath, RelativeToTheWorkingDirectory) {
  char tmpl[] = "/tmp/libsys-path.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // Within one test process this replaces the root set by the test above, so is_device_path must
  // notice the change.
  setenv("VEXAL_DEVROOT", (dir + "/dev").c_str(), 1);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(tmpl), 0);
  EXPECT_TRUE(libsys::is_device_path("dev/vcmos"));
  EXPECT_TRUE(libsys::is_device_path("./x/../dev/vcmos"));
  EXPECT_FALSE(libsys::is_device_path("vcmos"));
  // The working directory belongs to the whole process, so later tests need it restored.
  ASSERT_EQ(chdir(old), 0);
  rmdir(tmpl);
}

// A .. at the root stays there: /../.. gives /.
TEST(DevicePath, NormalForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/", "/"}, {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"}, {"/../..", "/"}};
  for (const Case& c : cases) EXPECT_EQ(libsys::normal_path(c.in), c.out) << c.in;
}

}  // namespace
