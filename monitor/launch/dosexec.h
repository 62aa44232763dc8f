// The session launch: the kernel's session slot, the display choice, the VM
// server, the memory image and its images, and the fork of the virtual machine
// process.
#pragma once

#include <sys/types.h>

#include <string>

#include "memory/dos_image.h"

struct LaunchState {
  int slot = -1;                // session slot (GET_TASK_ID)
  char display_override = 0;    // 'c' VEXAL_FORCE_CRT, 'x' VEXAL_FORCE_VISPANE
  char keyboard_override = 0;   // 't' VEXAL_FORCE_KEYTERM
  std::string swap_path;        // Windows swap file, at most 123 characters
  std::string image;            // the DOS image loaded, empty when switched off
  StartRecord start = {};       // from the loaded DOS image
  pid_t monitor_pid = 0;
  pid_t vm_pid = 0;             // the fork's answer in the parent
};
extern LaunchState launch;

constexpr size_t SWAP_PATH_MAX = 124;
// Guest communication area.
constexpr uint32_t DOS_DEVICE_WORD = 0x4E0;
constexpr uint32_t DOS_SHARE_LETTER = 0x4D1;
constexpr uint32_t DOS_FLOPPY_SWAP = 0x4D0;

// A setting that is exactly "on".
bool setting_on(const char *name);
// 'c', 'x' (the later wins) or 0; 't' or 0.
char read_display_override();
char read_keyboard_override();

// The X display kind: 0, 'h', 'c', 'm' or 'v'.
char get_vispane_kind();
void set_screen_kind(char vispane_kind);
// Sets the X display kind of the session, then the screen kind.
void set_display_kind();
// Fatal when the session would run in the background of a terminal.
void check_background(char vispane_kind);
// MAKEVMSVR with the saved privileges; fatal on failure.
int becomedos();
// Forks into the background under X; the parent exits with 0.
void auto_background(char vispane_kind);
// Returns only in the parent, after the virtual machine process started.
void dosexec();
