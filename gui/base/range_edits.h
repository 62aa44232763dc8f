// The edits of a range frame's lists: adding an entry, remapping one, and the
// texts of their prompts. The lists are given as their item texts; each edit
// answers the outcome and, on success, the item to put in.
#pragma once

#include <string>
#include <vector>

enum class RangeEdit {
  ok,
  duplicate,    // GUI_TOKEN_DUPLICATE_ITEM
  overlap,      // GUI_TOKEN_RANGE_OVERLAP
  invalid,      // GUI_TOKEN_INVALID
  out_of_bound  // GUI_TOKEN_RANGE_OVERFLOW
};

// Whether a value list of this type takes no more entries.
bool valueListFull(int type, size_t count);
// "Can not have more than 16 IRQs." or "... 8 DMAs." for a full list.
std::string valueListFullText(int type);

// The new entry of a main list: the range dialog's "lower - upper" for a range
// type (equal bounds give the single-bound item; a memory-mapped or
// upper-memory range needs two distinct bounds, as the token files keep
// those lists), the prompt's word for a value list.
RangeEdit addListEntry(int type, const std::vector<std::string> &main, const std::string &text,
                       std::string *item);

// Remapping the main entry at a position to the typed value (hexadecimal for a
// range type, decimal otherwise; nothing may follow the number). A range keeps
// its length.
RangeEdit remapListEntry(int type, const std::vector<std::string> &main, const std::vector<std::string> &remap,
                         size_t position, const std::string &text, std::string *item);
// The remap list after a successful remap: padded with " " to the main list's
// length, the position replaced by the item.
void putRemapItem(std::vector<std::string> *remap, size_t main_count, size_t position, const std::string &item);
// Unmapping: the position becomes " ".
void clearRemapItem(std::vector<std::string> *remap, size_t position);
// Whether the position of the remap list holds a remapped entry.
bool isRemapped(const std::vector<std::string> &remap, size_t position);
// Removing the main entry at a position and the remap list's when it reaches it.
void removeListEntry(std::vector<std::string> *main, std::vector<std::string> *remap, size_t position);

// The Remap prompt's label for the main entry at a position.
std::string remapPromptText(int type, const std::string &main_item);
