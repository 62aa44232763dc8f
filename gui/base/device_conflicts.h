// Hardware conflicts between custom devices: two devices conflict when they
// share an IRQ or a DMA channel, or when ranges of their I/O port, memory-
// mapped or upper-memory lists overlap (each device's lists of its own attach
// type). The status text of the Devices panel and the list of the conflict box.
#pragma once

#include <string>
#include <vector>

#include "vexaladmin.h"

// [a.start, a.end] and [b.start, b.end] overlap.
bool rangesOverlap(const devRange &a, const devRange &b);
// The two records conflict (a record without resource lists conflicts with none).
bool devicesConflict(const devInfo *a, const devInfo *b);

// A chosen device: its token name and record.
struct ChosenDevice {
  const char *name;
  const devInfo *info;
};

// The Devices panel's status: empty without a conflict; the pair template
// ("%1" and "%2" the token names) for exactly one conflicting pair; the
// multiple-conflicts text for more.
std::string conflictStatusText(const std::vector<ChosenDevice> &chosen, const char *pair_template,
                               const char *multiple_text);
// Whether any two chosen devices conflict.
bool anyConflict(const std::vector<ChosenDevice> &chosen);

// Longest conflict list, and line length after which a line is broken.
constexpr size_t CONFLICT_LIST_MAX = 255;
constexpr size_t CONFLICT_LINE_MAX = 40;
// The names of the chosen devices that conflict with another chosen one, in
// their order, joined with ", "; after a name and its separator a line longer
// than 40 characters is broken; a name that would pass 255 characters ends the
// list. Empty when no device conflicts.
std::string conflictList(const std::vector<ChosenDevice> &chosen);
// The conflict box: the template with "%1" the list, at most 1023 characters.
constexpr int CONFLICT_BOX_SIZE = 1024;
std::string conflictBoxText(const char *box_template, const std::string &list);
