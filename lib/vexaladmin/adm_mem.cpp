// devInfo records: new, free, copy; classes and error texts.
#include "adm_internal.h"

#include "kmf.h"
#include "printmsg.h"
#include "vexaldiag.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Set to ADM_MEMORY when a new record or a copy can't be allocated, and not reset on success. Look
// at it only after a null result; copying a null record returns null without setting it.
int admErrno = 0;

// The position is the class number, so the order matters: "$COM2" is class 2. Header lines are
// compared with these texts as a whole.
const char* const admClassHeaders[ADM_CLASSES] = {"$PRINTER", "$COM1", "$COM2", "$CUSTOM",
                                                  "$DOSDRIVE", "$MOUSE", "$EMS"};

// Indexed directly by error code, so the rows must stay in the order of the ADM_ codes. Each row
// holds a message id and the default text for it.
const admError admErrorTable[ADM_ERROR_COUNT] = {
    {"ADM_NO_ERROR", "Internal error - no error."},
    {"ADM_INTERNAL_ERROR", "Internal error in admin library."},
    {"ADM_PARSE_VARIABLE", "Unrecognized variable name."},
    {"ADM_PARSE_NO_NUMBER", "A number must be specified."},
    {"ADM_PARSE_NUMBER", "Illegal numeric value."},
    {"ADM_PARSE_ILLEGAL_VARIABLE", "Varible not allowed for specified attach type."},
    {"ADM_PARSE_MAX_NUMBERS", "Maximum allowed number of items exceeded."},
    {"ADM_MEMORY", "Out of memory."},
    {"ADM_PARSE_MAX_NUMBER", "Maximum numeric value exceeded."},
    {"ADM_PARSE_RANGE", "Bad range specification."},
    {"ADM_BAD_ATTACH", "Bad attachtype specification."},
    {"ADM_BAD_DEV_TYPE", "Bad devicetype specification."},
    {"ADM_BAD_FAILURE_ACTION", "Bad failureaction specification."},
    {"ADM_BAD_USER_ACCESS", "Bad useraccess specification."},
    {"ADM_BAD_VPI_PPI_OPTION", "Bad VPI/PPI option."},
    {"ADM_BAD_DRIVE_OPTION", "Bad drive option."},
    {"ADM_MISSING_VPI_DEV", "Required vpidevice specification is missing."},
    {"ADM_MISSING_PPI_DEV", "Required ppidevice specification is missing."},
    {"ADM_MISSING_DRIVE_NAME", "Required drivename specification is missing."},
    {"ADM_MISSING_PRINTER_CMD", "Required printercommand specification is missing."},
    {"ADM_IRQ_MISMATCH", "Mismatch between irq and physicalirq."},
    {"ADM_DMA_MISMATCH", "Mismatch between dma and physicaldma."},
    {"ADM_IOPORTS_MISMATCH", "Mismatch between ioports and physicalioports."},
    {"ADM_MEM_MISMATCH", "Mismatch between memmappedio and physicalmemmappedio."},
    {"ADM_SYSERR", "System error."},
    {"ADM_CLASS_NOT_FOUND", "Class not found"},
    {"ADM_TOKEN_NOT_FOUND", "Token not found."},
    {"ADM_LOCK", "Can't lock tokens file."},
    {"ADM_TOKEN_EXISTS", "Token already exists."},
    {"ADM_BAD_TOKEN", "Token names are limited to the characters A-Z, a-z, 0-9, and \"-\"."},
    {"ADM_NO_ATTACH", "Required attachtype specification is missing."},
    {"ADM_PARSE_OPTION", "Unrecognized option values."},
    {"ADM_BAD_UMB", "Illegal UMB specification.  It must be in the range 0xA0000-0xFFFF."},
};

// Hands out the addresses of the pointers and counts inside the record, so callers can free or
// replace them in place. The direct type fills all ADM_MAX_OWNED_LISTS places. A new range list
// must be added here, or it is neither freed nor copied with its record.
int admOwnedRanges(devInfo* d, devRange** lists[], int32_t* counts[]) {
    int n = 0;
    auto add = [&](devRange** list, int32_t* count) {
        lists[n] = list;
        counts[n++] = count;
    };
    if (d->attachtype == ADM_ATTACH_DIRECT) {
        devDirect& x = d->u.direct;
        add(&x.umb, &x.umbcount);
        add(&x.ioports, &x.iocount);
        add(&x.memmapped, &x.memcount);
        add(&x.physioports, &x.physiocount);
        add(&x.physmem, &x.physmemcount);
    } else if (d->attachtype == ADM_ATTACH_VPIPPI) {
        devVpippi& x = d->u.vpippi;
        add(&x.umb, &x.umbcount);
        add(&x.ioports, &x.iocount);
        add(&x.memmapped, &x.memcount);
    }
    return n;
}

// Has the same role for strings; attach types without any give 0 and leave the array untouched.
int admOwnedStrings(devInfo* d, char** strings[]) {
    switch (d->attachtype) {
    case ADM_ATTACH_VPIPPI:
        strings[0] = &d->u.vpippi.vpidevice;
        strings[1] = &d->u.vpippi.ppidevice;
        return 2;
    case ADM_ATTACH_DRIVE: strings[0] = &d->u.drive.drivename; return 1;
    case ADM_ATTACH_SPOOLER: strings[0] = &d->u.spooler.printercommand; return 1;
    default: return 0;
    }
}

// Must run while attachtype still names the type the data was stored under, since that selects the
// pointers to free. Null pointers are harmless to free.
void admClearOwned(devInfo* d) {
    devRange** lists[ADM_MAX_OWNED_LISTS];
    int32_t* counts[ADM_MAX_OWNED_LISTS];
    for (int i = 0, n = admOwnedRanges(d, lists, counts); i < n; ++i) free(*lists[i]);
    char** strings[ADM_MAX_OWNED_STRINGS];
    for (int i = 0, n = admOwnedStrings(d, strings); i < n; ++i) free(*strings[i]);
    // Clears the plain numbers along with the freed pointers, so the part can be filled again
    // under any attach type.
    memset(&d->u, 0, sizeof d->u);
}

// calloc leaves every pointer null and every count zero. With ADM_ATTACH_NONE the line parser
// skips lines until one sets the attach type.
devInfo* VexalAdminNewDevInfo() {
    auto* d = static_cast<devInfo*>(calloc(1, sizeof(devInfo)));
    if (!d) {
        VEXAL_DIAG_ERROR("Out of memory\n");
        admErrno = ADM_MEMORY;
        return nullptr;
    }
    d->attachtype = ADM_ATTACH_NONE;
    d->failureaction = ADM_FAILURE_WARN;
    return d;
}

void VexalAdminFreeDevInfo(devInfo* d) {
    if (!d) {
        VEXAL_DIAG_ERROR("devInfo is NULL\n");
        return;
    }
    // With an unknown type nothing tells which pointers the union holds, so only the record itself
    // is freed.
    if (d->attachtype < ADM_ATTACH_DIRECT || d->attachtype > ADM_ATTACH_NONE)
        VEXAL_DIAG_ERROR("Unrecognized attach type %d\n", d->attachtype);
    else
        admClearOwned(d);
    free(d);
}

devInfo* VexalAdminCopyDevInfo(const devInfo* old) {
    if (!old) {
        VEXAL_DIAG_ERROR("oldInfo is NULL\n");
        return nullptr;
    }
    auto* d = static_cast<devInfo*>(malloc(sizeof(devInfo)));
    if (!d) {
        VEXAL_DIAG_ERROR("Out of memory\n");
        admErrno = ADM_MEMORY;
        return nullptr;
    }
    // Every pointer the copy owns still points into the old record: replace each
    // by a copy of its own, or by null when memory runs out.
    *d = *old;
    devRange** lists[ADM_MAX_OWNED_LISTS];
    int32_t* counts[ADM_MAX_OWNED_LISTS];
    char** strings[ADM_MAX_OWNED_STRINGS];
    // Both calls are given the copy, so the addresses lie in the copy and the old record is never
    // written.
    int nLists = admOwnedRanges(d, lists, counts), nStrings = admOwnedStrings(d, strings);
    bool ok = true;
    for (int i = 0; i < nLists; ++i) {
        // The old pointer is picked up before the next statement overwrites it. A null list or a
        // count of zero or less gives null and is no failure.
        const devRange* from = *lists[i];
        size_t bytes = from && *counts[i] > 0 ? *counts[i] * sizeof(devRange) : 0;
        *lists[i] = bytes ? static_cast<devRange*>(malloc(bytes)) : nullptr;
        if (*lists[i]) memcpy(*lists[i], from, bytes);
        else if (bytes) ok = false;
    }
    for (int i = 0; i < nStrings; ++i) {
        const char* from = *strings[i];
        *strings[i] = from ? strdup(from) : nullptr;
        // The loops go on after a failure. Stopping early would leave pointers into the old
        // record, and freeing the copy would then free the old record's data.
        if (from && !*strings[i]) ok = false;
    }
    if (!ok) {
        VexalAdminFreeDevInfo(d);
        VEXAL_DIAG_ERROR("Out of memory\n");
        admErrno = ADM_MEMORY;
        return nullptr;
    }
    return d;
}

// Asks for the real user: a set-user-ID root program started by someone else gets 0.
int VexalAdminIsRoot() { return getuid() == 0; }

// The result lies in a static buffer that the next call overwrites, so a caller that keeps it must
// copy it. A code outside the table gives the ADM_NO_ERROR text.
const char* VexalAdminErrorText(int code) {
    static char text[256];
    if (code < 0 || code >= ADM_ERROR_COUNT) code = ADM_NO_ERROR;
    open_message_file();  // also before the program printed any message
    // The domain applies to this lookup only; every push needs its pop, or later lookups would run
    // in the wrong domain.
    kmf_push_domain(PM_SOVAN_DOMAIN);
    snprintf(text, sizeof text, "%s", get_message_default(admErrorTable[code].id, admErrorTable[code].text));
    kmf_pop_domain();
    return text;
}
