// System calls that the host kernel asks this process to perform for the
// user space of the virtual machine it became.
#pragma once

#include <cstdint>
#include <string>

namespace libsys {

// Performs the call in request (an hkproto::Upcall and its input data) and
// answers the host kernel on the channel; channel_fd itself is never closed or replaced.
void perform_upcall(int channel_fd, uint32_t seq, const std::string& request);

}  // namespace libsys
