// The installed message catalogues and message window, where the programs look.
#include <gtest/gtest.h>
#include <unistd.h>

#include "kmf.h"
#include "printmsg.h"

namespace {

// path is the search template given to kmf_open_thisfile, and expected is the full text, newlines
// included.
struct installedCase {
  const char *catalogue, *lang, *path, *token, *expected;
};

TEST(InstalledMessages, CataloguesAnswerInEveryLanguage) {
  const char *holdmon_path = "/usr/qpx/%N/%L.%C:/usr/lib/vexal/%N/%L.%C";
  const installedCase cases[] = {
      {"vexalmsg", "En", PM_NLS_PATH, "KRT.QPX.UNIX.SOVAN.VM_DIED",
       "%1: The virtual machine has ended.\n"},
      {"vexalmsg", "8859", PM_NLS_PATH, "KRT.QPX.UNIX.SOVAN.ENTER_TO_CONT",
       "\nPress Enter to continue "},
      {"vexalmsg", "8859-15", PM_NLS_PATH, "KRT.QPX.UNIX.SOVAN.MEMORY_ERR", "%1: Out of memory.\n"},
      {"vexalmsg", "8859-2.ISO-8859-2", PM_NLS_PATH, "KRT.QPX.UNIX.SOVAN.MEMORY_ERR",
       "%1: Out of memory.\n"},
      {"dosmsg", "En", holdmon_path, "KRT.QPX.UNIX.HOLDMON.HOLDMON8", "(system error: %1).\n"},
  };
  for (const installedCase &c : cases) {
    SCOPED_TRACE(std::string(c.catalogue) + " " + c.lang);
    int fd = kmf_open_thisfile(c.catalogue, c.lang, c.path);
    ASSERT_GE(fd, 0);
    // The second argument is a text that no case expects, so it cannot pass for the wanted
    // message.
    EXPECT_STREQ(kmf_get_message(c.token, "missing"), c.expected);
    // The lookup takes no descriptor, so each catalogue is closed before the next is opened to
    // keep the cases apart.
    kmf_close_file(fd);
  }
}

TEST(InstalledMessages, MessageWindowIsThere) {
  // Checks that the file exists and that the user running the tests may execute it.
  EXPECT_EQ(access(PM_NOTEBOX, X_OK), 0);
}

}  // namespace
