// The detail-file grammar: one "keyword=value" line into a devInfo record.
#include "adm_internal.h"

#include "vexalconfig.h"
#include "vexaldiag.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Selects the value parser in parseValue; several keywords share one kind.
enum class valueKind { AttachType, Numbers, String, DriveOptions, Failure, Ranges, Access, VpiOptions };

// One bit for each attach type, tested in VexalAdminParseLine. The masks are uint8_t, so the
// attach type numbers must stay below 8.
constexpr uint8_t kDirect = 1 << ADM_ATTACH_DIRECT, kVpippi = 1 << ADM_ATTACH_VPIPPI, kDrive = 1 << ADM_ATTACH_DRIVE,
                  kSpooler = 1 << ADM_ATTACH_SPOOLER, kAll = kDirect | kVpippi | kDrive | kSpooler | 1 << ADM_ATTACH_NONE;

// These are row numbers of tokenKeywords and must keep its order: KW_IRQ is 6, and row 6 is "irq".
// A keyword added to one must go to the same place in the other.
enum keywordNumber {
    KW_ATTACHTYPE, KW_DMACHANNEL, KW_DRIVENAME, KW_DRIVEOPTIONS, KW_FAILUREACTION, KW_IOPORTS, KW_IRQ,
    KW_MEMMAPPEDIO, KW_PHYSDMA, KW_PHYSIOPORTS, KW_PHYSIRQ, KW_PHYSMEM, KW_PPIDEVICE, KW_PRINTERCOMMAND,
    KW_UMBRESERVE, KW_USERACCESS, KW_VPIDEVICE, KW_VPIPPIOPTIONS,
};

struct tokenKeyword {
    const char* name;
    uint8_t allowed;  // attach types, one bit each
    valueKind kind;
    // Logged when the record's attach type is not in allowed; rows open to all types leave it
    // empty.
    const char* notAllowed;
};

// Names are in lower case because the key is lowered before the comparison.
const tokenKeyword tokenKeywords[] = {
    {"attachtype", kAll, valueKind::AttachType, ""},
    {"dmachannel", kDirect | kVpippi, valueKind::Numbers, "DMA Channel not allowed\n"},
    {"drivename", kDrive, valueKind::String, "Drive name not allowed\n"},
    {"driveoptions", kDrive, valueKind::DriveOptions, "Drive options not allowed\n"},
    {"failureaction", kAll, valueKind::Failure, ""},
    {"ioports", kDirect | kVpippi, valueKind::Ranges, "I/O ports not allowed\n"},
    {"irq", kDirect | kVpippi, valueKind::Numbers, "IRQ specification not allowed\n"},
    {"memmappedio", kDirect | kVpippi, valueKind::Ranges, "Memory specification not allowed\n"},
    {"physicaldmachannel", kDirect, valueKind::Numbers, "DMA channel specification not allowed\n"},
    {"physicalioports", kDirect, valueKind::Ranges, "I/O ports specification not allowed\n"},
    {"physicalirq", kDirect, valueKind::Numbers, "Physical IRQ specification not allowed\n"},
    {"physicalmemmappedio", kDirect, valueKind::Ranges, "Physical memory specification not allowed\n"},
    {"ppidevice", kVpippi, valueKind::String, "PPI device specification not allowed\n"},
    {"printercommand", kSpooler, valueKind::String, "Printer command not allowed\n"},
    {"umbreserve", kDirect | kVpippi, valueKind::Ranges, "UMB reserve specification not allowed\n"},
    {"useraccess", kAll, valueKind::Access, ""},
    {"vpidevice", kVpippi, valueKind::String, "VPI device specification not allowed\n"},
    {"vpippioptions", kVpippi, valueKind::VpiOptions, "VPI/PPI options not allowed\n"},
};
constexpr int kKeywords = sizeof tokenKeywords / sizeof tokenKeywords[0];
// Lies outside both the row numbers and the -1 for an unknown key.
constexpr int kEmptyKey = 100;

// One accepted word and its value; an entry with null text ends each table.
struct word {
    const char* text;
    int32_t value;
};
constexpr word kAttachTypes[] = {{"direct", ADM_ATTACH_DIRECT}, {"vpippi", ADM_ATTACH_VPIPPI},
                                 {"drive", ADM_ATTACH_DRIVE},   {"spooler", ADM_ATTACH_SPOOLER}, {nullptr, 0}};
constexpr word kFailureActions[] = {{"abort", ADM_FAILURE_ABORT}, {"warn", ADM_FAILURE_WARN},
                                    {"ignore", ADM_FAILURE_IGNORE}, {nullptr, 0}};
// "openppi" adds no bit, so "openppi,automouse" gives the same options as "automouse".
constexpr word kVpiOptions[] = {{"openppi", 0},
                                {"closeppi", ADM_VPIPPI_CLOSEPPI},
                                {"automouse", ADM_VPIPPI_AUTOMOUSE},
                                {"ppistreams", ADM_VPIPPI_PPISTREAMS},
                                {nullptr, 0}};
constexpr word kDriveOptions[] = {{"readonly", ADM_DRIVEOPT_READONLY}, {"exclusive", ADM_DRIVEOPT_EXCLUSIVE}, {nullptr, 0}};

// Both bounds are allowed values: A0000-FFFFF is accepted as a whole.
constexpr uint32_t kUmbFirst = 0xA0000, kUmbLast = 0xFFFFF;

// Splits in place: commas become terminators and the results point into value, which must outlive
// them. "a,,b" gives "a", "" and "b", and an empty value gives one empty item.
std::vector<char*> items(char* value) {
    std::vector<char*> out;
    for (char* p = value;;) {
        char* comma = strchr(p, ',');
        if (comma) *comma = '\0';
        out.push_back(trim_blanks(p));
        if (!comma) return out;
        p = comma + 1;
    }
}

// The comparison is exact, so callers lower the text first.
const word* findWord(const word* table, const char* text) {
    for (; table->text; ++table)
        if (strcmp(table->text, text) == 0) return table;
    return nullptr;
}

// Logs and hands back the code, so that a parser can fail in one return statement.
int error(int code, const char* text) {
    VEXAL_DIAG_ERROR("%s", text);
    return code;
}

// A number list of at most `max` values, each below `max`.
int parseNumbers(char* value, int max, int32_t* values, int32_t* count) {
    // Collected here first, so a bad item leaves the record's old numbers as they were. The array
    // has ADM_MAX_IRQS places, so max must not be larger than that.
    int32_t parsed[ADM_MAX_IRQS];
    int n = 0;
    for (char* item : items(value)) {
        if (!*item) continue;
        // The item must be digits throughout: "-1" and "5a" are refused before strtoul sees them.
        size_t digits = strspn(item, "0123456789");
        if (digits == 0 || item[digits]) return error(ADM_PARSE_NUMBER, "Bad numeric value\n");
        // More than nine digits count as the largest value and fail the next check. Up to nine
        // digits, at most 999999999, fit an int32_t.
        unsigned long v = digits > 9 ? ~0ul : strtoul(item, nullptr, 10);
        if (v >= static_cast<unsigned long>(max)) {
            VEXAL_DIAG_ERROR("Value %lu exceeded max %d\n", v, max);
            return ADM_PARSE_MAX_NUMBER;
        }
        // Checked before the store, so parsed can't overflow. Empty items don't count towards the
        // limit, but repeated values do.
        if (n >= max) {
            VEXAL_DIAG_ERROR("Count %d exceeded max %d\n", n + 1, max);
            return ADM_PARSE_MAX_NUMBERS;
        }
        parsed[n++] = static_cast<int32_t>(v);
    }
    std::copy(parsed, parsed + n, values);
    // Clears the places a longer earlier list may have used.
    std::fill(values + n, values + max, 0);
    *count = n;
    return 0;
}

bool parseHex(char* text, uint32_t* out) {
    text = trim_blanks(text);
    // strtoul would accept leading blanks or a sign, so the first character must be a hex digit.
    // "0x300" still passes.
    if (!isxdigit(static_cast<unsigned char>(*text))) return false;
    char* end;
    // strtoul reports overflow only through errno and doesn't clear it on success.
    errno = 0;
    unsigned long v = strtoul(text, &end, 16);
    // The explicit limit is needed where unsigned long is wider than 32 bits. Text left after the
    // number, as in the second half of "1-2-3", is an error.
    if (*end || errno == ERANGE || v > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// A range list, sorted by start, overlapping ranges combined.
int parseRanges(char* value, bool singlesAllowed, devRange** list, int32_t* count) {
    std::vector<devRange> ranges;
    for (char* item : items(value)) {
        if (!*item) continue;
        char* dash = strchr(item, '-');
        devRange r{};
        if (dash) {
            *dash = '\0';
            if (!parseHex(item, &r.start) || !parseHex(dash + 1, &r.end))
                return error(ADM_PARSE_NUMBER, "Bad numeric value\n");
            if (r.start > r.end) return error(ADM_PARSE_RANGE, "Range start is higher than range end.\n");
        } else {
            if (!parseHex(item, &r.start)) return error(ADM_PARSE_NUMBER, "Bad numeric value\n");
            if (!singlesAllowed) return error(ADM_PARSE_RANGE, "Single value found in range list\n");
            r.end = r.start;
        }
        ranges.push_back(r);
    }
    // Sorting by start means each range need only be compared with the last one kept.
    std::sort(ranges.begin(), ranges.end(), [](const devRange& a, const devRange& b) { return a.start < b.start; });
    size_t kept = 0;
    for (const devRange& r : ranges) {
        // Ends are inclusive. "300-30f,308-31f,2f8" becomes 2f8-2f8 and 300-31f, while 300-30f and
        // 310-31f stay separate because they touch but don't overlap.
        if (kept > 0 && r.start <= ranges[kept - 1].end)
            ranges[kept - 1].end = std::max(ranges[kept - 1].end, r.end);
        else
            ranges[kept++] = r;
    }
    devRange* copy = nullptr;
    if (kept > 0) {
        // Allocated with malloc because the record's lists are released with free.
        copy = static_cast<devRange*>(malloc(kept * sizeof(devRange)));
        if (!copy) return error(ADM_MEMORY, "Out of memory\n");
        std::copy(ranges.begin(), ranges.begin() + kept, copy);
    }
    // The old list goes only after the last step that can fail. A repeated keyword therefore
    // replaces its list, and an empty value leaves null and 0.
    free(*list);
    *list = copy;
    *count = static_cast<int32_t>(kept);
    return 0;
}

// An empty value clears the field to null. The old string is freed only once the copy exists, so
// running out of memory leaves it in place.
int parseString(char* value, char** field) {
    value = trim_blanks(value);
    char* copy = nullptr;
    if (*value && !(copy = strdup(value))) return error(ADM_MEMORY, "Out of memory\n");
    free(*field);
    *field = copy;
    return 0;
}

// emptyEnds decides what an empty item means. For VPI/PPI options "automouse,,closeppi" sets only
// automouse, but for drive options "readonly,,exclusive" sets both. The field is written only when
// every item looked at is known.
int parseOptions(char* value, const word* table, bool emptyEnds, int code, int32_t* field) {
    int32_t bits = 0;
    for (char* item : items(value)) {
        str_lower(item);
        if (!*item) {
            if (emptyEnds) break;
            continue;
        }
        const word* w = findWord(table, item);
        if (!w) return error(code, "Bad option\n");
        bits |= w->value;
    }
    *field = bits;
    return 0;
}

// Where a number list lives in the record and how many places it has.
struct numberSlot {
    int32_t* values;
    int32_t* count;
    int max;
};

// Relies on the attach type check in VexalAdminParseLine: a type other than direct is taken as
// vpippi, and the physical lists are used for direct only. The references just form addresses;
// nothing is read from the union part not in use.
numberSlot numbersOf(devInfo* d, int keyword) {
    bool direct = d->attachtype == ADM_ATTACH_DIRECT;
    devDirect& x = d->u.direct;
    devVpippi& v = d->u.vpippi;
    switch (keyword) {
    case KW_IRQ: return direct ? numberSlot{x.irq, &x.irqcount, ADM_MAX_IRQS} : numberSlot{v.irq, &v.irqcount, ADM_MAX_IRQS};
    case KW_DMACHANNEL:
        return direct ? numberSlot{x.dma, &x.dmacount, ADM_MAX_DMAS} : numberSlot{v.dma, &v.dmacount, ADM_MAX_DMAS};
    case KW_PHYSIRQ: return {x.physirq, &x.physirqcount, ADM_MAX_IRQS};
    default: return {x.physdma, &x.physdmacount, ADM_MAX_DMAS};
    }
}

struct rangeSlot {
    devRange** list;
    int32_t* count;
};

// Follows the rules of numbersOf, with the physical memory list as the default.
rangeSlot rangesOf(devInfo* d, int keyword) {
    bool direct = d->attachtype == ADM_ATTACH_DIRECT;
    devDirect& x = d->u.direct;
    devVpippi& v = d->u.vpippi;
    switch (keyword) {
    case KW_UMBRESERVE: return direct ? rangeSlot{&x.umb, &x.umbcount} : rangeSlot{&v.umb, &v.umbcount};
    case KW_IOPORTS: return direct ? rangeSlot{&x.ioports, &x.iocount} : rangeSlot{&v.ioports, &v.iocount};
    case KW_MEMMAPPEDIO: return direct ? rangeSlot{&x.memmapped, &x.memcount} : rangeSlot{&v.memmapped, &v.memcount};
    case KW_PHYSIOPORTS: return {&x.physioports, &x.physiocount};
    default: return {&x.physmem, &x.physmemcount};
    }
}

// Pass it only keywords of kind String, because any other would end up at ppidevice.
char** stringOf(devInfo* d, int keyword) {
    switch (keyword) {
    case KW_DRIVENAME: return &d->u.drive.drivename;
    case KW_PRINTERCOMMAND: return &d->u.spooler.printercommand;
    case KW_VPIDEVICE: return &d->u.vpippi.vpidevice;
    default: return &d->u.vpippi.ppidevice;
    }
}

// A new attach type starts from an empty attach-type part: the old type's
// pointers and counts mean something else under the new one.
int setAttachType(devInfo* d, char* value) {
    value = trim_blanks(value);
    str_lower(value);
    const word* w = findWord(kAttachTypes, value);
    if (!w) return error(ADM_BAD_ATTACH, "Bad attach type\n");
    // Naming the same type again keeps the values already parsed.
    if (w->value != d->attachtype) {
        // Must come before the new type is stored, since admClearOwned frees according to the old
        // one.
        admClearOwned(d);
        d->attachtype = w->value;
    }
    return 0;
}

// The caller has already checked that the keyword fits the attach type. Without that check a value
// could be written into the wrong part of the union.
int parseValue(devInfo* d, int keyword, valueKind kind, char* value) {
    switch (kind) {
    case valueKind::AttachType: return setAttachType(d, value);
    case valueKind::Numbers: {
        numberSlot s = numbersOf(d, keyword);
        return parseNumbers(value, s.max, s.values, s.count);
    }
    case valueKind::Ranges: {
        rangeSlot s = rangesOf(d, keyword);
        // A single value is accepted for the two port lists only and becomes a range of one: "2f8"
        // is stored as 2f8-2f8.
        bool singles = keyword == KW_IOPORTS || keyword == KW_PHYSIOPORTS;
        if (int r = parseRanges(value, singles, s.list, s.count)) return r;
        if (keyword == KW_UMBRESERVE)
            for (int i = 0; i < *s.count; ++i)
                if ((*s.list)[i].start < kUmbFirst || (*s.list)[i].end > kUmbLast)
                    return error(ADM_BAD_UMB, "UMB range outside 0xA0000-0xFFFFF\n");
        return 0;
    }
    case valueKind::String: return parseString(value, stringOf(d, keyword));
    case valueKind::Failure: {
        value = trim_blanks(value);
        str_lower(value);
        const word* w = findWord(kFailureActions, value);
        if (!w) return error(ADM_BAD_FAILURE_ACTION, "Bad failure action\n");
        d->failureaction = w->value;
        return 0;
    }
    case valueKind::Access:
        value = trim_blanks(value);
        str_lower(value);
        // "root" and an empty value are the only ones accepted; empty opens the device to any
        // user.
        if (*value && strcmp(value, "root") != 0) return error(ADM_BAD_USER_ACCESS, "Bad user access\n");
        d->useraccess = *value ? ADM_ACCESS_ROOT : ADM_ACCESS_ANY;
        return 0;
    case valueKind::VpiOptions:
        return parseOptions(value, kVpiOptions, true, ADM_BAD_VPI_PPI_OPTION, &d->u.vpippi.options);
    case valueKind::DriveOptions:
        return parseOptions(value, kDriveOptions, false, ADM_BAD_DRIVE_OPTION, &d->u.drive.driveoptions);
    }
    return ADM_INTERNAL_ERROR;
}

}  // namespace

// Expects a trimmed key in lower case. Gives the row number, kEmptyKey for an empty key, or -1 for
// an unknown one.
int tokenKeywordIndex(const char* key) {
    if (!*key) return kEmptyKey;
    for (int i = 0; i < kKeywords; ++i)
        if (strcmp(tokenKeywords[i].name, key) == 0) return i;
    return -1;
}

// Changes line while parsing, so the caller must pass a writable buffer. "IRQ=5,7\n" loses its
// newline, is cut at '=' into "irq" and "5,7", finds row 6 and goes to parseNumbers. Returns 0 or
// an ADM_ code.
int VexalAdminParseLine(devInfo* d, char* line) {
    VEXAL_DIAG_TRACE("Parsing: %s\n", line);
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    // Until the type is known, every other line is skipped without an error, so the attachtype
    // line has to come first. The test runs before trimming and lowering: it needs this exact
    // spelling at the start of the line.
    if (d->attachtype == ADM_ATTACH_NONE && strncmp(line, "attachtype=", 11) != 0) return 0;
    // Only the first '=' separates: "printercommand=lp -o a=b" keeps "lp -o a=b" as its value.
    char* eq = strchr(line, '=');
    // Without '=' the value is the empty string at the end of the line, so "irq" alone works like
    // "irq=" and empties the list.
    char* value = eq ? eq + 1 : line + n;
    if (eq) *eq = '\0';
    char* key = trim_blanks(line);
    str_lower(key);
    int keyword = tokenKeywordIndex(key);
    // A blank line is accepted, while "=5" is an error.
    if (keyword == kEmptyKey) return *trim_blanks(value) ? error(ADM_PARSE_OPTION, "Text after an empty key\n") : 0;
    if (keyword < 0) return error(ADM_PARSE_VARIABLE, "Unrecognized variable\n");
    const tokenKeyword& k = tokenKeywords[keyword];
    // A drivename line under the direct type stops here, before anything in the record is touched.
    if (!(k.allowed & (1 << d->attachtype))) return error(ADM_PARSE_ILLEGAL_VARIABLE, k.notAllowed);
    return parseValue(d, keyword, k.kind, value);
}
