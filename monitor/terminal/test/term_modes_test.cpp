// Terminal modes on a pseudo-terminal described by a terminfo entry made here.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "mon_fixture.h"
#include "terminal/term_modes.h"
#include "terminal/tty_attrs.h"
#include "termsetup.h"

namespace {
// Two entries that differ in what the tests need: vxlscan has smsc and rmsc and gives u0=ab,
// vxlplain has neither these nor smpch. Most sequences spell out their capability after the escape
// and bracket, so a test can search the output for one by name.
const char kTerminfo[] =
    "vxlscan|scan-code test terminal,\n"
    "\tcols#80, lines#24,\n"
    "\tclear=\\E[CL, cup=\\E[%i%p1%d;%p2%dH, el=\\E[EL, csr=\\E[%i%p1%d;%p2%dr,\n"
    "\tsgr0=\\E[SG0, cnorm=\\E[CN, smcup=\\E[CA, rmcup=\\E[NCA, smam=\\E[AM, rmam=\\E[NAM,\n"
    "\tsmsc=\\E[SC, rmsc=\\E[NSC, u0=ab, u1=\\E[U1, u2=\\E[U2,\n"
    "\tdispc=%p1%c, smpch=\\E[PC, rmpch=\\E[NPC, smkx=\\E[KX, rmkx=\\E[NKX,\n"
    "vxlplain|plain test terminal,\n"
    "\tcols#80, lines#24,\n"
    "\tclear=\\E[CL, cup=\\E[%i%p1%d;%p2%dH, el=\\E[EL, sgr0=\\E[SG0, smcup=\\E[CA, rmcup=\\E[NCA,\n"
    "\txonc=^Q, xoffc=^S, smkx=\\E[KX, rmkx=\\E[NKX,\n";

// Everything the pseudo-terminal's other side has received so far.
std::string drain(int master) {
  // The master is made non-blocking so that the loop ends once nothing is waiting, instead of
  // hanging. Reading consumes the output, so a check after a second drain sees only what was
  // written since the first.
  std::string got;
  char buf[256];
  int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  fcntl(master, F_SETFL, flags);
  return got;
}

bool has(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// Each test runs its terminal work in the child of EXPECT_EXIT, because start() replaces
// descriptors 0 and 1 and changes the environment. The child can report only through its exit
// status.
class TermModesTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    dir = home + "/terminfo";
    write_file(home + "/vxl.ti", kTerminfo);
    std::string cmd = "tic -o '" + dir + "' '" + home + "/vxl.ti' 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // In a child: the terminal TERM on a fresh pseudo-terminal as descriptors
  // 0 and 1, the attributes read, the modes chosen. Answers the master side.
  int start(const char *term) {
    setenv("TERMINFO", dir.c_str(), 1);
    setenv("TERM", term, 1);
    const char *name = nullptr;
    if (setup_term(&name) != 0) _exit(90);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(91);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    dup2(slave, 0);
    dup2(slave, 1);
    // This has to follow the dup2 calls, since the attributes are read from descriptor 0 or 1,
    // which must be the pseudo-terminal by then.
    init_tty_attrs();
    // The reset comes before ascii_or_scancode(), which also sets the start and stop characters;
    // the other way round they would be lost.
    term_modes = TermModes();
    term_modes.kbd_mode = ascii_or_scancode()[0];
    return master;
  }
  std::string dir;
};

// The code becomes the exit status, so a failing test shows which check broke; 90 and 91 come from
// start() when the setup itself fails.
#define CHILD_CHECK(code, cond) \
  if (!(cond)) _exit(code)

TEST_F(TermModesTest, ScanCodeTerminal) {
  auto run = [&] {
    int master = start("vxlscan");
    CHILD_CHECK(1, term_modes.kbd_mode == 'k');
    CHILD_CHECK(2, term_modes.ss_start == 'a' && term_modes.ss_stop == 'b');
    CHILD_CHECK(3, init_tty() == 0);
    termios t;
    tcgetattr(0, &t);
    CHILD_CHECK(4, !(t.c_lflag & (ECHO | ICANON | ISIG)) && (t.c_cflag & CSIZE) == CS8 && !(t.c_oflag & OPOST));
    CHILD_CHECK(5, (t.c_iflag & IXON) && t.c_cc[VSTART] == 'a' && t.c_cc[VSTOP] == 'b');
    std::string out = drain(master);
    CHILD_CHECK(6, has(out, "\033[SC") && has(out, "\033[U1") && has(out, "\033[PC") && has(out, "\033[NAM") &&
                       has(out, "\033[CA") && has(out, "\033[CL"));
    // The earlier drain emptied the output, so the rmpch string found next can only come from this
    // call.
    set_pc_charset(false);
    CHILD_CHECK(7, has(drain(master), "\033[NPC") && !term_modes.pc_wanted);
    restore_tty();
    out = drain(master);
    // With 24 lines the full scroll region is rows 0 to 23, and %i adds one to both, giving 1;24.
    // The cursor goes to row 23, column 0, sent as 24;1. The PC set is already off here, so rmpch
    // must not be sent again.
    CHILD_CHECK(8, has(out, "\033[1;24r") && has(out, "\033[24;1H") && has(out, "\033[NCA") && has(out, "\033[NSC") &&
                       has(out, "\033[U2") && !has(out, "\033[NPC"));
    tcgetattr(0, &t);
    // 0x11 and 0x13 are Ctrl-Q and Ctrl-S, the pseudo-terminal's own characters, back in place of
    // 'a' and 'b'.
    CHILD_CHECK(9, (t.c_lflag & ICANON) && t.c_cc[VSTART] == 0x11 && t.c_cc[VSTOP] == 0x13);
    _exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(TermModesTest, PlainTerminalWithUsualFlowControl) {
  auto run = [&] {
    int master = start("vxlplain");
    CHILD_CHECK(1, term_modes.kbd_mode == 'a');
    CHILD_CHECK(2, term_modes.ss_start == 0 && term_modes.ss_stop == 0);
    termios before;
    tcgetattr(0, &before);
    CHILD_CHECK(3, init_tty() == 0);
    termios t;
    tcgetattr(0, &t);
    CHILD_CHECK(4, (t.c_cflag & CSIZE) == (before.c_cflag & CSIZE) && !(t.c_lflag & ICANON));
    std::string out = drain(master);
    // The keypad sends the sequences of the description, which keyterm matches.
    CHILD_CHECK(5, !has(out, "\033[SC") && !has(out, "\033[PC") && has(out, "\033[CL") && has(out, "\033[KX"));
    set_pc_charset(true);
    CHILD_CHECK(6, drain(master).empty());
    restore_tty();
    out = drain(master);
    CHILD_CHECK(7, !has(out, "\033[NSC") && has(out, "\033[NKX"));
    _exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(TermModesTest, ConsoleAttachedWritesNothing) {
  auto run = [&] {
    int master = start("vxlscan");
    // Set after start(), which replaces term_modes with defaults and would clear the flag.
    term_modes.console = true;
    // Scan-code mode is still switched; the screen strings are not sent.
    CHILD_CHECK(1, init_tty() == 0);
    std::string out = drain(master);
    CHILD_CHECK(2, !has(out, "\033[CL") && !has(out, "\033[CA") && !has(out, "\033[PC") && !has(out, "\033[KX"));
    termios t;
    tcgetattr(0, &t);
    CHILD_CHECK(3, !(t.c_lflag & ICANON));
    _exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
}  // namespace
