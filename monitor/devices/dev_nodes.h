// The kernel module's device nodes that the monitor attaches to a session,
// their requests and the attach request they take.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char VCLK_NODE[] = "/var/daxholm/vxldev/vclk";
inline constexpr const char VCMOS_NODE[] = "/var/daxholm/vxldev/vcmos";
inline constexpr const char VGIC_NODE[] = "/var/daxholm/vxldev/vgic";
inline constexpr const char VCOM1_NODE[] = "/var/daxholm/vxldev/vpi/vcom1";
inline constexpr const char VCOM2_NODE[] = "/var/daxholm/vxldev/vpi/vcom2";
inline constexpr const char VNE2000_NODE[] = "/var/daxholm/vxldev/vne2000";
// Display and keyboard nodes: a number 0..1023 is appended.
inline constexpr const char VDSP_NODE_BASE[] = "/var/daxholm/vxldev/vdsp/vdsp";
inline constexpr const char VKBD_NODE_BASE[] = "/var/daxholm/vxldev/vkbd/vkbd";
constexpr int NODE_NUMBERS = 1024;

// Requests of the device nodes.
enum : unsigned long {
  DINIT = 0x4D01,
  VIOC_DISCONNECT = 0x4D02,
  VIOC_RECONNECT = 0x4D03,
  VIOC_SETCMOS = 0x4D08,
  VIOC_GETCMOS = 0x4D09,
  GETPPIFUNC = 0x4D0A,
  GETKBPPIFUNC = 0x4D0B,
  SCRN_SW_DONE = 0x4D11,
  DEVINFO = 0x4D24,
};

// What GETPPIFUNC answers: a host-side driver record.
struct ppi_record {
  uint32_t magic;
  uint32_t function;
  uint32_t data;
};
static_assert(sizeof(ppi_record) == 12, "host-side record is three words");
constexpr uint32_t PPI_MAGIC = 0xFEFEEFEF;

struct dinit_req {
  uint32_t slot;
  uint32_t word1;  // display word, or the "connect" flag of a virtual device
  uint32_t word2;  // address of a direct attachment's resource block
  uint32_t word3;
  ppi_record host;
};
static_assert(sizeof(dinit_req) == 28, "dinit_req is seven words");

struct cmos_req {
  uint32_t unused0;
  uint32_t slot;
  uint8_t unused8;
  uint8_t cmos[64];
  uint8_t unused73[7];
};
static_assert(sizeof(cmos_req) == 80, "cmos_req is 80 bytes");

struct devinfo_buf {
  char name[142];
  char resources[132];
};
static_assert(sizeof(devinfo_buf) == 274, "devinfo_buf is 274 bytes");
// DEVINFO's answer on a COM node.
enum : int { COM_CONNECTED = 10, COM_DISCONNECTED = 11 };

// ioctl repeated while interrupted.
int node_ioctl(int fd, unsigned long request, void *arg);
// DINIT; 0 or -1 with errno.
int send_dinit(int fd, const dinit_req &req);
// Opens base + "0", base + "1", ... skipping nodes of other sessions (EACCES);
// fatal DEV_NA with base + "?" when none opens. *path gets the node opened.
int open_session_node(const char *base, int flags, std::string *path);
