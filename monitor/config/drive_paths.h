// Drive locations of the configuration and the host and DOS-side paths that
// follow from them.
#pragma once

#include <string>

struct VexalConfig;

struct DriveLocations {
  std::string sdos_root;  // variable-data directory + "/dosroot"
  char sdos_letter = 0;   // shared DOS drive, 0 when none
  int sdos_num = 0;
  char root_letter = 0;   // drive on "/", 0 when none
  int root_index = -1;
  int root_num = 0;
  char pers_letter = 0;   // personal drive
  int pers_index = -1;
  int pers_num = 0;
  std::string pers_root;
  char high_dir = 0, high_token = 0, high_cd = 0, high_floppy = 0;
  std::string tmpdir;      // private temporary directory
  bool tmp_is_sub = false;  // tmpdir is the personal root's "/tmp"
};
extern DriveLocations drives_loc;

// Resolves the configuration's directory drives in place and finds the shared
// DOS, root and personal drives. Fatal messages on a bad location.
void set_drive_locations(VexalConfig *config);
// Makes the private temporary directory (personal root + "/tmp", else the root).
void setup_private_tmpdir();

// DOS-side paths with the shared (or personal) drive letter filled in.
enum class DosPath { vexal, quit, drvhook, dos, keyb, shell, keyboard_sys, personal_shell };
std::string dos_side_path(DosPath which);

std::string shared_autoexec_path();
std::string shared_config_path();
std::string dos_image_dir();
std::string rom_path();
std::string dos_tree();
std::string shared_shell_file();
std::string default_dos_shell();
std::string default_dos_path();
// Null-free form: empty for a DOS session or an empty `windowsdir`.
std::string windows_dir(const VexalConfig *config);
std::string codepage_file();

struct ProgramPaths {
  std::string emulator, vispane, crt, keyterm;
};
// The programs the session starts, with the test overrides of DOSCONFIG.
const ProgramPaths &program_paths();
// The same, computed afresh.
ProgramPaths compute_program_paths();

// Generated file names of this process.
std::string session_batch_name(long pid);
std::string session_config_name(long pid);
std::string host_autoexec_path();
std::string host_config_path();
std::string dos_autoexec_line();
std::string dos_config_line();

// Answers a fresh name for the Windows swap file, which the emulator creates
// exclusively when Windows asks for it (no file is left there); empty when
// none could be made. Fatal when the name would not fit in max_len bytes.
std::string make_swap_file(size_t max_len);
std::string memimg_dir();
