/*
 * Turns numeric protocol and DOS codes into text for log lines by searching constant tables of
 * code and name pairs. The protocol lookups return the table's own string, or a fixed text when
 * the code has no entry. The two DOS lookups instead copy their answer into one of four shared
 * static buffers, because a number outside the table's range has to be formatted. Those answers
 * therefore last only until four more DOS lookups have been made, whichever of the two functions
 * makes them.
 */
#include "qpx_names.h"

#include <cstdio>

namespace {

// The code is stored beside its name because the tables have gaps, so a position in a table is not
// the code.
struct code_name {
  unsigned code;
  const char *name;
};

// Codes without an entry, such as 36, 44, 45 and 66, come out as "(unknown)", whereas 0 has an
// entry of its own and prints "(N/A)".
const code_name request_names[] = {
    {0, "(N/A)"},           {1, "EXIT"},             {2, "QPX_CREATE"},      {3, "QPX_DELETE"},
    {4, "OLD_OPEN"},        {5, "NEW_CLOSE"},        {6, "READ_SEQ"},        {7, "READ_RAN"},
    {8, "WRITE_SEQ"},       {9, "WRITE_RAN"},        {10, "CHDIR"},          {11, "MKDIR"},
    {12, "RMDIR"},          {13, "CHMOD"},           {14, "RENAME"},         {15, "SEARCH"},
    {16, "NEXT_SEARCH"},    {17, "TIME_DATE"},       {18, "NEW_OPEN"},       {19, "FS_STATUS"},
    {20, "SET_STATUS"},     {21, "FILE_SIZE"},       {22, "L_SEEK"},         {23, "NEXT_FIND"},
    {24, "RS232_ALIVE"},    {25, "GETWD"},           {26, "PROBE"},          {27, "EST_BRIDGE"},
    {28, "EST_SHELL"},      {29, "TERM_SHELL"},      {30, "SEND_MAP"},       {31, "CONNECT"},
    {32, "DISCONNECT"},     {33, "OLD_CLOSE"},       {34, "LOCK_MODE"},      {35, "SECURITY_CHECK"},
    {37, "CONSVR_HERE"},    {38, "CONSVR_BYE"},      {39, "GET_INIT_DATA"},  {40, "DEVICE_INFO_C"},
    {41, "LOCK"},           {42, "GET_EXT_ERROR"},   {43, "CONSOLE_READ"},   {46, "UEXEC"},
    {47, "UWAIT"},          {48, "UKILL"},           {49, "S_LOGIN"},        {50, "K_LOGIN"},
    {51, "MAPNAME"},        {52, "SET_SDEBUG"},      {53, "IPC"},            {54, "NOTEBOXGET"},
    {55, "NOTEBOXSND"},     {56, "NOTEBOXRCV"},      {57, "NOTEBOXCTL"},     {58, "X_SEMGET"},
    {59, "X_SEMOP"},        {60, "X_SEMCTL"},        {61, "RENAME_NEW"},     {62, "FIND_FIRST"},
    {63, "GET_SITE_ATTR"},  {64, "DOS_NLS_INFO"},    {65, "REQ_MAP"},        {67, "REQ_MAPSVR_SYNC"},
    {68, "REQ_MESSAGE"},    {69, "REQ_GROUP_NAMES"}, {70, "REQ_CHG_GID"},    {71, "REQ_CHG_CUR_GRP"},
    {72, "REQ_CHG_PASS"},   {73, "REQ_ENV_VALUE"},   {74, "REQ_FSYS_TYPE"},  {75, "REQ_GET_ACL"},
    {76, "REQ_SET_ACL"},    {77, "REQ_USER_DATA"},   {78, "REQ_AUTH_TYPES"}, {79, "REQ_AUTH"},
    {80, "EXT_OPEN_CREATE"}, {81, "REQ_SPOOL"},      {100, "REQ_MAPSVR_DATA"},
};

// These are the protocol's own meanings and differ from dos_errors for some numbers: 19 is
// LOGIN_FAILED here but "Disk is write-protected." there. The choice between resp_name and
// dos_err_text therefore matters even for the same number.
const code_name response_names[] = {
    {0, "SUCCESS"},           {1, "INVALID_FUNCTION"},      {2, "FILE_NOT_FOUND"},
    {3, "PATH_NOT_FOUND"},    {4, "TOO_MANY_FILES"},        {5, "ACCESS_DENIED"},
    {6, "FILDES_INVALID"},    {7, "MEMORY_BLOCK_DESTROYED"}, {8, "INSUFFICIENT_MEMORY"},
    {9, "MEM_BLOCK_INVALID"}, {10, "ENVIRONMENT_INVALID"},  {11, "FORMAT_INVALID"},
    {12, "ACCESS_CODE_INVALID"}, {13, "DATA_INVALID"},      {15, "DRIVE_INVALID"},
    {16, "ATTEMPT_TO_REMOVE_DIR"}, {17, "NOT_SAME_DEVICE"}, {18, "NO_MORE_FILES"},
    {19, "LOGIN_FAILED"},     {20, "INTERNAL_ERRORS"},      {21, "SYSTEM_GOING_DOWN"},
    {22, "NO_SESSION"},       {23, "NO_PORTS"},             {24, "OTHER"},
    {25, "DUPLICATE_CONNECTION"}, {26, "INV_SHELL"},        {32, "SHARE_VIOLATION"},
    {33, "LOCK_VIOLATION"},   {80, "FILE_EXISTS"},          {112, "RESP_DISK_FULL"},
    {240, "SERVER_REJECT"},   {241, "PASS_CHANGE"},         {242, "RESP_NO_MASK_OBJ"},
    {243, "RESP_BAD_NAME"},   {244, "RESP_NOT_DIR"},        {245, "RESP_NEED_C"},
    {246, "RESP_NEED_UGO_OBJ"},
};

const code_name select_names[] = {
    {0, "CONF"}, {1, "BRIDGE"}, {2, "SHELL"}, {3, "DAEMON"}, {6, "POPUP"},
};

// The values lie 41 apart, so anything between them, for example 1 or 42, is unknown.
const code_name xmit_names[] = {
    {0, "ACK"}, {41, "NEW"}, {82, "NEW_MTF"}, {123, "EXT_MTF"}, {164, "EXT"}, {205, "RFNM"},
};

// Keys are decimal, while int 21h functions are usually written in hex: 75 is 4Bh and 61 is 3Dh. A
// gap such as 24 or 52 prints "Unused", which says only that this table has no entry for it.
const code_name dos_functions[] = {
    {0, "Terminate Program"},
    {1, "Read Keyboard And Echo"},
    {2, "Display Character"},
    {3, "Auxiliary Input"},
    {4, "Auxiliary Output"},
    {5, "Print Character"},
    {6, "Direct Console I/O"},
    {7, "Direct Console Input"},
    {8, "Read Keyboard"},
    {9, "Display String"},
    {10, "Buffered Keyboard Input"},
    {11, "Check Keyboad Status"},
    {12, "Flush Buffer, Read Keyboard"},
    {13, "Reset Disk"},
    {14, "Select Disk"},
    {15, "Open File"},
    {16, "Close File"},
    {17, "Search For First Entry"},
    {18, "Search For Next Entry"},
    {19, "Delete File"},
    {20, "Sequential Read"},
    {21, "Sequential Write"},
    {22, "Create File"},
    {23, "Rename File"},
    {25, "Get Current Disk"},
    {26, "Set Disk Transfer Address"},
    {27, "Get Default Drive Data"},
    {28, "Get Drive Data"},
    {33, "Random Read"},
    {34, "Random Write"},
    {35, "Get File Size"},
    {36, "Set Relative Record"},
    {37, "Set Interrupt Vector"},
    {38, "Create New PSP"},
    {39, "Random Block Read"},
    {40, "Random Block Write"},
    {41, "Parse File Name"},
    {42, "Get Date"},
    {43, "Set Date"},
    {44, "Get Time"},
    {45, "Set Time"},
    {46, "Set/Reset Verify Flag"},
    {47, "Get Disk Transfer Address"},
    {48, "Get MS-DOS Version Number"},
    {49, "Keep Process"},
    {51, "Control-C Check"},
    {53, "Get Interrupt Vector"},
    {54, "Get Disk Free Space"},
    {56, "Get/Set Country Data"},
    {57, "Create Directory"},
    {58, "Remove Directory"},
    {59, "Change Current Directory"},
    {60, "Create Handle"},
    {61, "Open Handle"},
    {62, "Close Handle"},
    {63, "Read Handle"},
    {64, "Write Handle"},
    {65, "Delete Directory Entry"},
    {66, "Move File Pointer"},
    {67, "Get/Set File Attributes"},
    {68, "IOCTL Information Related"},
    {69, "Duplicate File Handle"},
    {70, "Force Duplicate File Handle"},
    {71, "Get Current Directory"},
    {72, "Allocate Memory"},
    {73, "Free Allocated Memory"},
    {74, "Set Block"},
    {75, "Load And Execute or Overlay"},
    {76, "End Process"},
    {77, "Get Return Code Child Process"},
    {78, "Find First File"},
    {79, "Find Next File"},
    {84, "Get Verify State"},
    {86, "Change Directory Entry"},
    {87, "Get/Set Date/Time of File"},
    {88, "Get/Set Allocation Strategy"},
    {89, "Get Extended Error"},
    {90, "Create Temporary File"},
    {91, "Create New File"},
    {92, "Lock/Unlock"},
    {94, "Get Machine Name/Printer Setup"},
    {95, "Get/Make/Cancel Assign List Entry"},
    {98, "Get PSP"},
};

// The longest text here, for code 4, has 43 characters and needs 44 bytes with its NUL. A new text
// must stay within 47 characters, or dos_table_text cuts it off.
const code_name dos_errors[] = {
    {0, "Error 0"},
    {1, "Invalid function code."},
    {2, "File not found."},
    {3, "Path not found."},
    {4, "Too many open files (no available handles)."},
    {5, "Access denied."},
    {6, "Invalid handle."},
    {7, "Memory control blocks destroyed."},
    {8, "Insufficient memory."},
    {9, "Invalid memory block address."},
    {10, "Invalid enviroment."},
    {11, "Invalid format."},
    {12, "Invalid access code."},
    {13, "Invalid data."},
    {15, "Invalid drive."},
    {16, "Attempt to remove the current directory."},
    {17, "Not same device."},
    {18, "No more files."},
    {19, "Disk is write-protected."},
    {20, "Bad disk unit."},
    {21, "Drive not ready."},
    {22, "Invalid disk command."},
    {23, "CRC error."},
    {24, "Invalid length (disk operation)."},
    {25, "Seek error."},
    {26, "Not an MS-DOS disk."},
    {27, "Sector not found."},
    {28, "Out of paper."},
    {29, "Write fault."},
    {30, "Read fault."},
    {31, "General failure."},
    {32, "Sharing violation."},
    {33, "Lock violation."},
    {34, "Wrong disk."},
    {35, "FCB unavailable."},
    {50, "Network request not supported."},
    {51, "Remote computer not listening."},
    {52, "Duplicate name on network."},
    {53, "Network name not found."},
    {54, "Network busy."},
    {55, "Network device no longer exists."},
    {56, "Net BIOS command limit exceeded."},
    {57, "Network adapter hardware error."},
    {58, "Incorrect response from network."},
    {59, "Unexpected network error."},
    {60, "Incompatible network adapt."},
    {61, "Print queue full."},
    {62, "Queue not full."},
    {63, "Not enough space for print file."},
    {64, "Network name was deleted."},
    {65, "Access denied."},
    {66, "Network device type incorrect."},
    {67, "Network name not found."},
    {68, "Network name limit was exceeded."},
    {69, "Net BIOS session limit exceeded."},
    {70, "Temporarily paused."},
    {71, "Network request not excepted."},
    {72, "Print or disk redirection is paused."},
    {80, "File exists."},
    {82, "Cannot make."},
    {83, "Interrupt 24h failure."},
    {84, "Out of structures."},
    {85, "Already assigned."},
    {86, "Invalid password."},
    {87, "Invalid parameter."},
    {88, "Net write fault."},
};

// Taking the table by reference keeps its length N in the type, so the loop covers the whole array
// without a count or an end marker.
template <size_t N>
const char *find_name(const code_name (&table)[N], unsigned code) {
  // The search is linear and the first match wins, so the order of entries matters only if a code
  // is listed twice.
  for (const code_name &e : table)
    if (e.code == code) return e.name;
  // Null means no entry. Each caller puts its own wording in its place, so null never reaches the
  // log line.
  return nullptr;
}

template <size_t N>
const char *name_or_unknown(const code_name (&table)[N], unsigned code) {
  // Either result is a string constant that lives as long as the program, so the caller may keep
  // the pointer and must not free it.
  const char *name = find_name(table, code);
  return name != nullptr ? name : "(unknown)";
}

// Four rotating answer buffers, each longer than any text they take.
char *next_result_buffer() {
  // The buffers are static so that an answer outlives the call. A fifth answer overwrites the
  // first, so a caller that needs one for longer has to copy it.
  static char buffers[4][48];
  static unsigned next;
  // The counter is unsigned and wraps to 0 after its highest value. The number of its values is a
  // multiple of 4, so the rotation keeps its order even then.
  return buffers[next++ % 4];
}

// Entry n of a DOS table holding entries 0 to last, "Unused" for an empty one;
// beyond the table the form with the number in decimal and hex.
template <size_t N>
const char *dos_table_text(const code_name (&table)[N], int last, int n, const char *beyond) {
  // A buffer is taken on every path, even for a constant text, so each call uses up one of the
  // four turns.
  char *out = next_result_buffer();
  // Negative numbers take this branch too. For DOS errors, where last is 88, 89 gives "Error
  // 89/0x59", while 81 is in range without an entry and gives "Unused".
  if (n < 0 || n > last) {
    // The number is passed twice because beyond is itself the format string and must consume
    // exactly two ints, one for decimal and one for hex. The literal 48 has to match the row
    // length in next_result_buffer, since sizeof out would give the size of a pointer.
    snprintf(out, 48, beyond, n, n);
  } else {
    // n cannot be negative here, so the cast to the unsigned key type keeps its value.
    const char *text = find_name(table, static_cast<unsigned>(n));
    snprintf(out, 48, "%s", text != nullptr ? text : "Unused");
  }
  return out;
}

}  // namespace

const char *req_name(unsigned code) { return name_or_unknown(request_names, code); }
const char *resp_name(unsigned code) { return name_or_unknown(response_names, code); }
const char *select_name(unsigned value) { return name_or_unknown(select_names, value); }
const char *xmit_name(unsigned value) { return name_or_unknown(xmit_names, value); }

// The range runs to 128 although the last entry is 98, so 99 to 128 print "Unused" and 129 is the
// first to print as a number, "Call 129/0x81".
const char *dos_func_name(int n) { return dos_table_text(dos_functions, 128, n, "Call %d/%#x"); }
// Here the limit equals the highest code in the table, so an entry added above 88 stays
// unreachable until this limit is raised as well.
const char *dos_err_text(int n) { return dos_table_text(dos_errors, 88, n, "Error %d/%#x"); }
