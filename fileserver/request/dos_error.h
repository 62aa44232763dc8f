// Host error numbers to DOS error codes, and the extended error of the last one.
#pragma once

#include <cstdint>

#include "qpx_packet.h"

// Host error number of a refused share (no errno value of its own).
constexpr int QPX_ESHARE = -6;

// Stores into *res the DOS code for the current host error number (errno) as
// request req expects it. path is the host path of the failed call, or
// nullptr; only ENOENT and ENOTDIR look at it.
void dos_error(uint8_t *res, uint8_t req, const char *path);

// Answers GET_EXT_ERROR from qpx_last_error: class, action and locus of the last
// error as the three text bytes, res the last error itself.
void qpx_get_ext_error(qpx_packet *reply);

// Extended error of a DOS code: false when the code has none.
struct dos_ext_error {
  uint8_t err_class;
  uint8_t action;
  uint8_t locus;
};
bool dos_ext_error_of(uint8_t code, dos_ext_error *out);
