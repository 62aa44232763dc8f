// The monitor right after the fork of the virtual machine process: privileges
// given up for good, the start handshake, the packet device, and the screen
// and keyboard set-up.
#pragma once

#include <csignal>
#include <string>

// What a failed mouse attachment means: 0 fatal, 1 warning, 2 nothing.
int mouse_fail_mode(const char *mouse_assignment);
void report_attach_fail(const std::string &text, int mode);
// The console attachment probe of a text terminal; always 0 here.
int sc_attach(int slot, const std::string &display_node, char screen);
void wait_vispane();
void screen_switch_done();
void close_kept_display();

void start_parent(char vispane_kind, const struct sigaction &old_int, const struct sigaction &old_quit);
