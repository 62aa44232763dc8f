// Host servers that the guest asks for (the Windows-sockets server among
// them), and the list of those still running.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "service_procs.h"

// Longest server path with its terminating zero.
constexpr size_t SERVER_PATH_MAX = 4096;

// The request's numbers at the real-mode packet offsets.
struct ServerRequest {
  std::string path;
  int8_t irq;       // byte 22
  int16_t io_base;  // word 24
  int16_t param3;   // word 26
  int32_t param1;   // word 36
  int32_t param2;   // word 40
};
// The path and numbers of a real-mode or transport request of len bytes;
// false when the path does not lie in guest memory or is too long.
bool read_server_request(const uint8_t *packet, uint32_t len, ServerRequest *out);
// The program the guest names, when it is one of the installed-files
// directory's own programs: its resolved path in *resolved.
bool server_allowed(const std::string &path, std::string *resolved);
ArgVector guest_server_args(const ServerRequest &req, int slot, int memimg_fd, uint32_t dos_bytes);
// The slot the servers get (set by the parent's start-up).
extern int server_slot;

// Starts the server of the request; failures are reported, the session goes
// on. The packet is left unchanged.
void zpip_init(const uint8_t *packet, uint32_t len);

void add_server_child(pid_t pid);
bool remove_server_child(pid_t pid);
void signal_server_children(int sig);
