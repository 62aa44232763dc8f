// Writing a token's detail lines from its record: one key=value line per set
// field, in the order of its attach type, each a line the reader reads back.
#include "adm_change.h"

#include "vexaldiag.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Prints a devInfo as text to a file the caller has opened. VexalAdminWriteTokenInfo writes the
// general lines first, then passes the fields of the attach type through a chain of put helpers,
// which leave out unset fields and send finished text to putLine for checking and printing. The
// first failure ends the chain, and lines printed before it stay in the file, so a result of 1
// means the output is partial or empty.
const char* const attachWords[] = {"direct", "vpippi", "drive", "spooler"};
const char* const failureWords[] = {"abort", "warn", "ignore"};

struct optionWord {
    int32_t bit;
    const char* word;
};
// The order of the table is the order of the words in the output, whatever order the options were
// set in.
constexpr optionWord vpippiWords[] = {
    {ADM_VPIPPI_CLOSEPPI, "closeppi"}, {ADM_VPIPPI_AUTOMOUSE, "automouse"}, {ADM_VPIPPI_PPISTREAMS, "ppistreams"}};
constexpr optionWord driveWords[] = {{ADM_DRIVEOPT_READONLY, "readonly"}, {ADM_DRIVEOPT_EXCLUSIVE, "exclusive"}};

// A value holding a newline would split its line, and a line longer than the
// reader's buffer is refused when read: neither is written.
bool putLine(FILE* f, const char* key, const std::string& value) {
    if (value.find('\n') != std::string::npos) {
        VEXAL_DIAG_ERROR("Value of %s holds a newline\n", key);
        return false;
    }
    // Counts the key, the equals sign and the value, but not the newline: "irq=5,7" is 3 + 1 + 3 =
    // 7.
    if (strlen(key) + 1 + value.size() > ADM_MAX_LINE_TEXT) {
        VEXAL_DIAG_ERROR("Line of %s longer than %d characters\n", key, static_cast<int>(ADM_MAX_LINE_TEXT));
        return false;
    }
    // Output is buffered, so a full disk may show only when the file is flushed or closed; success
    // here does not prove the line is stored.
    if (fprintf(f, "%s=%s\n", key, value.c_str()) < 0) {
        VEXAL_DIAG_ERROR("Write of %s failed, errno = %d\n", key, errno);
        return false;
    }
    return true;
}

// A count of zero or less leaves the key out and succeeds. The limit is checked before values is
// read, which keeps the loop inside an array of max numbers.
bool putNumbers(FILE* f, const char* key, const int32_t* values, int32_t count, int max) {
    if (count <= 0) return true;
    if (count > max) {
        VEXAL_DIAG_ERROR("Count %d exceeded max %d\n", count, max);
        return false;
    }
    std::string text;
    // Numbers are decimal and the comma goes before each one but the first: 5 and 7 give "5,7".
    for (int32_t i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(values[i]);
    return putLine(f, key, text);
}

// A null list is an error only when the count says that there are ranges.
bool putRanges(FILE* f, const char* key, const devRange* list, int32_t count, const char* listName) {
    if (count <= 0) return true;
    if (!list) {
        VEXAL_DIAG_ERROR("%s is NULL\n", listName);
        return false;
    }
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        // The longest item is a comma, two 8-digit hex numbers and a dash: 18 characters plus the
        // terminator.
        char item[24];
        // Hex without a prefix; a range of one address is a single number, so 0x300 to 0x300 gives
        // "300" and 0x300 to 0x307 gives "300-307".
        if (list[i].start == list[i].end) snprintf(item, sizeof item, "%s%x", i ? "," : "", list[i].start);
        else snprintf(item, sizeof item, "%s%x-%x", i ? "," : "", list[i].start, list[i].end);
        text += item;
    }
    return putLine(f, key, text);
}

// Null leaves the line out, while an empty string is still written as "key=".
bool putString(FILE* f, const char* key, const char* value) { return !value || putLine(f, key, value); }

// N comes from the table itself, so a new option needs only a new table entry. Bits that no entry
// names add nothing.
template <size_t N>
bool putWords(FILE* f, const char* key, int32_t bits, const optionWord (&table)[N]) {
    std::string text;
    for (const optionWord& w : table)
        if (bits & w.bit) text += (text.empty() ? "" : ",") + std::string(w.word);
    return text.empty() || putLine(f, key, text);
}

bool putDirect(FILE* f, const devDirect& d) {
    return putRanges(f, "umbreserve", d.umb, d.umbcount, "umb_list") &&
           putNumbers(f, "irq", d.irq, d.irqcount, ADM_MAX_IRQS) &&
           putRanges(f, "ioports", d.ioports, d.iocount, "ioports_list") &&
           putRanges(f, "memmappedio", d.memmapped, d.memcount, "mem_list") &&
           putNumbers(f, "dmachannel", d.dma, d.dmacount, ADM_MAX_DMAS) &&
           putNumbers(f, "physicalirq", d.physirq, d.physirqcount, ADM_MAX_IRQS) &&
           putRanges(f, "physicalioports", d.physioports, d.physiocount, "phys_ioports_list") &&
           putRanges(f, "physicalmemmappedio", d.physmem, d.physmemcount, "phys_mem_list") &&
           putNumbers(f, "physicaldmachannel", d.physdma, d.physdmacount, ADM_MAX_DMAS);
}

bool putVpippi(FILE* f, const devVpippi& v) {
    return putRanges(f, "umbreserve", v.umb, v.umbcount, "umb_list") && putString(f, "vpidevice", v.vpidevice) &&
           putString(f, "ppidevice", v.ppidevice) && putWords(f, "vpippioptions", v.options, vpippiWords) &&
           putNumbers(f, "irq", v.irq, v.irqcount, ADM_MAX_IRQS) &&
           putRanges(f, "ioports", v.ioports, v.iocount, "ioports_list") &&
           putRanges(f, "memmappedio", v.memmapped, v.memcount, "mem_list") &&
           putNumbers(f, "dmachannel", v.dma, v.dmacount, ADM_MAX_DMAS);
}

}  // namespace

// Does not check completeness: a drive record without a drivename is written without that line,
// and it is VexalAdminValidate that refuses such a record.
int VexalAdminWriteTokenInfo(FILE* f, const devInfo* info) {
    if (!info) {
        VEXAL_DIAG_ERROR("devInfo is NULL\n");
        return 1;
    }
    if (info->attachtype < ADM_ATTACH_DIRECT || info->attachtype > ADM_ATTACH_SPOOLER) {
        VEXAL_DIAG_ERROR("Unknown devtype %d\n", info->attachtype);
        return 1;
    }
    // The value is used as an index, so attachWords must keep the order of the ADM_ATTACH_ values
    // and the range check must come first.
    if (!putLine(f, "attachtype", attachWords[info->attachtype])) return 1;
    if (info->failureaction < ADM_FAILURE_ABORT || info->failureaction > ADM_FAILURE_IGNORE) {
        VEXAL_DIAG_ERROR("Unrecognized failure action %d\n", info->failureaction);
        return 1;
    }
    bool ok = putLine(f, "failureaction", failureWords[info->failureaction]);
    // Only root access gets a line; any other value is expressed by leaving the key out.
    if (ok && info->useraccess == ADM_ACCESS_ROOT) ok = putLine(f, "useraccess", "root");
    switch (info->attachtype) {
    case ADM_ATTACH_DIRECT: ok = ok && putDirect(f, info->u.direct); break;
    case ADM_ATTACH_VPIPPI: ok = ok && putVpippi(f, info->u.vpippi); break;
    case ADM_ATTACH_DRIVE:
        ok = ok && putString(f, "drivename", info->u.drive.drivename) &&
             putWords(f, "driveoptions", info->u.drive.driveoptions, driveWords);
        break;
    // The range check at the top leaves only the spooler type for this branch.
    default: ok = ok && putString(f, "printercommand", info->u.spooler.printercommand); break;
    }
    return ok ? 0 : 1;
}
