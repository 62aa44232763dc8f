// Redirector request and reply packet, as it lies in guest memory.
//
// Request and reply share one little-endian layout: a 64-byte header and a
// text part of t_cnt bytes. The layout is the guest redirector's protocol.
#pragma once

#include <cstddef>
#include <cstdint>

struct qpx_packet {
  uint8_t link[20];     // owned by the transport
  uint8_t select;       // addressee; replies carry QPX_SEL_BRIDGE
  uint8_t reset;        // shown by the trace only
  uint8_t reserved1[2];
  uint8_t xmitCode;     // transfer code
  uint8_t seq;          // sequence number, echoed
  uint8_t req;          // request code, echoed
  uint8_t res;          // response code of the reply
  uint16_t fdsc;        // virtual descriptor, search id or other word
  uint16_t b_cnt;       // byte count
  uint16_t t_cnt;       // bytes in the text part
  uint16_t mode;
  uint16_t date;        // DOS date word
  uint16_t time;        // DOS time word
  uint16_t pid;         // DOS process id of the caller
  uint16_t inode;       // low 16 bits of the host inode
  uint32_t f_size;      // size, long-name mode word, or far address of the data
  uint32_t offset;      // file position; QPX_NO_OFFSET when none
  uint32_t pattern;
  uint8_t attr;         // DOS attribute byte
  uint8_t drvNum;       // drive number
  uint16_t versNum;
  uint8_t reserved2[4];
};
static_assert(sizeof(qpx_packet) == 64, "qpx_packet header is 64 bytes");
static_assert(offsetof(qpx_packet, select) == 20 && offsetof(qpx_packet, xmitCode) == 24 &&
                  offsetof(qpx_packet, fdsc) == 28 && offsetof(qpx_packet, f_size) == 44 &&
                  offsetof(qpx_packet, attr) == 56 && offsetof(qpx_packet, versNum) == 58,
              "qpx_packet field offsets");

constexpr uint32_t QPX_HDR_SIZE = sizeof(qpx_packet);
// Offset of the part of the header that a reply clears (offsets 24 to 63).
constexpr uint32_t QPX_REPLY_CLEAR_FROM = offsetof(qpx_packet, xmitCode);
// Largest text one packet carries through the transport, and the packet itself.
constexpr uint32_t QPX_TEXT_MAX = 1024;
constexpr uint32_t QPX_PACKET_MAX = QPX_HDR_SIZE + QPX_TEXT_MAX;
constexpr uint32_t QPX_NO_OFFSET = 0xFFFFFFFFu;

inline uint8_t *qpx_text(qpx_packet *p) { return reinterpret_cast<uint8_t *>(p) + QPX_HDR_SIZE; }
inline const uint8_t *qpx_text(const qpx_packet *p) {
  return reinterpret_cast<const uint8_t *>(p) + QPX_HDR_SIZE;
}

// Transfer codes. The dispatcher also takes 1 to 4 for NEW to EXT.
enum : uint8_t {
  QPX_XMIT_ACK = 0,
  QPX_XMIT_NEW = 41,
  QPX_XMIT_NEW_MTF = 82,
  QPX_XMIT_EXT_MTF = 123,
  QPX_XMIT_EXT = 164,
  QPX_XMIT_RFNM = 205,
};

// Addressees.
enum : uint8_t {
  QPX_SEL_CONF = 0,
  QPX_SEL_BRIDGE = 1,
  QPX_SEL_SHELL = 2,
  QPX_SEL_DAEMON = 3,
  QPX_SEL_POPUP = 6,
};

// Request codes.
enum : uint8_t {
  REQ_EXIT = 1,
  REQ_QPX_CREATE = 2,
  REQ_QPX_DELETE = 3,
  REQ_OLD_OPEN = 4,
  REQ_NEW_CLOSE = 5,
  REQ_READ_SEQ = 6,
  REQ_READ_RAN = 7,
  REQ_WRITE_SEQ = 8,
  REQ_WRITE_RAN = 9,
  REQ_CHDIR = 10,
  REQ_MKDIR = 11,
  REQ_RMDIR = 12,
  REQ_CHMOD = 13,
  REQ_RENAME = 14,
  REQ_SEARCH = 15,
  REQ_NEXT_SEARCH = 16,
  REQ_TIME_DATE = 17,
  REQ_NEW_OPEN = 18,
  REQ_FS_STATUS = 19,
  REQ_SET_STATUS = 20,
  REQ_FILE_SIZE = 21,
  REQ_L_SEEK = 22,
  REQ_NEXT_FIND = 23,
  REQ_GETWD = 25,
  REQ_DISCONNECT = 32,
  REQ_OLD_CLOSE = 33,
  REQ_LOCK_MODE = 34,
  REQ_GET_INIT_DATA = 39,
  REQ_DEVICE_INFO_C = 40,
  REQ_LOCK = 41,
  REQ_GET_EXT_ERROR = 42,
  REQ_CONSOLE_READ = 43,
  REQ_UEXEC = 46,
  REQ_UWAIT = 47,
  REQ_UKILL = 48,
  REQ_MAPNAME = 51,
  REQ_SET_SDEBUG = 52,
  REQ_IPC = 53,
  REQ_RENAME_NEW = 61,
  REQ_FIND_FIRST = 62,
  REQ_GET_SITE_ATTR = 63,
  REQ_DOS_NLS_INFO = 64,
  REQ_ENV_VALUE = 73,
  REQ_EXT_OPEN_CREATE = 80,
  REQ_SPOOL = 81,
};

// Reads and writes carry their data in guest regions, not in the text part.
inline bool qpx_is_read_write(uint8_t req) { return req >= REQ_READ_SEQ && req <= REQ_WRITE_RAN; }

// Response codes (below 240 they are DOS error numbers).
enum : uint8_t {
  RESP_SUCCESS = 0,
  RESP_INVALID_FUNCTION = 1,
  RESP_FILE_NOT_FOUND = 2,
  RESP_PATH_NOT_FOUND = 3,
  RESP_TOO_MANY_FILES = 4,
  RESP_ACCESS_DENIED = 5,
  RESP_FILDES_INVALID = 6,
  RESP_MEMORY_BLOCK_DESTROYED = 7,
  RESP_INSUFFICIENT_MEMORY = 8,
  RESP_MEM_BLOCK_INVALID = 9,
  RESP_ENVIRONMENT_INVALID = 10,
  RESP_FORMAT_INVALID = 11,
  RESP_ACCESS_CODE_INVALID = 12,
  RESP_DATA_INVALID = 13,
  RESP_DRIVE_INVALID = 15,
  RESP_ATTEMPT_TO_REMOVE_DIR = 16,
  RESP_NOT_SAME_DEVICE = 17,
  RESP_NO_MORE_FILES = 18,
  RESP_LOGIN_FAILED = 19,
  RESP_INTERNAL_ERRORS = 20,
  RESP_SYSTEM_GOING_DOWN = 21,
  RESP_NO_SESSION = 22,
  RESP_NO_PORTS = 23,
  RESP_OTHER = 24,
  RESP_DUPLICATE_CONNECTION = 25,
  RESP_INV_SHELL = 26,
  RESP_SHARE_VIOLATION = 32,
  RESP_LOCK_VIOLATION = 33,
  RESP_FILE_EXISTS = 80,
  RESP_DISK_FULL = 112,
  RESP_SERVER_REJECT = 240,
  RESP_PASS_CHANGE = 241,
  RESP_NO_MASK_OBJ = 242,
  RESP_BAD_NAME = 243,
  RESP_NOT_DIR = 244,
  RESP_NEED_C = 245,
  RESP_NEED_UGO_OBJ = 246,
};
