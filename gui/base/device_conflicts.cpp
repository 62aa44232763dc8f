/*
 * Finds hardware conflicts among the chosen devices and words them for the panel and the conflict
 * box. resourcesOf reduces a record of either attach type to one common shape, devicesConflict
 * compares two such shapes, and the status text and the list are built from these pairwise
 * answers. Nothing is cached, so each call compares the devices afresh.
 */
#include "device_conflicts.h"

#include "kmf.h"

namespace {

// The resource lists of one record, by its attach type.
struct Resources {
  const int32_t *irq = nullptr;
  int irqcount = 0;
  const int32_t *dma = nullptr;
  int dmacount = 0;
  struct {
    const devRange *ranges;
    int count;
  } lists[3] = {};  // I/O ports, memory-mapped, upper memory
};

// A null record or another attach type keeps the defaults, null lists with count 0, so the
// comparing loops find nothing. The result only points into the record, which must outlive it.
Resources resourcesOf(const devInfo *d) {
  Resources r;
  if (!d) return r;
  if (d->attachtype == ADM_ATTACH_DIRECT) {
    const devDirect &x = d->u.direct;
    r.irq = x.irq, r.irqcount = x.irqcount, r.dma = x.dma, r.dmacount = x.dmacount;
    r.lists[0] = {x.ioports, x.iocount};
    r.lists[1] = {x.memmapped, x.memcount};
    r.lists[2] = {x.umb, x.umbcount};
  } else if (d->attachtype == ADM_ATTACH_VPIPPI) {
    const devVpippi &x = d->u.vpippi;
    r.irq = x.irq, r.irqcount = x.irqcount, r.dma = x.dma, r.dmacount = x.dmacount;
    r.lists[0] = {x.ioports, x.iocount};
    r.lists[1] = {x.memmapped, x.memcount};
    r.lists[2] = {x.umb, x.umbcount};
  }
  return r;
}

bool shareNumber(const int32_t *a, int acount, const int32_t *b, int bcount) {
  for (int i = 0; i < acount; ++i)
    for (int j = 0; j < bcount; ++j)
      if (a[i] == b[j]) return true;
  return false;
}

bool shareRange(const devRange *a, int acount, const devRange *b, int bcount) {
  if (!a || !b) return false;
  for (int i = 0; i < acount; ++i)
    for (int j = 0; j < bcount; ++j)
      if (rangesOverlap(a[i], b[j])) return true;
  return false;
}

// The device itself is skipped, since any device with an IRQ would otherwise share it with itself.
bool conflictsWithAnother(const std::vector<ChosenDevice> &chosen, size_t i) {
  for (size_t j = 0; j < chosen.size(); ++j)
    if (j != i && devicesConflict(chosen[i].info, chosen[j].info)) return true;
  return false;
}

}  // namespace

bool rangesOverlap(const devRange &a, const devRange &b) {
  auto inside = [](uint32_t v, const devRange &r) { return v >= r.start && v <= r.end; };
  // Both ends are inclusive: 300-30f and 30f-31f overlap at 30f. The last test catches a enclosing
  // b, as with 300-31f and 308-30f, where neither end of a lies inside b.
  return inside(a.start, b) || inside(a.end, b) || (a.start < b.start && b.end < a.end);
}

bool devicesConflict(const devInfo *a, const devInfo *b) {
  Resources x = resourcesOf(a), y = resourcesOf(b);
  if (shareNumber(x.irq, x.irqcount, y.irq, y.irqcount)) return true;
  if (shareNumber(x.dma, x.dmacount, y.dma, y.dmacount)) return true;
  // Lists are compared only at the same index, so a port range never clashes with a memory range
  // of equal numbers.
  for (int k = 0; k < 3; ++k)
    if (shareRange(x.lists[k].ranges, x.lists[k].count, y.lists[k].ranges, y.lists[k].count)) return true;
  return false;
}

bool anyConflict(const std::vector<ChosenDevice> &chosen) {
  for (size_t i = 0; i < chosen.size(); ++i)
    if (conflictsWithAnother(chosen, i)) return true;
  return false;
}

std::string conflictStatusText(const std::vector<ChosenDevice> &chosen, const char *pair_template,
                               const char *multiple_text) {
  int pairs = 0;
  size_t first = 0, second = 0;
  for (size_t i = 0; i < chosen.size(); ++i)
    for (size_t j = i + 1; j < chosen.size(); ++j)
      if (devicesConflict(chosen[i].info, chosen[j].info) && pairs++ == 0) first = i, second = j;
  if (pairs == 0) return "";
  if (pairs > 1) return multiple_text;
  char text[256];
  kmf_format_string(text, sizeof text, pair_template, "%s%s", chosen[first].name, chosen[second].name);
  return text;
}

std::string conflictList(const std::vector<ChosenDevice> &chosen) {
  std::vector<const char *> names;
  for (size_t i = 0; i < chosen.size(); ++i)
    if (conflictsWithAnother(chosen, i)) names.push_back(chosen[i].name);
  std::string list;
  size_t line_start = 0;
  bool cut = false;
  for (size_t i = 0; i < names.size() && !cut; ++i) {
    bool last = i + 1 == names.size();
    std::string piece = std::string(names[i]) + (last ? "" : ", ");
    // The separator counts towards the limit. With 250 characters in the list, a final five-letter
    // name fits at 255, but the same name with others to follow needs 257 and ends the list.
    cut = list.size() + piece.size() > CONFLICT_LIST_MAX;
    if (cut) break;
    list += piece;
    // The break comes after the separator that took the line past 40, so lines can be longer than
    // 40. The second size test keeps the newline within the limit.
    if (!last && list.size() - line_start > CONFLICT_LINE_MAX && list.size() < CONFLICT_LIST_MAX) {
      list += '\n';
      line_start = list.size();
    }
  }
  // A cut list ends with its last whole name.
  if (cut) {
    // The newline was added after ", ", so it has to go first for the separator to be found at the
    // end.
    if (!list.empty() && list.back() == '\n') list.pop_back();
    if (list.size() >= 2 && list.compare(list.size() - 2, 2, ", ") == 0) list.resize(list.size() - 2);
  }
  return list;
}

std::string conflictBoxText(const char *box_template, const std::string &list) {
  char text[CONFLICT_BOX_SIZE];
  kmf_format_string(text, sizeof text, box_template, "%s", list.c_str());
  return text;
}
