// The programs that show and feed a session (crt, keyterm, the X display
// program, the audio server), their nodes and their command lines.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using ArgVector = std::vector<std::string>;

// Display word of DINIT: the kind bit, plus who reads the node.
enum : uint32_t { DSP_READER_NONE = 0, DSP_READER_CRT = 0x10000, DSP_READER_VISPANE = 0x30000 };
uint32_t display_word(char screen);
// "herc", "cga", "vga" or "mono".
const char *screen_kind_name(char screen);

ArgVector crt_args(const std::string &path, int memimg_fd, int display_fd, char screen);
ArgVector keyterm_args(const std::string &path, int slot, int keyboard_fd, pid_t crt_pid, char mode);
ArgVector vispane_args(const std::string &path, int slot, int display_fd, int keyboard_fd, char screen, int mouse_fd,
                       const std::string &mouse_dev, pid_t monitor);
ArgVector soundhub_args(int slot);
std::string soundhub_path();

// The keyboard node kept for keyterm and the display node kept for the X
// display program; -1 when none.
extern int keyterm_keyboard_fd;
extern int vispane_display_fd;

// The child has ended: reaped already (by the SIGCHLD handling) or now.
bool child_gone(pid_t pid);
// Forks and executes argv[0] with the privileges dropped and the descriptors
// in keep inherited; fatal when the fork fails, or when the child has already
// been reaped.
pid_t spawn_program(const ArgVector &argv, std::initializer_list<int> keep);

void crt_start(int slot, const std::string &display_node, pid_t *crt_pid, const std::string &crt_path, char screen);
void keyterm_start(int slot, const std::string &keyboard_node, pid_t *keyterm_pid, const std::string &keyterm_path,
                   int foreground, pid_t crt_pid, char mode);
void vispane_start(int slot, pid_t *display_pid, const std::string &vispane_path, char screen, int mouse_fd,
                   const std::string &mouse_dev, const std::string &display_node, const std::string &keyboard_node);
void soundhub_start(int slot);
// "+b": the nodes bound to the session without a program; they stay open.
void attach_display_node(int slot, const std::string &display_node, char screen);
void b_kb_init(int slot, const std::string &keyboard_node);
