// Test-side control of the native stand-ins for the Win32 calls of the print monitor:
// set up the registry, printers, drives and string resources, and read back what the
// monitor did (debug lines, message boxes, hooks and timers, host requests).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "win_api.h"

// Empties every stand-in: registry, drives, printers, resources, records.
void layer_reset();

// Registry under HKEY_LOCAL_MACHINE; keys along the path are created.
void layer_reg_add_key(const std::string& path);
void layer_reg_set_string(const std::string& path, const std::string& name,
                          const std::string& value);
void layer_reg_set_bytes(const std::string& path, const std::string& name,
                         const std::string& bytes);
void layer_reg_remove_key(const std::string& path);  // with its subkeys
int layer_reg_open_keys();

// Files: the Windows drive letter `drive` is the host directory `root`.
void layer_set_drive_root(char drive, const std::string& root);
std::string layer_host_path(const std::string& windowsPath);  // "" on an unknown drive
int layer_open_files();
void layer_fail_writes(bool fail);

// The spooler's printers and their attributes.
void layer_add_printer(const std::string& name, DWORD attributes);
DWORD layer_printer_attributes(const std::string& name);
void layer_fail_set_printer(bool fail);
int layer_open_printers();

// String resources of the module and what USER32 saw.
void layer_set_string_resource(UINT id, const std::string& text);
struct LayerMessageBox {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
};
const std::vector<LayerMessageBox>& layer_message_boxes();
// "SetWindowsHookExA", "UnhookWindowsHookEx", "SetTimer <ms>", "SetForegroundWindow",
// "KillTimer", in call order.
const std::vector<std::string>& layer_user_events();
HWND layer_box_window();  // the window a shown box gets

// KERNEL32 records.
const std::vector<std::string>& layer_debug_lines();
void layer_set_thread_id(DWORD id);
size_t layer_live_allocations();

// The host: QpxApiCall blocks (as sent) and the VM process id.
void layer_set_vm_pid(uint32_t pid);
void layer_set_qpx_result(int result);
const std::vector<std::string>& layer_qpx_blocks();
