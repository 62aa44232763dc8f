// The output plug-in: loaded from the path that VEXAL_AUDIO_PLUGIN names,
// with immediate binding, and asked for its table once.
#pragma once

#include "plugins/output_plugin.h"

// Loads the plug-in and takes its table (*table null when it has no
// plugin_info: data is then consumed without sound), and fills the block's
// capabilities through it. 0, or the exit status of the failure: 8 without
// the setting, 9 when the loader refuses the plug-in.
int load_plugin(const outputplugin **table);

// The handler for a plug-in that names none.
void null(void *handle);
