// Reset hooks of the stand-in files, called by layer_reset().
#pragma once

void kernel_reset();
void registry_reset();
void files_reset();
void spooler_reset();
void user_reset();
void host_reset();
