// Validation of a finished devInfo record.
#include "adm_internal.h"

#include "vexaldiag.h"

namespace {

// Checks that a devInfo is complete and consistent for its attach type. VexalAdminValidate chooses
// the check by attachtype, and the direct type goes on to compare physical resources with virtual
// ones. Checking stops at the first mismatch or missing value, which is logged and returned as a
// code; 0 means the record passed.
int fail(int code, const char* text) {
    VEXAL_DIAG_ERROR("%s", text);
    return code;
}

// Physical ranges, when given, pair with the virtual ones: as many, each pair of
// the same length.
bool rangesPair(const devRange* virt, int virtCount, const devRange* phys, int physCount) {
    // Physical ranges are optional, so a null list passes whatever the counts are.
    if (!phys) return true;
    if (!virt) {
        VEXAL_DIAG_ERROR("NULL range specified\n");
        return false;
    }
    if (virtCount != physCount) {
        VEXAL_DIAG_ERROR("Range count mismatch %d, %d\n", virtCount, physCount);
        return false;
    }
    // Only lengths count, not addresses: 0x300-0x307 pairs with 0x200-0x207, both 7, but not with
    // 0x200-0x20f, which gives 15.
    for (int i = 0; i < virtCount; ++i)
        if (virt[i].end - virt[i].start != phys[i].end - phys[i].start) {
            VEXAL_DIAG_ERROR("Range mismatch (%d, %d), (%d, %d)\n", virt[i].start, virt[i].end, phys[i].start,
                             phys[i].end);
            return false;
        }
    return true;
}

int validateDirect(const devDirect& x) {
    // A zero physical count means none were given and passes; 1 physical IRQ against 2 virtual
    // ones fails.
    if (x.physirqcount && x.physirqcount != x.irqcount) return fail(ADM_IRQ_MISMATCH, "IRQ count mismatch\n");
    if (x.physdmacount && x.physdmacount != x.dmacount) return fail(ADM_DMA_MISMATCH, "DMA count mismatch\n");
    if (!rangesPair(x.ioports, x.iocount, x.physioports, x.physiocount))
        return fail(ADM_IOPORTS_MISMATCH, "I/O Ports range mismatch\n");
    if (!rangesPair(x.memmapped, x.memcount, x.physmem, x.physmemcount))
        return fail(ADM_MEM_MISMATCH, "Memory range mismatch\n");
    return 0;
}

}  // namespace

int VexalAdminValidate(const devInfo* d) {
    // Each case may read only the member of u that belongs to its attach type.
    switch (d->attachtype) {
    case ADM_ATTACH_NONE: return fail(ADM_NO_ATTACH, "Missing attach type\n");
    case ADM_ATTACH_DIRECT: return validateDirect(d->u.direct);
    case ADM_ATTACH_VPIPPI:
        if (!d->u.vpippi.vpidevice) return fail(ADM_MISSING_VPI_DEV, "Missing VPI device\n");
        if (!d->u.vpippi.ppidevice) return fail(ADM_MISSING_PPI_DEV, "Missing PPI device\n");
        return 0;
    case ADM_ATTACH_DRIVE:
        return d->u.drive.drivename ? 0 : fail(ADM_MISSING_DRIVE_NAME, "Missing drive name\n");
    case ADM_ATTACH_SPOOLER:
        return d->u.spooler.printercommand ? 0 : fail(ADM_MISSING_PRINTER_CMD, "Missing spooler name\n");
    default:
        VEXAL_DIAG_ERROR("Unknown devtype %d\n", d->attachtype);
        return ADM_INTERNAL_ERROR;
    }
}
