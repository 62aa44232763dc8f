/*
 * Runs crt as a child process against a 25 by 80 text screen that lives in a temporary image file,
 * mapped shared so that the test can change cells while the child runs. Prepare must come before
 * start, because the child finds the image and the display node by inherited descriptor numbers.
 * The pipes and the oracle exist only from start on. Output is gathered by draining, which the
 * idle wait does itself and the exit wait does once it has a status.
 */
#include "crt_process.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "crt/crt_state.h"
#include "crtsem.h"
#include "host_fixture.h"
#include "test_child.h"

namespace {

constexpr uint32_t kImageSize = CRT_WINDOW_OFFSET + CRT_WINDOW_SIZE;

}  // namespace

bool crt_process_prepare(crtProcess *p, bool make_semaphore) {
  char tmpl[] = "/tmp/crt-test.XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  p->dir = tmpl;
  if (!display_node_start(&p->node, true)) return false;
  p->image_path = p->dir + "/dosmemimg";
  p->image_fd = open(p->image_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  // The new file is empty, and touching mapped pages past the end of a file raises SIGBUS, so it
  // gets its full size before the mapping is used.
  if (p->image_fd < 0 || ftruncate(p->image_fd, kImageSize) != 0) return false;
  void *at = mmap(nullptr, kImageSize, PROT_READ | PROT_WRITE, MAP_SHARED, p->image_fd, 0);
  if (at == MAP_FAILED) return false;
  p->image = static_cast<uint8_t *>(at);
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col) *crt_cell(p, row, col) = CRT_BLANK;
  if (make_semaphore) {
    // With IPC_EXCL an existing set under this key makes prepare fail instead of being shared with
    // stale values.
    p->sem_id = semget(crt_sem_key(getpid()), CRT_SEM_VALUES, IPC_CREAT | IPC_EXCL | 0600);
    if (p->sem_id < 0) return false;
  }
  return true;
}

bool crt_process_start(crtProcess *p, const char *term, std::vector<std::string> args, bool latin1,
                       const std::vector<std::string> &env) {
  int node_fd = display_node_open(&p->node);
  if (node_fd < 0) return false;
  if (args.empty()) args = {std::to_string(p->image_fd), std::to_string(node_fd), "mono"};
  int out[2], err[2];
  // The close-on-exec flag drops these pipe ends at execv, while the dup2 copies on 1 and 2 do not
  // carry it and survive.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
  p->pid = fork();
  if (p->pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (term) setenv("TERM", term, 1);
    else unsetenv("TERM");
    setenv("TERMINFO", TERM_TEST_TERMINFO, 1);
    unsetenv("LINES");
    unsetenv("COLUMNS");
    setenv("LANG", "C", 1);
    // putenv keeps the pointer itself, hence the copy; coming last, these entries can override
    // TERM or LANG above.
    for (const std::string &e : env) putenv(strdup(e.c_str()));
    std::vector<char *> argv{const_cast<char *>(CRT_PROGRAM)};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(CRT_PROGRAM, argv.data());
    // Reached only when execv fails; _exit keeps the child from running the test's exit handlers
    // or flushing its copied stdio buffers.
    _exit(127);
  }
  close(node_fd);
  // While the parent held a write end, its reads would never see end of file.
  close(out[1]);
  close(err[1]);
  p->out = out[0];
  p->err = err[0];
  fcntl(p->out, F_SETFL, O_NONBLOCK);
  fcntl(p->err, F_SETFL, O_NONBLOCK);
  oracle_open(&p->oracle, 25, 80, latin1);
  return p->pid > 0;
}

void crt_process_cleanup(crtProcess *p) {
  kill_child(&p->pid);
  if (p->oracle.vt) oracle_close(&p->oracle);
  if (p->sem_id >= 0) semctl(p->sem_id, 0, IPC_RMID);
  p->sem_id = -1;
  if (p->image) munmap(p->image, kImageSize);
  p->image = nullptr;
  close_all({&p->image_fd, &p->out, &p->err});
  if (!remove_tree(&p->dir)) p->errors += "(tree left)";
  // A fresh host kernel for the next start.
  if (p->node.control_fd >= 0) close(p->node.control_fd);
  p->node.control_fd = -1;
  p->node.kernel.reset(new hktest::HostKernel);
  p->output.clear();
  p->errors.clear();
  p->record = vmonoRecord{};
}

uint16_t *crt_cell(crtProcess *p, int row, int col) {
  // Two bytes per cell: row 1, column 2 is cell 82, so 164 bytes into the window.
  return reinterpret_cast<uint16_t *>(p->image + CRT_WINDOW_OFFSET + 2 * (row * 80 + col));
}

void crt_put_text(crtProcess *p, int row, const std::string &text) {
  for (size_t col = 0; col < text.size() && col < 80; ++col)
    *crt_cell(p, row, int(col)) = uint16_t(0x0700 | static_cast<unsigned char>(text[col]));
}

int crt_post(crtProcess *p, uint32_t flags) {
  p->record.vmono_flags = flags;
  return display_node_post(&p->node, p->record);
}

void crt_drain(crtProcess *p) {
  // Only the bytes added by this call go to the oracle; replaying older ones would repeat their
  // cursor moves and scrolls.
  size_t before = p->output.size();
  take_output(p->out, &p->output);
  oracle_feed(&p->oracle, p->output.data() + before, p->output.size() - before);
  take_output(p->err, &p->errors);
}

bool crt_idle_after(crtProcess *p, int reads) {
  bool idle = display_node_idle_after(&p->node, reads);
  crt_drain(p);
  return idle;
}

int crt_wait_exit(crtProcess *p) {
  int status = wait_child_exit(&p->pid);
  if (status >= 0) crt_drain(p);
  return status;
}
