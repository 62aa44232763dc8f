// The VxD tables as shipped, by version: the static tables with their
// devices (Windows 3.1 and 3.11: 20 descriptors each; of Windows 95's 171
// descriptors in 25 devices and Windows 98's 67 in 31 the devices whose
// counts are fixed: VMM, V86MMGR and VDD, and VMM), the two dynamic tables,
// the sub-version rows and the PageFile record. The segment numbers and
// lengths, the patch and HLT lists and the real-mode initialisation lists
// (Windows 3.1 two of 4 records, 3.11 one of 4, 95 one of 130, 98 one of
// 128) belong to particular Windows binaries and are absent: a descriptor
// without its segment number (0) takes no report, and an empty alternatives
// array passes nothing.
#include "shipped_tables.h"

char emVxdImageName[EM_VXD_IMAGE_NAME];

namespace {
const char kBIGMEM[] = "BIGMEM";
const char kCDVSD[] = "CDVSD";
const char kDOSMGR[] = "DOSMGR";
const char kIFSMGR[] = "IFSMGR";
const char kNDIS[] = "NDIS";
const char kNDIS2SUP[] = "NDIS2SUP";
const char kNETBEUI[] = "NETBEUI";
const char kNTKERN[] = "NTKERN";
const char kPageFile[] = "PageFile";
const char kPageSwap[] = "PageSwap";
const char kRMM[] = "RMM";
const char kSHELL[] = "SHELL";
const char kV86MMGR[] = "V86MMGR";
const char kVCD[] = "VCD";
const char kVDD[] = "VDD";
const char kVDDVGA[] = "VDDVGA";
const char kVDMAD[] = "VDMAD";
const char kVIPX[] = "VIPX";
const char kVKD[] = "VKD";
const char kVMM[] = "VMM";
const char kVPICD[] = "VPICD";
const char kVSERVER[] = "VSERVER";
const char kVTD[] = "VTD";
const char kscsi1hlp[] = "scsi1hlp";
const char kupdate[] = "update";

// The PageFile list both Windows 3.x tables share.
const PatchAlternative page_file[] = {{0, uint32_t(uintptr_t(emShippedPageFile)), 1}, {0, 0, 0}};
}  // namespace

#define NAME(text) uint32_t(uintptr_t(text))
#define STATIC_VXD(device) {VXD_UNPATCHED, 0, VXD_TABLE_SELECTOR, 0, 0, NAME(device), 0, NAME(emVxdImageName), 0, VXD_TABLE_ALIAS, 0, 0, 0}
#define DYNAMIC_VXD(device) {VXD_UNPATCHED, 0, VXD_TABLE_SELECTOR, 0, 0, NAME(device), 0, 0, 0, VXD_TABLE_ALIAS, 0, 0, 0}
#define PAGE_FILE_VXD {VXD_UNPATCHED, 2, VXD_TABLE_SELECTOR, 0, 0, NAME(kPageFile), 0, NAME(emVxdImageName), 0, VXD_TABLE_ALIAS, 0, 0, NAME(page_file)}

VxdPatchDescriptor emShippedWin31[EM_WIN31_VXDS] = {
    STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVDDVGA), STATIC_VXD(kVDDVGA), STATIC_VXD(kVKD),
    STATIC_VXD(kVPICD), STATIC_VXD(kVPICD), STATIC_VXD(kVTD), STATIC_VXD(kVDMAD), STATIC_VXD(kVDMAD),
    STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kPageSwap), STATIC_VXD(kDOSMGR), STATIC_VXD(kDOSMGR),
    STATIC_VXD(kSHELL), PAGE_FILE_VXD, STATIC_VXD(kVCD), STATIC_VXD(kVCD), STATIC_VXD(kVIPX)};
VxdPatchDescriptor emShippedWfw311[EM_WIN31_VXDS] = {
    STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVDDVGA), STATIC_VXD(kVDDVGA), STATIC_VXD(kVKD),
    STATIC_VXD(kVPICD), STATIC_VXD(kVPICD), STATIC_VXD(kVTD), STATIC_VXD(kVDMAD), STATIC_VXD(kVDMAD),
    STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kPageSwap), STATIC_VXD(kDOSMGR), STATIC_VXD(kDOSMGR),
    STATIC_VXD(kSHELL), PAGE_FILE_VXD, STATIC_VXD(kVCD), STATIC_VXD(kVCD), STATIC_VXD(kVIPX)};
VxdPatchDescriptor emShippedWin95[EM_WIN95_VXDS_KNOWN] = {
    STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM),
    STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM),
    STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM),
    STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM),
    STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM),
    STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM),
    STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR),
    STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR),
    STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR),
    STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kV86MMGR), STATIC_VXD(kVDD), STATIC_VXD(kVDD),
    STATIC_VXD(kVDD), STATIC_VXD(kVDD), STATIC_VXD(kVDD), STATIC_VXD(kVDD), STATIC_VXD(kVDD), STATIC_VXD(kVDD),
    STATIC_VXD(kVDD), STATIC_VXD(kVDD), STATIC_VXD(kVDD), STATIC_VXD(kVDD)};
VxdPatchDescriptor emShippedWin98[EM_WIN98_VXDS_KNOWN] = {
    STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM),
    STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM), STATIC_VXD(kVMM)};
VxdPatchDescriptor emShippedDynamic95[EM_DYNAMIC_95_VXDS] = {
    DYNAMIC_VXD(kBIGMEM), DYNAMIC_VXD(kCDVSD), DYNAMIC_VXD(kRMM), DYNAMIC_VXD(kscsi1hlp), DYNAMIC_VXD(kNDIS),
    DYNAMIC_VXD(kNDIS), DYNAMIC_VXD(kNDIS2SUP), DYNAMIC_VXD(kNDIS2SUP), DYNAMIC_VXD(kNETBEUI), DYNAMIC_VXD(kVSERVER)};
VxdPatchDescriptor emShippedDynamic98[EM_DYNAMIC_98_VXDS] = {
    DYNAMIC_VXD(kBIGMEM), DYNAMIC_VXD(kCDVSD), DYNAMIC_VXD(kRMM), DYNAMIC_VXD(kscsi1hlp), DYNAMIC_VXD(kNDIS),
    DYNAMIC_VXD(kNDIS), DYNAMIC_VXD(kNDIS2SUP), DYNAMIC_VXD(kNDIS2SUP), DYNAMIC_VXD(kNETBEUI), DYNAMIC_VXD(kVSERVER),
    DYNAMIC_VXD(kIFSMGR), DYNAMIC_VXD(kIFSMGR), DYNAMIC_VXD(kIFSMGR), DYNAMIC_VXD(kNTKERN), DYNAMIC_VXD(kupdate)};

#undef PAGE_FILE_VXD
#undef DYNAMIC_VXD
#undef STATIC_VXD
#undef NAME

const PatchAlternative emShippedNoAlternatives[] = {{0, 0, 0}};

const SubVersionRow emShippedSubVersions[EM_SUB_VERSIONS] = {
    {0x01, 0xA0010870, 0}, {0x02, 0xA0010860, 0xFDB0}, {0x04, 0xA0010880, 0xFDD0},
    {0x08, 0xA0015F5C, 0x16184}, {0x10, 0xA001601C, 0x16244}};

// Offset 0xD2 of PageFile's segment 2: 0x85 becomes 0x33; off until the
// session turns Windows paging off.
PatchRecord emShippedPageFile[1] = {{0xD2, 0x85, 0x33, 0, PATCH_OFF}};
