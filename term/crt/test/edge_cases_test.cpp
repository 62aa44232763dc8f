// The drawer's edge cases, as one table: each case sets a guest screen up on
// its test terminal, makes one change and checks what went to the terminal.
#include <gtest/gtest.h>

#include <curses.h>
#include <term.h>

#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "crt/crt_state.h"
#include "crt/refresh.h"
#include "crt/signals.h"
#include "display_node.h"
#include "drawer_fixture.h"

namespace {

// The text the bytes show: escape sequences and control bytes left out.
std::string visible_text(const std::string &bytes) {
  std::string text;
  // Each turn consumes one plain byte or one whole sequence; i is left on the last byte used and
  // the loop's increment moves past it.
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1b && i + 1 < bytes.size()) {
      char kind = bytes[++i];
      if (kind == '[') {
        while (i + 1 < bytes.size() && !(bytes[i + 1] >= 0x40 && bytes[i + 1] <= 0x7e)) ++i;
        // Steps onto the final byte, which the loop above stops short of. For ESC [ 1 0 ; 5 H it
        // stops at the 5 and this lands on the H.
        ++i;
      } else if (kind == '(') {
        // ESC ( is followed by one byte that names the character set, which would otherwise be
        // counted as text.
        ++i;
      }
      // Two-byte sequences such as ESC M end here, their second byte already taken as kind.
      continue;
    }
    // Drops newlines, carriage returns and shifts, but keeps bytes from 0x80 up, since c is
    // unsigned.
    if (c >= 0x20) text += char(c);
  }
  return text;
}

size_t count_of(const std::string &bytes, const std::string &what) {
  size_t n = 0;
  // Matches do not overlap, as the search resumes behind each one. The pattern must not be empty,
  // or the position would never advance.
  for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + what.size())) ++n;
  return n;
}

void put_text(drawerFix *f, int row, const std::string &text, uint8_t attr = 0x07) {
  for (size_t col = 0; col < text.size() && col < 80; ++col)
    *guest_cell(f, guest_start(f), row, int(col)) = uint16_t(attr << 8 | static_cast<unsigned char>(text[col]));
}

// Every guest line numbered, drawn and settled, the cursor at (10, 5).
void numbered_screen(drawerFix *f) {
  // The number makes each line unlike the others, so after a shift there is just one distance at
  // which the old lines match.
  for (int row = 0; row < 25; ++row) put_text(f, row, "line " + std::to_string(row) + " of the guest");
  guest_set_cursor(f, 10, 5);
  // Drawing here takes this output out of the way, so last_output after the next step holds only
  // the effect of the case's own change.
  drawer_step(f, VMONO_SCREEN_DIRTY | VMONO_CURSOR_DIRTY);
  ASSERT_EQ(drawer_mismatch(f), "");
}

// The guest's rows move up by k (down for k < 0); the rows that come in are blank.
void guest_shift(drawerFix *f, int k) {
  // Taken in full before any write, because a downward shift in place would overwrite rows still
  // to be read.
  uint16_t copy[25][80];
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col) copy[row][col] = *guest_cell(f, guest_start(f), row, col);
  for (int row = 0; row < 25; ++row) {
    int from = row + k;
    for (int col = 0; col < 80; ++col)
      *guest_cell(f, guest_start(f), row, col) = from >= 0 && from < 25 ? copy[from][col] : uint16_t(0x0720);
  }
}

struct EdgeCase {
  const char *name;
  const char *term;
  std::function<void(drawerFix *)> run;
};

const EdgeCase kCases[] = {
    {"an unchanged screen gives only the cursor update", "vxterm",
     [](drawerFix *f) {
       numbered_screen(f);
       guest_set_cursor(f, 20, 40);
       // The screen is reported dirty although no cell changed, so the drawer has to find that out
       // by comparing.
       drawer_step(f, VMONO_SCREEN_DIRTY | VMONO_CURSOR_DIRTY);
       // The whole output is compared, so a single extra byte fails. tiparm expands the string of
       // the terminal that drawer_open set up.
       EXPECT_EQ(f->last_output, tiparm(cursor_address, 20, 40));
     }},
    {"a one-line scroll gives one scroll_forward and one written line", "vxterm",
     [](drawerFix *f) {
       numbered_screen(f);
       guest_shift(f, 1);
       // Written after the shift, into the row that the shift left blank.
       put_text(f, 24, "the new bottom line");
       drawer_step(f, VMONO_SCREEN_DIRTY);
       EXPECT_EQ(count_of(f->last_output, "\n"), 1u) << f->last_output;
       // The 24 moved lines must not be sent again; only the new one may appear as text.
       EXPECT_EQ(visible_text(f->last_output), "the new bottom line");
     }},
    {"without a scrolling region: one delete_line and one insert_line", "vxterm-nocsr",
     [](drawerFix *f) {
       numbered_screen(f);
       guest_shift(f, 1);
       put_text(f, 24, "the new bottom line");
       drawer_step(f, VMONO_SCREEN_DIRTY);
       // The patterns are the forms without a count, so a sequence such as ESC [ 1 M would not be
       // matched.
       EXPECT_EQ(count_of(f->last_output, "\033[M"), 1u);
       EXPECT_EQ(count_of(f->last_output, "\033[L"), 1u);
       EXPECT_EQ(visible_text(f->last_output), "the new bottom line");
     }},
    {"a shift over two thirds of the block is redrawn in place", "vxterm-nocsr",
     [](drawerFix *f) {
       numbered_screen(f);
       guest_shift(f, 20);
       for (int row = 5; row < 25; ++row) put_text(f, row, "new " + std::to_string(row));
       drawer_step(f, VMONO_SCREEN_DIRTY);
       EXPECT_EQ(drawer_mismatch(f), "");
       EXPECT_EQ(count_of(f->last_output, "\033[M") + count_of(f->last_output, "\033[L"), 0u);
       // Redrawing in place also means that the screen is not cleared first.
       EXPECT_EQ(count_of(f->last_output, "\033[H\033[2J"), 0u);
     }},
    {"a downward scroll is scrolled", "vxterm",
     [](drawerFix *f) {
       numbered_screen(f);
       guest_shift(f, -1);
       drawer_step(f, VMONO_SCREEN_DIRTY);
       // ESC M moves the screen down by one line; the row that comes in is blank, so there is no
       // text to check.
       EXPECT_EQ(count_of(f->last_output, "\033M"), 1u);
       EXPECT_EQ(count_of(f->last_output, "\033[H\033[2J"), 0u);
     }},
    {":NO_SCROLL_DOWN: redraws a downward scroll", "vxterm-nsd",
     [](drawerFix *f) {
       numbered_screen(f);
       guest_shift(f, -1);
       drawer_step(f, VMONO_SCREEN_DIRTY);
       EXPECT_EQ(count_of(f->last_output, "\033M"), 0u);
       // Without the downward scroll the drawer falls back to one clear followed by a full redraw.
       EXPECT_EQ(count_of(f->last_output, "\033[H\033[2J"), 1u);
     }},
    {"the lower-right cell is not written", "vxterm",
     [](drawerFix *f) {
       put_text(f, 24, std::string(80, 'X'));
       drawer_step(f, VMONO_SCREEN_DIRTY);
       // A terminal may scroll when its lower-right cell is written, so the drawer stops after 79
       // of the 80 characters.
       EXPECT_EQ(count_of(visible_text(f->last_output), "X"), 79u);
       EXPECT_EQ(oracle_cell(&f->oracle, 24, 79).ch, uint32_t(' '));
     }},
    {"the lower-right cell is written with :LRC_OK:", "vxterm-lrc",
     [](drawerFix *f) {
       put_text(f, 24, std::string(80, 'X'));
       drawer_step(f, VMONO_SCREEN_DIRTY);
       EXPECT_EQ(count_of(visible_text(f->last_output), "X"), 80u);
       EXPECT_EQ(oracle_cell(&f->oracle, 24, 79).ch, uint32_t('X'));
     }},
    {"24 lines: the bottom view hides the cursor on guest line 0; SIGFPE shows the top", "vxterm-24",
     [](drawerFix *f) {
       // Needed before the raise below, since the default action of SIGFPE would end the test
       // process.
       crt_install_signals();
       numbered_screen(f);
       guest_set_cursor(f, 0, 7);
       drawer_step(f, VMONO_CURSOR_DIRTY);
       EXPECT_FALSE(f->oracle.cursor_shown);
       EXPECT_EQ(oracle_row_text(&f->oracle, 0).substr(0, 6), "line 1");
       raise(SIGFPE);
       // raise returns after the handler has run; the change of view is then carried out here,
       // outside the handler.
       crt_handle_signals();
       // No dirty flags, so the clear and redraw can come only from the signal.
       drawer_step(f, 0);
       EXPECT_EQ(count_of(f->last_output, "\033[H\033[2J"), 1u);
       EXPECT_EQ(drawer_mismatch(f), "");
       EXPECT_TRUE(f->oracle.cursor_shown);
       EXPECT_EQ(oracle_row_text(&f->oracle, 0).substr(0, 6), "line 0");
     }},
    {"a record with only VM86WAIT draws nothing", "vxterm",
     [](drawerFix *f) {
       numbered_screen(f);
       // The window really changes here, so a drawer that looked at it without a dirty flag would
       // send this text.
       put_text(f, 3, "changed but not reported");
       EXPECT_FALSE(drawer_step(f, VM86WAIT));
       EXPECT_EQ(f->last_output, "");
     }},
    {"code pages 0 and 1000 are ignored", "vxterm",
     [](drawerFix *f) {
       int before = crt.codepage;
       for (uint16_t page : {uint16_t(0), uint16_t(1000)}) {
         f->record.codepage = page;
         // Fresh text in each round gives the drawer something to draw, so the comparison also
         // shows that drawing goes on under the rejected page.
         put_text(f, 1, "page " + std::to_string(page));
         drawer_step(f, VMONO_SCREEN_DIRTY);
         EXPECT_EQ(crt.codepage, before);
         EXPECT_EQ(drawer_mismatch(f), "");
       }
     }},
    {"a start address past the window reads only inside it", "vxterm-lrc",
     [](drawerFix *f) {
       // 0xffff is masked down to the adapter's last cell: row 0 has its first column there and
       // continues at cell 0. A drawer that read straight on past the window would hit the guard
       // page.
       f->record.crtc[CRTC_START_HIGH] = 0xff;
       f->record.crtc[CRTC_START_LOW] = 0xff;
       for (int row = 0; row < 25; ++row) put_text(f, row, "wrapped line " + std::to_string(row));
       drawer_step(f, VMONO_SCREEN_DIRTY);
       EXPECT_EQ(drawer_mismatch(f), "");
       EXPECT_EQ(oracle_row_text(&f->oracle, 1).substr(0, 14), "wrapped line 1");
     }},
    {"a short record reuses no dirty bits: only a pending redraw draws", "vxterm",
     [](drawerFix *f) {
       numbered_screen(f);
       put_text(f, 2, "changed");
       // Ten bytes are less than a whole record, which drawer_step would always send, so the case
       // writes to the pipe and calls crt_refresh itself.
       ASSERT_EQ(write(f->records[1], &f->record, 10), 10);
       EXPECT_FALSE(crt_refresh());
       crt_redraw = 1;
       ASSERT_EQ(write(f->records[1], &f->record, 10), 10);
       EXPECT_TRUE(crt_refresh());
       // Flushes and collects what the direct refresh drew, since only drawer_step feeds the
       // oracle.
       drawer_step(f, 0);
       EXPECT_EQ(drawer_mismatch(f), "");
     }},
    {"a new start address alone shows the other memory", "vxterm-lrc",
     [](drawerFix *f) {
       numbered_screen(f);
       // Cell 2048 lies behind the numbered screen's cells 0 to 1999, so apart from the text put
       // there next, the new screen holds the blanks from drawer_open.
       guest_set_start(f, 0x800);
       put_text(f, 0, "elsewhere");
       drawer_step(f, VMONO_CURSOR_DIRTY);
       EXPECT_EQ(drawer_mismatch(f), "");
     }},
};

class DrawerEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(DrawerEdge, Case) {
  drawerFix f;
  drawer_open(&f, GetParam().term);
  // The case gets an open fixture with a blank guest screen, and nothing has been drawn yet.
  GetParam().run(&f);
  drawer_close(&f);
}

INSTANTIATE_TEST_SUITE_P(Table, DrawerEdge, ::testing::ValuesIn(kCases), [](const auto &info) {
  // The test name comes from the position in the table, so a case inserted in the middle renumbers
  // those after it.
  return "case" + std::to_string(info.index);
});

// On the scripted display node: the record says only that the machine waits.
TEST(DrawerOnNode, OnlyVm86WaitDrawsNothingAndSendsNoRelease) {
  displayNode node;
  ASSERT_TRUE(display_node_start(&node));
  drawerFix f;
  drawer_open(&f, "vxterm");
  // Replaces the pipe that drawer_open installed, so it has to come after that call. The pipe
  // stays with the fixture, which closes it.
  crt.screen_fd = display_node_open(&node);
  ASSERT_GE(crt.screen_fd, 0);
  vmonoRecord waits{};
  waits.vmono_flags = vdspscript::kVmWaits;
  display_node_post(&node, waits);
  EXPECT_FALSE(crt_refresh());
  vdspscript::Log log = display_node_log(&node);
  // One entry in all, the read checked below; a release sent to the node would have been logged as
  // a second.
  ASSERT_EQ(log.count, 1u);
  EXPECT_EQ(log.entries[0].event, uint32_t(vdspscript::kRead));
  EXPECT_EQ(log.entries[0].flags, vdspscript::kVmWaits);
  close(crt.screen_fd);
  drawer_close(&f);
}

}  // namespace
