// The guest turning paging on or off (CR0.PG): the module told, then the
// Windows-specific state rebuilt or dropped.
#pragma once

// WIN_PAGE with the directory of CR3; a failure ends the emulator.
void SetPaging(bool on);
