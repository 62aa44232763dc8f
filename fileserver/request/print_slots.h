// Print slots: the open print files of the session.
#pragma once

constexpr int PRINT_SLOT_COUNT = 5;

struct print_slot {
  int desc;    // virtual descriptor, -1 when the slot is free
  char *name;  // spool file (owned), or nullptr
};
extern print_slot print_slots[PRINT_SLOT_COUNT];

// Index of the slot holding the descriptor (the highest one when several do),
// or -1; asked for -1 it answers a free slot.
int print_slot_index(int desc);
