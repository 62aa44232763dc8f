// ossout's table and its one export.
#include "oss_stream.h"

namespace {
const outputplugin oss_info = {oss_poll, oss_open, oss_write, nullptr, oss_reset, oss_close, oss_caps};
}

const outputplugin *plugin_info() { return &oss_info; }
