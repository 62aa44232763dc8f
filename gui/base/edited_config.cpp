/*
 * Keeps one shared configuration pointer; replacing it frees nothing.
 */
#include "edited_config.h"

namespace {
VexalConfig *current = nullptr;
}

VexalConfig *editedConfig() { return current; }

void setEditedConfig(VexalConfig *config) { current = config; }
