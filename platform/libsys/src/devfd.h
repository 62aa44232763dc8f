// Which descriptors are open files of device nodes.
#pragma once

namespace libsys {

bool is_device_fd(int fd);
void mark_device(int fd);
// The descriptor was closed or replaced: classify it afresh next time.
void forget_fd(int fd);

}  // namespace libsys
