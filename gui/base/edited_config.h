// The configuration being edited in the configuration window; the drive letter
// pickers and the personal drive path read it. Null while none is loaded.
#pragma once

struct VexalConfig;

VexalConfig *editedConfig();
void setEditedConfig(VexalConfig *config);
