// Virtual descriptor table: the DOS side's open files, each mapped to a host
// descriptor or swapped out (closed on the host and reopened on demand), and
// registered in the shared open-file tables of the record-lock library.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/stat.h>

#include "request/qpx_packet.h"

// Flag bits of an entry.
enum : uint16_t {
  FF_ACCESS = 0x0003,      // host access mode: 0 read, 1 write, 2 read/write
  FF_NOTREG = 0x0008,      // not registered in the shared tables
  FF_WRITTEN = 0x0010,
  FF_SWAPPED = 0x0020,     // no host descriptor at the moment
  FF_PRESET = 0x0040,      // descriptors 0-2: never swapped out or closed
  FF_EPHEM = 0x0080,       // reclaimable FCB open
  FF_REUSE = 0x0100,       // a later FCB open of the path by the pid gets it back
  FF_NOLOCK = 0x0200,      // record locks refused
  FF_WRITEABLE = 0x0400,
  FF_READABLE = 0x0800,
  FF_UNLINK_EXIT = 0x1000, // remove the host file when the session ends
  FF_INUSE = 0x8000,
};

struct vfEntry {
  uint16_t flags;
  int16_t uDesc;       // host descriptor, -1 when none
  uint16_t dosPid;
  uint16_t reserved;
  uint32_t inode;
  char *path;          // absolute host path (own copy); first byte 0xFF once deleted
  int32_t lastUse;     // seconds; drives the least-recently-used choices
  int32_t mtime;       // modification time at open, refreshed at close
  uint32_t position;   // host position as the server tracks it
  int16_t openIndex;   // shared open entry, -1 when not registered
  uint16_t share;      // DOS sharing code
  int32_t session;
  uint32_t lockCount;  // record locks placed through this entry
  uint32_t hostLock;   // the drive's host-lock switch at open
  uint32_t fileMode;   // st_mode, refreshed at swap-in
  uint32_t convState;  // text conversion state of a preset entry
};
static_assert(sizeof(vfEntry) == 48 + sizeof(char *), "vfEntry layout");

extern vfEntry *vfCache;
extern int vfCacheSize;  // entries
extern int maxUDesc;     // host descriptors the table may hold
extern int in_cache;     // entries in use
extern int desc_used;    // host descriptors held (the disk server counts its own too)
// Host-lock switch of the current drive, recorded with every open.
extern int vf_host_lock;

// add_file flag bits.
enum : int { AF_NOREG = 0x1, AF_DELETE_TRIAL = 0x2, AF_UNLINK_EXIT = 0x4 };
// create_file modes: those of QPX_CREATE, and the FCB create.
enum : int { CREATE_MODE_NEW = 2, CREATE_MODE_UNIQUE = 3, CREATE_MODE_FCB = 4 };
// open_file access value of "read/write when writable, else read".
constexpr int VF_ACCESS_BEST = 4;

// Start-up: reads VFFCB, caps maxUDesc, allocates the table (fatal when it
// cannot) and presets descriptors 0-2 on the terminal.
void vfInit();
void vfPreset(int vDesc, int uDesc, const char *path);

int add_file(int uDesc, const char *path, int mode, int share, const struct stat *st, int dosPid,
             int flags);
void delete_file(int vDesc);
int oldest_swappable(int exclude);
int oldest_ephem();
int swap_out(int vDesc);
// The host descriptor; -2 for an invalid descriptor or a file replaced
// meanwhile; -1 when the file cannot be opened again.
int swap_in(int vDesc, int inum);

int open_file(const char *path, int mode, int share, int dosPid, int request, int attrFlags);
int create_file(const char *path, int openMode, int dosPid, int isTemp, int attrFlags,
                int createMode);
int close_file(int vDesc, int inum);
void close_all();
void close_pid_files(int dosPid);
void unlink_exiting();

void changename(const char *oldPath, const char *newPath);
void del_fname(const char *path);
void file_written(int vDesc);
int is_written(int vDesc);
time_t file_mtime(int vDesc);
void mark_ephem(int openIndex, int what);
int vfFindInode(uint32_t inode);
void dump_vfcache();

// Record locks of virtual files.
vfEntry *validFid(int vDesc, int32_t session);
int coLockrec(int vDesc, int dosPid, uint32_t offset, uint32_t length);
int coUnlockrec(int vDesc, int dosPid, uint32_t offset, uint32_t length);
int lock_file(int vDesc, int dosPid, int mode, uint32_t offset, uint32_t length);

// Requests on a descriptor.
time_t DosToUnixTime(uint16_t date, uint16_t time);
void time_date(int vDesc, int set, uint16_t time, uint16_t date, qpx_packet *reply);
void console_read(int vDesc, int func, int flush, int maxLen, qpx_packet *reply, uint8_t request);

// Log bit of the table's operations.
constexpr uint32_t VF_LOG = 0x100000;
