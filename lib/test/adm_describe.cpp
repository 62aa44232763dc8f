/*
 * Turns a devInfo into one line of "name=value" fields. describeRecord writes the three common
 * fields first, then the fields of the one union member that attachtype selects, using the local
 * helpers for lists and strings. The tests compare records by comparing these lines, so a field
 * that is not printed here cannot make two records differ.
 */
#include "adm_describe.h"

#include <cstdio>

namespace {

// Gives "[5,7]" for 5 and 7, and "[]" for a count of zero; values must hold count elements.
std::string numbers(const int32_t* values, int32_t count) {
    std::string s = "[";
    for (int32_t i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(values[i]);
    return s + "]";
}

std::string ranges(const devRange* list, int32_t count) {
    // A positive count without a list becomes visible text in the comparison instead of a null
    // dereference.
    if (count > 0 && !list) return "[null]";
    std::string s = "[";
    for (int32_t i = 0; i < count; ++i) {
        // With a 32-bit unsigned int the longest item is a comma, two bounds of ten characters,
        // two dots and the NUL: 24 bytes.
        char item[32];
        snprintf(item, sizeof item, "%s%#x..%#x", i ? "," : "", list[i].start, list[i].end);
        s += item;
    }
    return s + "]";
}

// The quotes keep an empty string ('') apart from a null pointer (null).
std::string text(const char* s) { return s ? "'" + std::string(s) + "'" : "null"; }

}  // namespace

std::string describeRecord(const devInfo& d) {
    std::string s = "type=" + std::to_string(d.attachtype) + " failure=" + std::to_string(d.failureaction) +
                    " access=" + std::to_string(d.useraccess);
    if (d.attachtype == ADM_ATTACH_DIRECT) {
        const devDirect& x = d.u.direct;
        s += " umb=" + ranges(x.umb, x.umbcount) + " irq=" + numbers(x.irq, x.irqcount) +
             " io=" + ranges(x.ioports, x.iocount) + " mem=" + ranges(x.memmapped, x.memcount) +
             " dma=" + numbers(x.dma, x.dmacount) + " physirq=" + numbers(x.physirq, x.physirqcount) +
             " physio=" + ranges(x.physioports, x.physiocount) + " physmem=" + ranges(x.physmem, x.physmemcount) +
             " physdma=" + numbers(x.physdma, x.physdmacount);
    } else if (d.attachtype == ADM_ATTACH_VPIPPI) {
        const devVpippi& x = d.u.vpippi;
        s += " umb=" + ranges(x.umb, x.umbcount) + " vpi=" + text(x.vpidevice) + " ppi=" + text(x.ppidevice) +
             " options=" + std::to_string(x.options) + " irq=" + numbers(x.irq, x.irqcount) +
             " io=" + ranges(x.ioports, x.iocount) + " mem=" + ranges(x.memmapped, x.memcount) +
             " dma=" + numbers(x.dma, x.dmacount);
    } else if (d.attachtype == ADM_ATTACH_DRIVE) {
        s += " drive=" + text(d.u.drive.drivename) + " options=" + std::to_string(d.u.drive.driveoptions);
    } else if (d.attachtype == ADM_ATTACH_SPOOLER) {
        s += " command=" + text(d.u.spooler.printercommand);
    }
    return s;
}
