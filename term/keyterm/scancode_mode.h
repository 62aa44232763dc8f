// The scancode mode: the terminal itself sends PC scan codes.
#pragma once

// The main loop of the mode; never returns.
[[noreturn]] void read_scancode_kb();
