// soundhub's loop: the driver's requests from the packet device, and the
// wave data written to the plug-in as fast as its device takes it.
#pragma once

#include "plugins/output_plugin.h"

// Serves until the session ends (the device reads 0), the device or poll
// fails, or the plug-in takes more than it was given. plugin null: data is
// consumed without sound.
void mainloop(int device, const outputplugin *plugin);
