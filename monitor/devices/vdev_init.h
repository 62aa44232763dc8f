// Virtual device initialisation: the clock, the network card and the CMOS
// contents of a session, every device assignment of the attach list, the
// mouse, and the guest's requests to give a COM port's host device back.
#pragma once

#include <cstdint>
#include <string>

// One record of an attach buffer: " name=value[,flags],TOKEN1=token".
struct DevRecord {
  std::string name, value;
  std::string flags;  // everything after the value, from its ','
  std::string token;  // after "TOKEN1=", else the name
};
// The next record from *cursor (advanced past it); false at the end.
bool next_dev_record(const char **cursor, DevRecord *out);
// The text after ",TOKEN1=" up to ',' or ';', else the name.
std::string record_token(const std::string &name, const std::string &flags);
// Whole flag between commas.
bool has_flag(const std::string &flags, const char *flag);
enum FailAction { FAIL_ABORT = 0, FAIL_WARN = 1, FAIL_GO_ON = 2 };
FailAction fail_action(const std::string &flags);

// Remembered for COM1 and COM2 after their attachment.
struct ComPort {
  std::string node, host, flags;
  int host_fd = -1;
  bool attached = false;
};
extern ComPort com_ports[2];
extern int vdev_slot;

int network_type();
// CMOS floppy and memory registers.
int set_cmos_floppy(int slot);
int set_cmos_memsize(int slot, int dosmem_k);
void init_umb();
// 0, or 1 when the record fails with the abort action.
int init_opt_dev(int slot, const DevRecord &rec, bool skip_dinit);
int init_opt_devs(int slot, const char *assignments);
int vpi_attach(int slot, const DevRecord &rec, FailAction action, int *host_slot, bool skip_dinit);
int direct_attch(int slot, const DevRecord &rec, FailAction action);
// 0 on success, 1 on the first failure.
int vminitdev(int slot, const char *devices, const char *servers, uint8_t *guest);
// Descriptor of the virtual mouse node, or 0.
int init_mouse(bool x_display, int slot, const char *assignment, std::string *vpath, std::string *hpath);

// The COM request record of the guest (16-bit fields).
struct com_request {
  uint16_t unused0;
  uint16_t op;  // 0 reconnect, 1 disconnect
  uint16_t port;
  int16_t state;
  int16_t result;
  int16_t state_after;
  int32_t error;
  char name[144];
};
static_assert(sizeof(com_request) == 160, "COM request with the device name");
enum : uint16_t { SWC_OP_RECONNECT = 0, SWC_OP_DISCONNECT = 1 };
void comm_disconnect_reconnect(com_request *req);
