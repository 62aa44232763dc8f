// The sockets netbrio registered, and the three watch sets of those whose
// readiness the guest wants to hear about.
#pragma once

#include <sys/select.h>

#include <cstdint>

constexpr int MAX_SOCKET = 127;

extern fd_set ReadSockets, WriteSockets, ExceptSockets;
// The largest descriptor in use (starts as the packet device's).
extern int max_socknum;

// Starts the sets empty with the packet device's descriptor as max_socknum.
void watch_sets_init(int device_fd);
// A socket this netbrio made (SOCKET, ACCEPT) and has not closed.
bool is_registered(uint32_t sock);
// RegisterSocket: 0, or the host error (the descriptor is closed then).
int register_socket(int fd);
// A closed socket leaves the registry and the three sets.
void forget_socket(int fd);
// The watch sets of sock set to the event bits.
void set_event(int sock, uint8_t bits);
