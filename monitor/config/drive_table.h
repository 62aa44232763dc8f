// The session's DOS drives: root, working directory, depth and label of each
// letter, the current drive and the monitor's recorded working directory.
#pragma once

#include <cstdint>

constexpr int DRIVE_CWD_SIZE = 1023;
constexpr int MY_CWD_SIZE = 4096;
constexpr int DOWN_INSIDE_MAX = 26;

struct DriveEntry {
  int32_t root_len;
  char *root;
  int32_t depth;
  char *cwd;  // DRIVE_CWD_SIZE bytes
  char *label;
  int32_t label_len;
};
static_assert(sizeof(DriveEntry) == 24, "drive entry is six words");

extern DriveEntry drive_table[27];
extern char my_cwd[MY_CWD_SIZE];

const char *get_drive_root(int n);
int get_drive_root_len(int n);
const char *get_drive_cwd(int n);
const char *get_cur_drive_root();
int get_cur_drive_root_len();
int get_cur_drive_depth();
int get_cur_drive();
int get_initial_drive();
// The personal drive's number, 0 when none.
int get_pers_drive();
void get_cur_drive_label(char *buf, int size);
int cwd_set(const char *path);
const char *cwd_get();
void cwd_invalidate();
int drivenum_set(int n);
const char *set_initial_drive(int n);
void add_to_drive_table(int n, const char *root, const char *cwd);
void set_drive_cwd(int n, const char *path);
void clear_drive_table();
int list_drive_letters(char *buf, int max, int kind);
int list_dir_drive_letters(char *buf, int max);
// The directory drives and the sector drives of the disk server, a..z.
int list_session_drive_letters(char *buf, int max);
int list_token_drive_letters(char *buf, int max);
int list_cdrom_drive_letters(char *buf, int max);
char get_shared_dos_letter();
char get_cd_letter();
int get_max_drive_index();

struct ZtpDrive {
  uint16_t index;
  char path[1024];
} __attribute__((packed));
static_assert(sizeof(ZtpDrive) == 1026, "drive query record is 1026 bytes");
int get_ZTP_drives(int kind, int max, ZtpDrive *records);
int get_nth_qpxdrive_num(int k);
// Fills the table at start; answers my_cwd. `start_personal` comes from the
// configuration and the "+r"/"-r" option.
const char *setup_drives(bool start_personal);
void set_drive_options(int n);

// The down-inside list (0-based drive indexes, -1 for removed entries).
extern int down_inside[DOWN_INSIDE_MAX];
extern int down_inside_count;
