// crt as a process, started by the test as dos would start it: the memory
// image and the scripted display node inherited, the test its parent with the
// display semaphore, the terminal a pipe whose bytes the screen oracle replays.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "display_node.h"
#include "screen_oracle.h"

struct crtProcess {
  displayNode node;
  std::string dir;
  std::string image_path;
  int image_fd = -1;
  uint8_t *image = nullptr;  // the whole memory image, shared with crt
  int sem_id = -1;
  pid_t pid = -1;
  int out = -1;     // crt's terminal output
  int err = -1;     // crt's standard error
  std::string output, errors;
  screenOracle oracle{};
  vmonoRecord record{};
};

// The host kernel with the scripted node, the image and the semaphore.
bool crt_process_prepare(crtProcess *p, bool make_semaphore = true);
// Starts crt on the terminal `term` with these arguments after the program
// name (the image and node descriptors and "mono" when empty).
bool crt_process_start(crtProcess *p, const char *term, std::vector<std::string> args = {},
                       bool latin1 = false, const std::vector<std::string> &env = {});
void crt_process_cleanup(crtProcess *p);

uint16_t *crt_cell(crtProcess *p, int row, int col);
void crt_put_text(crtProcess *p, int row, const std::string &text);
// Posts the record with the flags; answers the reads before it.
int crt_post(crtProcess *p, uint32_t flags);
// Waits until crt has read past `reads` and waits again; takes its output.
bool crt_idle_after(crtProcess *p, int reads);
// Reads what crt wrote so far into output (and the oracle).
void crt_drain(crtProcess *p);
// Waits for crt's end; its exit status, or -1 when it did not end in time
// (it is killed then), 128 + signal when a signal ended it.
int crt_wait_exit(crtProcess *p);
