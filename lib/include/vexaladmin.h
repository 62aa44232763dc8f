// Device tokens: the system-wide tokens file, one detail file per token, and the
// devInfo record a detail file describes.
#pragma once

#include <cstdint>
#include <cstdio>

// Token classes (indexes of the class headers); ADM_ANY_CLASS searches them all.
enum : int32_t {
    ADM_CLASS_PRINTER = 0,
    ADM_CLASS_COM1 = 1,
    ADM_CLASS_COM2 = 2,
    ADM_CLASS_CUSTOM = 3,
    ADM_CLASS_DOSDRIVE = 4,
    ADM_CLASS_MOUSE = 5,
    ADM_CLASS_EMS = 6,
    ADM_CLASSES = 7,
    ADM_ANY_CLASS = 7,
};
extern const char* const admClassHeaders[ADM_CLASSES];

enum : int32_t { ADM_ATTACH_DIRECT = 0, ADM_ATTACH_VPIPPI = 1, ADM_ATTACH_DRIVE = 2, ADM_ATTACH_SPOOLER = 3, ADM_ATTACH_NONE = 4 };
enum : int32_t { ADM_FAILURE_ABORT = 0, ADM_FAILURE_WARN = 1, ADM_FAILURE_IGNORE = 2 };
enum : int32_t { ADM_ACCESS_ANY = 0, ADM_ACCESS_ROOT = 1 };
enum : int32_t { ADM_VPIPPI_CLOSEPPI = 0x1, ADM_VPIPPI_AUTOMOUSE = 0x2, ADM_VPIPPI_PPISTREAMS = 0x4 };
enum : int32_t { ADM_DRIVEOPT_READONLY = 0x1, ADM_DRIVEOPT_EXCLUSIVE = 0x2 };

constexpr int ADM_MAX_IRQS = 16;
constexpr int ADM_MAX_DMAS = 8;

struct devRange {
    uint32_t start;
    uint32_t end;  // start <= end
};
static_assert(sizeof(devRange) == 8, "devRange is two words");

struct devDirect {
    devRange* umb;
    int32_t umbcount;
    int32_t irq[ADM_MAX_IRQS];
    int32_t irqcount;
    devRange* ioports;
    int32_t iocount;
    devRange* memmapped;
    int32_t memcount;
    int32_t dma[ADM_MAX_DMAS];
    int32_t dmacount;
    int32_t physirq[ADM_MAX_IRQS];
    int32_t physirqcount;
    devRange* physioports;
    int32_t physiocount;
    devRange* physmem;
    int32_t physmemcount;
    int32_t physdma[ADM_MAX_DMAS];
    int32_t physdmacount;
};
static_assert(sizeof(devDirect) == 62 * 4, "direct part is 62 words");

struct devVpippi {
    devRange* umb;
    int32_t umbcount;
    char* vpidevice;
    char* ppidevice;
    int32_t options;
    int32_t irq[ADM_MAX_IRQS];
    int32_t irqcount;
    devRange* ioports;
    int32_t iocount;
    devRange* memmapped;
    int32_t memcount;
    int32_t dma[ADM_MAX_DMAS];
    int32_t dmacount;
};
static_assert(sizeof(devVpippi) == 35 * 4, "vpippi part is 35 words");

struct devDrive {
    char* drivename;
    int32_t driveoptions;
};

struct devSpooler {
    char* printercommand;
};

struct devInfo {
    int32_t devclass;
    int32_t attachtype;
    int32_t failureaction;
    int32_t useraccess;
    union {
        devDirect direct;
        devVpippi vpippi;
        devDrive drive;
        devSpooler spooler;
    } u;
};
static_assert(sizeof(devInfo) == 66 * 4, "devInfo is 66 words");

// A parsed tokens-file entry; the strings point into the parsed line.
struct tokenEntry {
    char* name;
    char* detail;
    char* description;
    int32_t devclass;
};

// Result codes.
enum : int {
    ADM_NO_ERROR = 0,
    ADM_INTERNAL_ERROR = 1,
    ADM_PARSE_VARIABLE = 2,
    ADM_PARSE_NO_NUMBER = 3,
    ADM_PARSE_NUMBER = 4,
    ADM_PARSE_ILLEGAL_VARIABLE = 5,
    ADM_PARSE_MAX_NUMBERS = 6,
    ADM_MEMORY = 7,
    ADM_PARSE_MAX_NUMBER = 8,
    ADM_PARSE_RANGE = 9,
    ADM_BAD_ATTACH = 10,
    ADM_BAD_DEV_TYPE = 11,
    ADM_BAD_FAILURE_ACTION = 12,
    ADM_BAD_USER_ACCESS = 13,
    ADM_BAD_VPI_PPI_OPTION = 14,
    ADM_BAD_DRIVE_OPTION = 15,
    ADM_MISSING_VPI_DEV = 16,
    ADM_MISSING_PPI_DEV = 17,
    ADM_MISSING_DRIVE_NAME = 18,
    ADM_MISSING_PRINTER_CMD = 19,
    ADM_IRQ_MISMATCH = 20,
    ADM_DMA_MISMATCH = 21,
    ADM_IOPORTS_MISMATCH = 22,
    ADM_MEM_MISMATCH = 23,
    ADM_SYSERR = 24,
    ADM_CLASS_NOT_FOUND = 25,
    ADM_TOKEN_NOT_FOUND = 26,
    ADM_LOCK = 27,
    ADM_TOKEN_EXISTS = 28,
    ADM_BAD_TOKEN = 29,
    ADM_NO_ATTACH = 30,
    ADM_PARSE_OPTION = 31,
    ADM_BAD_UMB = 32,
    ADM_ERROR_COUNT = 33,
};

struct admError {
    const char* id;
    const char* text;
};
extern const admError admErrorTable[ADM_ERROR_COUNT];

constexpr const char ADM_DIR[] = "/usr/vexal/admin";
constexpr const char ADM_TOKENS_FILE[] = "/usr/vexal/admin/tokens";
// Lines of the token files are read into a buffer of this size (newline and NUL
// included); a longer line is refused whole.
constexpr int ADM_LINE_SIZE = 256;

// Code of the last failing call that answers a record or a string, and the
// detail-file line being parsed (as read; empty after a whole file).
extern int admErrno;
extern char admLastLine[ADM_LINE_SIZE];

// Records.
devInfo* VexalAdminNewDevInfo();
void VexalAdminFreeDevInfo(devInfo* info);
devInfo* VexalAdminCopyDevInfo(const devInfo* info);
int VexalAdminIsRoot();
const char* VexalAdminErrorText(int code);

// The tokens file.
int VexalAdminGetTokens(int devclass, char*** names, char*** descriptions, int* count);
devInfo* VexalAdminGetTokenInfo(int devclass, const char* name);
char* VexalAdminGetTokenDesc(int devclass, const char* name);
int VexalAdminTokenExists(int devclass, const char* name);
tokenEntry* VexalAdminFindToken(int devclass, const char* name);
int VexalAdminFindClass(FILE* file, int devclass, int* found);
tokenEntry* VexalAdminParseToken(char* line);
// The same split at the first two colons, for a token definition
// "token:file:description" whose file part may be any path.
tokenEntry* VexalAdminSplitToken(char* line);

// Detail files.
// A file that cannot be opened answers null with admErrno ADM_SYSERR and errno set.
devInfo* VexalAdminReadInfoFile(const char* path);
int VexalAdminParseLine(devInfo* info, char* line);
int VexalAdminValidate(const devInfo* info);
int tokenKeywordIndex(const char* key);

// Changing the database (library vexal_admin_writer). Add (update 0) or replace
// (update nonzero) a token of a class with its description and detail record;
// delete a token and its detail file; write a record's detail lines to a stream
// (0, or 1 when the record cannot be written as lines the reader reads back).
int VexalAdminAddToken(int devclass, const char* name, const char* description, const devInfo* info, int update);
int VexalAdminDeleteToken(int devclass, const char* name);
int VexalAdminWriteTokenInfo(FILE* stream, const devInfo* info);
