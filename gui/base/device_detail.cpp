/*
 * Builds the multi-line description of one device record. deviceDetailText appends line after line
 * to a single string through the add helpers, which share one layout: a label right-aligned in 16
 * columns, a colon and the value. The attach type decides which member of the record is read, and
 * lists without entries leave no line at all.
 */
#include "device_detail.h"

#include <cstdio>

namespace {

void addLine(std::string &text, const char *label, const char *value) {
  char head[64];
  snprintf(head, sizeof head, "%16s: ", label);
  text += head;
  text += value;
  text += '\n';
}

// The first value carries the label and the later ones a comma, so IRQs 5 and 7 give "IRQ: 5, 7"
// on one line, with 13 spaces before the label.
void addNumbers(std::string &text, const char *label, const int32_t *values, int32_t count) {
  if (count <= 0) return;
  char part[64];
  for (int32_t i = 0; i < count; ++i) {
    if (i == 0)
      snprintf(part, sizeof part, "%16s: %d", label, values[i]);
    else
      snprintf(part, sizeof part, ", %d", values[i]);
    text += part;
  }
  text += '\n';
}

// Bounds print in hexadecimal without a prefix: 0x300 to 0x30f reads "300-30f".
void addRanges(std::string &text, const char *label, const devRange *ranges, int32_t count) {
  if (count <= 0 || !ranges) return;
  char part[64];
  for (int32_t i = 0; i < count; ++i) {
    if (i == 0)
      snprintf(part, sizeof part, "%16s: %x-%x", label, ranges[i].start, ranges[i].end);
    else
      snprintf(part, sizeof part, ", %x-%x", ranges[i].start, ranges[i].end);
    text += part;
  }
  text += '\n';
}

const char *failureWord(int32_t action) {
  switch (action) {
    case ADM_FAILURE_ABORT: return "Abort";
    case ADM_FAILURE_WARN: return "Warning";
    case ADM_FAILURE_IGNORE: return "Ignore";
    default: return "Invalid";
  }
}

}  // namespace

std::string deviceDetailText(const char *token, const devInfo &info) {
  std::string text;
  // Every attach type other than direct is worded "Virtual" and read through u.vpippi below.
  bool direct = info.attachtype == ADM_ATTACH_DIRECT;
  addLine(text, "Token", token ? token : "");
  addLine(text, "Attach Type", direct ? "Direct" : "Virtual");
  addLine(text, "Access", info.useraccess == ADM_ACCESS_ROOT ? "Root Only" : "All User");
  addLine(text, "Failure Action", failureWord(info.failureaction));
  if (direct) {
    const devDirect &d = info.u.direct;
    addNumbers(text, "IRQ", d.irq, d.irqcount);
    addNumbers(text, "Remapped IRQ", d.physirq, d.physirqcount);
    addNumbers(text, "DMA", d.dma, d.dmacount);
    addNumbers(text, "Remapped DMA", d.physdma, d.physdmacount);
    addRanges(text, "IOPort", d.ioports, d.iocount);
    addRanges(text, DETAIL_REMAPPED_PORTS_LABEL, d.physioports, d.physiocount);
    addRanges(text, DETAIL_MEMORY_LABEL, d.memmapped, d.memcount);
    addRanges(text, DETAIL_REMAPPED_MEMORY_LABEL, d.physmem, d.physmemcount);
  } else {
    const devVpippi &v = info.u.vpippi;
    addNumbers(text, "IRQ", v.irq, v.irqcount);
    addNumbers(text, "DMA", v.dma, v.dmacount);
    addRanges(text, "IOPort", v.ioports, v.iocount);
    addRanges(text, DETAIL_MEMORY_LABEL, v.memmapped, v.memcount);
  }
  return text;
}
