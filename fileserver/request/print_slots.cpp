/*
 * Keeps a fixed table of print slots and searches it by descriptor, highest index first.
 */
#include "print_slots.h"

print_slot print_slots[PRINT_SLOT_COUNT] = {
    {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr},
};

int print_slot_index(int desc) {
  for (int i = PRINT_SLOT_COUNT - 1; i >= 0; i--)
    if (print_slots[i].desc == desc) return i;
  return -1;
}
