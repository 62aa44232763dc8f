// A fake packet device for the transport and server-loop tests: scripted
// messages answer VIOC_GETMSG, VIOC_PUTMSG messages are recorded, ZPIP_INIT
// records its binding. An empty script answers ESRCH, as the device does once
// the virtual machine has gone.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "transport/packets.h"

struct FakeMsg {
  std::string ctl;   // control part, empty for none
  std::string data;  // data part, empty for none
  int error = 0;     // answer -1 with this errno instead
};

struct FakeZpip {
  std::deque<FakeMsg> incoming;
  std::vector<std::string> sent;  // data parts put
  std::deque<int> put_errors;     // errno of the next putmsg calls (0: success)
  int open_error = 0;
  int bind_error = 0;
  bool bound = false;
  zpipInitT binding{};
};
extern FakeZpip fake_zpip;

// Puts the fake in place of the device (ztp.fd a descriptor of /dev/null);
// remove puts the real calls back.
void fake_zpip_install();
void fake_zpip_remove();
