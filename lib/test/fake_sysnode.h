// A fake kernel module behind the system-device nodes, for the request library's
// tests. It takes the place of open, ioctl and close in the test program: paths
// under the device root answer as the test scripts them, descriptors it hands out
// record every request block issued on them; everything else reaches the kernel.
#pragma once

#include "sysdev.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace fakenode {

struct Open {
    std::string path;
    int flags;
    int result;  // descriptor, or -1
};

struct Request {
    int fd;
    unsigned long code;
    sysCallT block;  // the request block of a system request (code 0), else zeros
    std::vector<uint8_t> pointee;  // bytes at a1, for the commands asked for
};

struct Reply {
    int result;
    int error;  // errno when result is -1
};

void reset();
// Successive opens of the path fail with these errno values in turn (0: the open
// succeeds); the last one repeats. Unscripted paths under the root are missing.
void answerOpen(const std::string& path, std::initializer_list<int> errors);
// Successive requests answer these replies in turn, then 0.
void answerRequests(std::initializer_list<Reply> replies);
// Record `size` bytes at the address in a1 for requests of this command.
void capturePointee(uint32_t command, size_t size);
// Called with each request and its argument before the reply: a test may read
// the argument as the request's code lays it out, and fill in what the node
// would answer.
using RequestHook = std::function<void(const Request&, void* arg)>;
void onRequest(RequestHook hook);

const std::vector<Open>& opens();
const std::vector<Request>& requests();
const std::vector<int>& closes();
bool isFake(int fd);

}  // namespace fakenode
