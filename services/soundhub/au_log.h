// soundhub's log (setting AU_LOG): the error lines go out whenever the log
// is on, the traces only under their mask bits.
#pragma once

#include <cstdint>

#include "vxllog.h"

constexpr uint32_t AU_LOG_TRACE = 0x10;  // requests and data
constexpr uint32_t AU_LOG_POLL = 0x20;   // each poll
// (0x40, PLUGIN_LOG_MASK: the plug-in's lines through plugin_log)

// A trace line, written when the log mask has a bit of mask.
void au_log(uint32_t mask, const char *format, ...) __attribute__((format(printf, 2, 3)));
