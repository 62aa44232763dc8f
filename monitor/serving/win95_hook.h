// The adjustment of a Windows 95 set-up while it runs under the X display
// program: its SYSTEM.INI gets the display driver's lines, and the driver is
// placed beside it as VGA.DRV.
#pragma once

// Whether fromfunny's host path is the set-up's SYSTEM.INI.
bool is_win95_setup_ini(const char *path);
// Only with VEXAL_REDIRECT_VGADRV "on"; every failure is only logged.
void hack_win95_install(const char *ini_path);
