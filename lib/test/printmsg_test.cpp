// The message printer: texts, missing messages, flags, the fatal path and its
// hooks, the message window's argument vector (through the recording stand-in),
// the save file, the catalogue language fallback and the wait for Enter.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "printmsg.h"
#include "test_files.h"
#include "vxllog.h"

const char *progName = "dos";
FILE *logFile;
uint32_t dbgEnable;

// The hooks write straight to standard error, so their order against the
// message shows in one stream.
void about_to_exit(const char *msg_id) {
  std::string line = std::string("[about_to_exit ") + msg_id + "]\n";
  // A single unbuffered write, so the mark lands in the order it was made, not at the next flush.
  write(2, line.data(), line.size());
}
void sovan_done() { write(2, "[sovan_done]\n", 13); }

namespace {

struct outcome {
  // 1000 plus the raw wait status if a signal ended it: signal 9 gives 1009, which no exit code
  // can equal.
  int status;          // exit status of the child
  std::string out;     // standard output
  std::string err;     // standard error
  std::string saved;   // the save file of "dos"
  std::vector<std::string> notebox;  // recorded argument vector
};

class Printer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Isolated: the fixed paths of the system may be filled.
    system("mkdir -p /usr/lib/vexal/vexalmsg");
    system(("cp " + std::string(NOTEBOX) + " /usr/lib/vexal/notebox").c_str());
    system(("cp " + std::string(CATALOGUE) + " /usr/lib/vexal/vexalmsg/8859.kmf").c_str());
    system(("cp " + std::string(CATALOGUE) + " /usr/lib/vexal/vexalmsg/En.kmf").c_str());
  }

  void SetUp() override {
    dir = temp_dir("printmsg_test");
    mkdir((dir + "/.vexal").c_str(), 0700);
  }

  // Runs body in a child with HOME in the test directory and LANG=C.UTF-8.
  outcome run(const std::function<void()> &body, const char *stdin_text = "") {
    std::string out_path = dir + "/out", err_path = dir + "/err", in_path = dir + "/in",
                record = dir + "/notebox";
    std::ofstream(in_path) << stdin_text;
    // Otherwise a run that opens no window would return the arguments of the previous one.
    unlink(record.c_str());
    // Text still buffered here would be copied by fork and written a second time by the child's
    // own flush.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", dir.c_str(), 1);
      setenv("LANG", "C.UTF-8", 1);
      setenv("NOTEBOX_RECORD", record.c_str(), 1);
      int in = open(in_path.c_str(), O_RDONLY);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      body();
      // _exit skips the exit handlers and destructors inherited from the test program, and with
      // them the usual flush, so buffered output has to be written first. Check failures inside
      // body would not reach the parent; bodies only produce output for it to check.
      fflush(nullptr);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
    o.out = read_file(out_path);
    o.err = read_file(err_path);
    o.saved = read_file(dir + "/.vexal/save_msg.dos");
    std::string rec = read_file(record);  // one vector: NUL after each argument, then LF
    // Removes only the record's own LF. The message's newline stands before the last NUL and
    // stays: -w, NUL, text, LF, NUL, LF gives two arguments, the second ending in LF.
    if (!rec.empty() && rec.back() == '\n') rec.pop_back();
    std::string arg;
    for (char c : rec) {
      if (c == '\0') {
        o.notebox.push_back(arg);
        arg.clear();
      } else {
        arg += c;
      }
    }
    return o;
  }

  std::string dir;
};

struct textCase {
  const char *what;
  std::function<void()> call;
  const char *expected;
};

TEST_F(Printer, Texts) {
  // The first 600 characters fit within 1024, but the next 600 would make 1200, so the second
  // string is replaced by a marker.
  std::string long_a(600, 'a'), long_b(600, 'b');
  const textCase cases[] = {
      {"catalogue text with an argument",
       [] { printmsg("DEV_NA", 0, stderr, "%s", "/dev/x"); },
       "dos: The device /dev/x is not available.\n"},
      {"arguments in any order",
       [] { printmsg("FORK_EXEC_FAIL", 0, stderr, "%d%s", 11, "/bin/crt"); },
       "dos: Cannot start /bin/crt (error 11).\n"},
      {"missing id without arguments", [] { printmsg("NO_SUCH", 0, stderr, nullptr); },
       "dos: ERROR\n"},
      {"missing id with arguments",
       [] { printmsg("NO_SUCH", 0, stderr, "%s%d%x", "abc", 5, 255); },
       "dos: ERROR NO_SUCH: abc 5 ff\n"},
      {"null string", [] { printmsg("NO_SUCH", 0, stderr, "%s", nullptr); },
       "dos: ERROR NO_SUCH: <NIL>\n"},
      {"strings over 1024 characters",
       [&] { printmsg("NO_SUCH", 0, stderr, "%s%s", long_a.c_str(), long_b.c_str()); },
       nullptr},
      {"bad conversion reported and skipped",
       [] { printmsg("DEV_NA", 0, stderr, "%q%s", "/dev/y"); },
       "Invalid argument type 'q'\ndos: The device Invalid is not available.\n"},
      {"double takes two words",
       [] { printmsg("NO_SUCH", 0, stderr, "%.1f%d", 2.5, 4); },
       "dos: ERROR NO_SUCH: 2.5 4\n"},
      {"default text for one message",
       [] {
         // Used up by one message: the second call gets the plain ERROR again. %1 is the program
         // name, so the first argument is %2.
         backup_message = "custom %1 %2\n";
         printmsg("NO_SUCH", 0, stderr, "%s", "z");
         printmsg("NO_SUCH", 0, stderr, nullptr);
       },
       "custom dos z\ndos: ERROR\n"},
      {"serious", [] { print_serious("odd thing"); }, "dos: Serious error: odd thing\n"},
      {"log only without a log", [] { printmsg("DEV_NA", PM_LOGONLY, stderr, "%s", "x"); },
       ""},
  };
  for (const textCase &c : cases) {
    SCOPED_TRACE(c.what);
    outcome o = run(c.call);
    EXPECT_EQ(o.status, 0);
    std::string expected =
        c.expected ? c.expected : "dos: ERROR NO_SUCH: " + long_a + " < Bad String >\n";
    EXPECT_EQ(o.err, expected);
    // The cases share one save file, so this also shows that a new process does not keep the text
    // of the last one, even when it prints nothing itself.
    EXPECT_EQ(o.saved, expected);
  }
}

TEST_F(Printer, FatalRunsHooksAroundTheMessage) {
  struct {
    const char *what;
    std::function<void()> call;
    const char *expected_err;
  } cases[] = {
      {"fatal", [] { printmsg("VM_DIED", PM_FATAL, stderr, nullptr); },
       "[about_to_exit VM_DIED]\ndos: The virtual machine has ended.\n[sovan_done]\n"},
      {"fatal, log only, no log",
       [] { printmsg("VM_DIED", PM_FATAL | PM_LOGONLY, stderr, nullptr); },
       "[about_to_exit VM_DIED]\n[sovan_done]\n"},
      {"print_fatal", [] { print_fatal("boom"); },
       "[about_to_exit FATAL]\ndos: Fatal error: boom\n[sovan_done]\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    outcome o = run([&] {
      c.call();
      // Shows up in the exact comparison below if a fatal call ever comes back.
      write(2, "returned\n", 9);
    });
    EXPECT_EQ(o.status, PM_EXIT_FATAL);
    EXPECT_EQ(o.err, c.expected_err);
  }
}

TEST_F(Printer, LogStream) {
  std::string log = dir + "/log";
  outcome o = run([&] {
    logFile = fopen(log.c_str(), "w");
    dbgEnable = 1;
    printmsg("DEV_NA", 0, stderr, "%s", "a");
    printmsg("DEV_NA", PM_LOGONLY, stderr, "%s", "b");
  });
  EXPECT_EQ(o.err, "dos: The device a is not available.\n");
  const std::string both =
      "dos: The device a is not available.\ndos: The device b is not available.\n";
  std::string logged = read_file(log);  // after the set-up lines of the language choice
  // Without this a shorter log would wrap the unsigned subtraction and make substr throw.
  ASSERT_GE(logged.size(), both.size());
  EXPECT_EQ(logged.substr(logged.size() - both.size()), both);
}

struct windowCase {
  const char *what;
  int flags;
  int vispane;
  std::vector<std::string> args;  // after the program path
  int status;
};

TEST_F(Printer, MessageWindowArguments) {
  const std::string text = "dos: The virtual machine has ended.\n";
  // The value after -x is 10 in the fatal row and 0 in the others. Types 4 and 5 drop -N, the
  // display program adds -s, and the whole message with its newline is the last argument.
  const windowCase cases[] = {
      {"type 3, time-out 3", 0x33018, 0, {"-m", "-N", "-O", "3", "-x", "0", text}, 0},
      {"plain", 0, 0, {"-w", "-N", "-x", "0", text}, 0},
      {"type 4", PM_TYPE(4), 0, {"-w", "-x", "0", text}, 0},
      {"type 5", PM_TYPE(5), 0, {"-e", "-x", "0", text}, 0},
      {"display program", PM_TYPE(2), 1, {"-m", "-N", "-x", "0", "-s", text}, 0},
      {"fatal", PM_FATAL, 0, {"-e", "-N", "-x", "10", text}, PM_EXIT_FATAL},
      {"log only under X", PM_LOGONLY, 0, {"-w", "-N", "-x", "0", text}, 0},
  };
  for (const windowCase &c : cases) {
    SCOPED_TRACE(c.what);
    outcome o = run([&] {
      use_X = 1;
      set_using_vispane(c.vispane);
      printmsg("VM_DIED", c.flags, stderr, nullptr);
    });
    std::vector<std::string> expected = {"/usr/lib/vexal/notebox"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(o.notebox, expected);
    EXPECT_EQ(o.status, c.status);
    // Saved in the window case as well, even for a log-only message.
    EXPECT_EQ(o.saved, text);
  }
}

void window_callback() { write(2, "[callback]\n", 11); }

TEST_F(Printer, FatalUnderXBecomesTheWindow) {
  outcome o = run([] {
    use_X = 1;
    init_xprnmsg(window_callback);
    printmsg("VM_DIED", PM_FATAL, stderr, nullptr);
  });
  EXPECT_EQ(o.status, PM_EXIT_FATAL);
  // The message text is absent here because it goes to the window; the callback comes after both
  // hooks.
  EXPECT_EQ(o.err, "[about_to_exit VM_DIED]\n[sovan_done]\n[callback]\n");
  ASSERT_FALSE(o.notebox.empty());
}

TEST_F(Printer, SaveFile) {
  std::string save = dir + "/.vexal/save_msg.dos";
  // Left by an earlier run: the first message replaces it, and the second is added after the
  // first.
  std::ofstream(save) << "old text\n";
  outcome o = run([] {
    printmsg("VM_DIED", 0, stderr, nullptr);
    printmsg("VEXAL_NL", 0, stderr, nullptr);
  });
  EXPECT_EQ(o.saved,
            "dos: The virtual machine has ended.\n"
            "dos: The virtual machine kernel module is not loaded.\n");

  // Never written through a symbolic link.
  std::string target = dir + "/target";
  std::ofstream(target) << "keep\n";
  unlink(save.c_str());
  symlink(target.c_str(), save.c_str());
  run([] { printmsg("VM_DIED", 0, stderr, nullptr); });
  EXPECT_EQ(read_file(target), "keep\n");

  // Only some programs keep one.
  unlink(save.c_str());
  run([] {
    progName = "tarvell";
    printmsg("VM_DIED", 0, stderr, nullptr);
  });
  EXPECT_EQ(access(save.c_str(), F_OK), -1);
}

TEST_F(Printer, CatalogueLanguage) {
  struct {
    const char *what;
    const char *lang;
    const char *codeset;  // LOCALE_CODESET, or nullptr
    const char *saved_before;  // lines the catalogue open leaves in the save file
  } cases[] = {
      {"C.UTF-8", "C.UTF-8", nullptr, ""},
      {"POSIX", "POSIX", nullptr, ""},
      {"C", "C", nullptr, ""},
      {"no catalogue for the language", "C.UTF-8", "zz",
       "dos: ERROR: 1: Cannot get message files for LANG 'zz'\n"
       "Using default LANG 'En' messages.\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    outcome o = run([&] {
      setenv("LANG", c.lang, 1);
      c.codeset ? setenv("LOCALE_CODESET", c.codeset, 1) : unsetenv("LOCALE_CODESET");
      printmsg("VEXAL_NL", 0, stderr, nullptr);
    });
    // The complaint about zz goes to the save file only; standard error shows just the message,
    // taken from the default catalogue.
    EXPECT_EQ(o.err, "dos: The virtual machine kernel module is not loaded.\n");
    EXPECT_EQ(o.saved,
              std::string(c.saved_before) + "dos: The virtual machine kernel module is not loaded.\n");
  }
  unlink("/usr/lib/vexal/vexalmsg/En.kmf");
  outcome o = run([] {
    setenv("LOCALE_CODESET", "zz", 1);
    get_nls_string("X", "");
    printmsg("VEXAL_NL", 0, stderr, nullptr);
  });
  EXPECT_EQ(o.err, "dos: ERROR\n");  // no catalogue at all: the default text
  EXPECT_EQ(o.saved,
            "dos: ERROR: 1: Cannot get message files for LANG 'zz'\n"
            "dos: ERROR: 2: Cannot get message files for default LANG 'En'\n"
            "dos: ERROR\n");
  // The checks above are EXPECT, not ASSERT, so this restore is reached even when one fails; other
  // tests share the file.
  system(("cp " + std::string(CATALOGUE) + " /usr/lib/vexal/vexalmsg/En.kmf").c_str());
}

TEST_F(Printer, CatalogueWithoutTheBaseDomain) {
  // Its root is "KRT.QPX.UNIX.SOVAN": the base domain cannot be pushed.
  system(("cp " + std::string(KMF_FIXTURES) + "/newer.kmf /usr/lib/vexal/vexalmsg/8859.kmf").c_str());
  // LANG=C.UTF-8 picks 8859.kmf, the file just replaced. The warning must not stop the lookup:
  // HELLO is still found and printed.
  outcome o = run([] { printmsg("HELLO", 0, stderr, nullptr); });
  const std::string warning = "WARNING: Can't push domain KRT.QPX.UNIX, kmf_errno -5\n";
  EXPECT_EQ(o.err, warning + "newer hello");
  EXPECT_EQ(o.saved, warning + "newer hello");
  system(("cp " + std::string(CATALOGUE) + " /usr/lib/vexal/vexalmsg/8859.kmf").c_str());
}

volatile sig_atomic_t caller_alarms;
void caller_alarm(int) { caller_alarms = caller_alarms + 1; }

TEST_F(Printer, WaitForEnterKeepsTheCallersAlarm) {
  struct {
    const char *what;
    const char *input;
    // In seconds. With 1 against a wait of 2 the caller's alarm falls due during the wait, so its
    // handler must run once and no time be left; with 30 it must still be running afterwards.
    unsigned caller_alarm_s;
    int wait_s;
  } cases[] = {
      {"Enter at once", "\n", 30, 5},
      {"time-out", nullptr, 30, 1},
      {"caller's alarm runs out while waiting", nullptr, 1, 2},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    outcome o = run(
        [&] {
          int fds[2];
          if (!c.input) {  // stdin that never answers
            // The write end stays open in this process; if it were closed, a read would see end of
            // file at once instead of waiting.
            pipe(fds);
            dup2(fds[0], 0);
          }
          // Comes before alarm, because an unhandled SIGALRM ends the process.
          signal(SIGALRM, caller_alarm);
          alarm(c.caller_alarm_s);
          block_func(c.wait_s);
          // Cancels the alarm and returns the seconds left, or 0 if it has run out.
          unsigned left = alarm(0);
          printf("|left=%s alarms=%d", left > 0 && left <= c.caller_alarm_s ? "kept" : "lost",
                 static_cast<int>(caller_alarms));
        },
        c.input ? c.input : "");
    bool ran_out = c.caller_alarm_s < static_cast<unsigned>(c.wait_s);
    // The newline after the prompt is expected on a time-out too, so the output does not depend on
    // how the wait ended.
    EXPECT_EQ(o.out, std::string("\nPress Enter to continue \n|left=") +
                         (ran_out ? "lost alarms=1" : "kept alarms=0"));
  }
}

}  // namespace
