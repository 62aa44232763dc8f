#include "standin_fixture.h"

#include <unistd.h>

#include "devices/dev_nodes.h"
#include "fake_sysnode.h"
#include "mon_fixture.h"
#include "sysdev.h"
#include "transport/packets.h"

void answer_session_nodes() {
  fakenode::reset();
  for (int n = SYSCALL_FIRST_NODE; n < SYSCALL_FIRST_NODE + 64; ++n)
    fakenode::answerOpen(SYSCALL_NODE_PREFIX + std::to_string(n), {0});
  fakenode::answerOpen(ZPIP_DEVICE, {0});
  fakenode::answerOpen(std::string(VDSP_NODE_BASE) + "0", {0});
  fakenode::answerOpen(std::string(VKBD_NODE_BASE) + "0", {0});
}

std::vector<std::vector<std::string>> standin_records(const std::string &text) {
  std::vector<std::vector<std::string>> out(1);
  std::string arg;
  for (char c : text) {
    if (c == '\n') out.emplace_back();
    else if (c == '\0') out.back().push_back(arg), arg.clear();
    else arg += c;
  }
  // Each newline opens a new record, so the last one is always unfinished: "a\0\n" gives {a} and
  // an empty record, which is dropped here.
  out.pop_back();
  return out;
}

std::string wait_for_records(const std::string &path, size_t count) {
  std::string text;
  for (int i = 0; i < 500 && standin_records(text).size() < count; ++i) {
    usleep(10000);
    text = read_file(path);
  }
  // After a timeout this holds fewer records than asked for, so callers check the count.
  return text;
}
