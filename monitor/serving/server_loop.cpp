// The session server loop: file requests to the file server, the DOS side's
// exit and restart requests, host servers and COM ports, and the Windows
// driver's queries.
#include "server_loop.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "config/drive_table.h"
#include "core/guest_view.h"
#include "core/mon_state.h"
#include "disk/disk_request.h"
#include "disk/disk_unit.h"
#include "devices/vdev_init.h"
#include "end/restart.h"
#include "fake_file.h"
#include "io/vdesc_table.h"
#include "launch/guest_server.h"
#include "launch/session_exit.h"
#include "launch/start_parent.h"
#include "names/name_nls.h"
#include "printmsg.h"
#include "request/qpx_server.h"
#include "request/site_features.h"
#include "site/spool_print.h"
#include "sysdev.h"
#include "terminal/tty_attrs.h"
#include "transport/packets.h"
#include "transport/vds.h"
#include "vxllog.h"

ServerState server;

namespace {

constexpr int TTY_NAME_MAX = 20;
constexpr uint32_t DRIVE_RECORD = 1026;
constexpr uint32_t PRINTER_RECORD = 1024;
enum : int { CLIENT_DOS = 1, CLIENT_WINDOWS = 2 };

// One buffer serves both request and answer, and it is reused for each packet, so bytes of an
// earlier packet remain beyond the length of a shorter one. It is aligned because handlers read it
// through struct pointers.
alignas(4) uint8_t packet_buf[ZTP_PACKET_MAX];

// Flushes the log once per REQUESTS_PER_FLUSH file requests and starts counting again, whether or
// not logging is on.
void count_request() {
  if (++server.requests < REQUESTS_PER_FLUSH) return;
  if (dbgEnable != 0 && logFile != nullptr) fflush(logFile);
  server.requests = 0;
}

// A real-mode request lies where the guest put it, perhaps unaligned: its
// drive byte is read through a copy.
void serve_file_request(const qpx_packet *req, int client) {
  uint8_t drive;
  memcpy(&drive, reinterpret_cast<const uint8_t *>(req) + offsetof(qpx_packet, drvNum), sizeof drive);
  // A refused drive doesn't stop the request here; the flag travels in the connection to
  // qpx_server. Drive and client are set first because qpx_server is passed neither of them.
  server.conn.drive_refused = drivenum_set(drive) != 0;
  set_nls_client(client);
  qpx_server(req, &server.conn);
  count_request();
}

// The emulator's notices are shorter than the header and hold what their
// switch needs: SWT_TRYBOOT (24 bytes) its type, SWT_EXIT (32) also its error
// type and exit code.
bool short_notice(const uint8_t *packet, uint32_t len) {
  // Real-mode packets have kind 0. The length must cover the type field before it is read, or the
  // type could come from an earlier packet.
  if (ztp.kind != 0 || len < RM_SWITCH_OFFSET + sizeof(int16_t)) return false;
  int16_t type;
  memcpy(&type, packet + RM_SWITCH_OFFSET, sizeof type);
  if (type == SWT_TRYBOOT) return true;
  // An exit notice must reach through its exit code, since serve_switch decides by it how the
  // session ends.
  return type == SWT_EXIT && len >= offsetof(rm_packet, exit_code) + sizeof(int16_t);
}

void serve_switch(rm_packet *rm, uint32_t len) {
  mon_log(MON_LOG_TRANSPORT, "Got RM packet %d\n", rm->switch_type);
  switch (rm->switch_type) {
    case SWT_FSREQ: {
      const qpx_packet *req = nullptr;
      // A request that readPacket rejects is not served, yet the packet still goes back to the
      // guest from serve_next_packet.
      if (readPacket(&req, rm) == 0) serve_file_request(req, CLIENT_DOS);
      return;
    }
    case SWT_EXIT:
      mon_log(MON_LOG_GENERAL, "SWT_EXIT exitcode=%d errtype=%d\n", rm->exit_code, rm->err_type);
      // Code 0 is a normal end; other codes go to dossidemsg, which picks the message.
      if (rm->exit_code == 0) end_dos_session(EXIT_NUM_NORMAL);
      dossidemsg(rm->exit_code);
      return;
    case SWT_TRYBOOT:
      restart_session();
      return;
    case SWT_PART:
      dosfs_server_part(reinterpret_cast<uint8_t *>(rm), len);
      return;
    case SWT_VFLOP:
      dosfs_server_vflop(reinterpret_cast<uint8_t *>(rm), len);
      return;
    case SWT_ZPIP:
      zpip_init(reinterpret_cast<const uint8_t *>(rm), len);
      return;
    case SWT_COMM:
      // The com_request starts at the switch field itself, not after it, so the needed length
      // counts from that offset.
      if (len < RM_SWITCH_OFFSET + sizeof(com_request)) {
        mon_log(MON_LOG_GENERAL, "SWT_COMM: packet of %u bytes too short\n", len);
        return;
      }
      comm_disconnect_reconnect(reinterpret_cast<com_request *>(reinterpret_cast<uint8_t *>(rm) + RM_SWITCH_OFFSET));
      return;
  }
  mon_log(MON_LOG_GENERAL, "\nUnknown switch type %x\n", static_cast<unsigned>(static_cast<uint16_t>(rm->switch_type)));
  // An unknown switch type is fatal, whereas serve_event merely logs an event it doesn't know.
  printmsg("BAD_SWD", PM_FATAL, stderr, nullptr);
}

// A query of drives or printers: up to the count asked for, into the regions
// of the first descriptor; the count becomes the number there are.
void serve_query(ztp_packet *z, uint32_t record, int (*fill)(int driver, int max, uint8_t *out)) {
  // A count of zero or less asks just for the number: no buffer is made and fill gets a null
  // pointer with a maximum of 0.
  int n = z->count > 0 ? z->count : 0;
  uint8_t *buffer = nullptr;
  if (n != 0) {
    // Zeroed memory, so parts of a record that fill leaves untouched reach the guest as zeros.
    buffer = static_cast<uint8_t *>(calloc(static_cast<size_t>(n), record));
    if (buffer == nullptr) {
      mon_log(MON_LOG_GENERAL, "malloc %d failed\n", int(n * record));
      z->event |= EV_FAILED;
      return;
    }
  }
  int m = fill(z->driver_id, n, buffer);
  // Records are copied only if all of them fit. Asking for 2 drives when there are 5 copies
  // nothing and returns 5, so the guest can ask again with room enough. Asking for 8 when there
  // are 3 copies 3 * 1026 = 3078 bytes.
  if (n != 0 && m <= n) {
    bool ok = z->chain_offset < ZTP_PACKET_MAX;
    if (ok) {
      const uint8_t *desc = reinterpret_cast<const uint8_t *>(z) + ZTP_CHAIN_BASE + z->chain_offset;
      ok = vds_copy_buffer(buffer, reinterpret_cast<const edds *>(desc), VDS_FROM_BUFFER,
                           static_cast<int32_t>(uint32_t(m) * record)) >= 0;
    }
    if (!ok) {
      mon_log(MON_LOG_GENERAL, "query: bad region descriptor\n");
      z->event |= EV_FAILED;
    }
  }
  // The count is set even when the copy failed; the EV_FAILED bit is what tells the two results
  // apart.
  z->count = static_cast<int16_t>(m);
  free(buffer);
}

int fill_drives(int driver, int max, uint8_t *out) {
  mon_log(MON_LOG_GENERAL, "requesting #drives driverId=%d: %d\n", driver, max);
  int m = get_ZTP_drives(driver, max, reinterpret_cast<ZtpDrive *>(out));
  mon_log(MON_LOG_GENERAL, "numZTPdrives: numdrvs = %d\n", m);
  return m;
}

// Has the driver parameter just to match the signature that serve_query calls; the printer list
// doesn't depend on it.
int fill_printers(int, int max, uint8_t *out) {
  int m = get_ZTP_printers(max, reinterpret_cast<char *>(out));
  mon_log(MON_LOG_GENERAL, "requesting %d prts = %d\n", max, m);
  mon_log(MON_LOG_GENERAL, "numZTPprts: numprts = %d\n", m);
  return m;
}

void set_qpxfsd_bit(bool on) {
  // If the guest view has no such byte, the flag is left alone without an error.
  if (uint8_t *b = guest_view_at(QPXFSD_BYTE, 1)) *b = on ? (*b | QPXFSD_RUNNING) : (*b & ~QPXFSD_RUNNING);
}

// Follows the Windows driver's life by its requests: GET_SITE_ATTR marks it as running and saves
// bridge_ver_flags, and DISCONNECT clears the mark and restores them.
void track_fsd(uint8_t request) {
  if (request == REQ_DISCONNECT) {
    set_qpxfsd_bit(false);
    mon_log(MON_LOG_GENERAL,
            "DISCONNECT: turning off QPXFSD_RUNNING bit in hack word\nDISCONNECT: bridge_ver_flags=%x, new "
            "bridge_ver_flags=%x\n",
            bridge_ver_flags, server.bridge_flags_saved ? server.saved_bridge_ver_flags : bridge_ver_flags);
    if (server.bridge_flags_saved) {
      bridge_ver_flags = server.saved_bridge_ver_flags;
      server.bridge_flags_saved = false;
    } else {
      mon_log(MON_LOG_GENERAL, " bridge_ver_flags not saved, not restoring\n");
    }
  } else if (request == REQ_GET_SITE_ATTR) {
    set_qpxfsd_bit(true);
    mon_log(MON_LOG_GENERAL, "GET_SITE_ATTR: turning on QPXFSD_RUNNING bit in hack word: bridge_ver_flags=%x\n",
            bridge_ver_flags);
    // Just the first save counts until a disconnect. If the flags were 1 at first and are 3 at a
    // second GET_SITE_ATTR, the saved value stays 1 and is what DISCONNECT puts back.
    if (!server.bridge_flags_saved) {
      server.saved_bridge_ver_flags = bridge_ver_flags;
      server.bridge_flags_saved = true;
    } else {
      mon_log(MON_LOG_GENERAL, "bridge_ver_flags already saved!\n");
    }
  }
}

// Dispatches in two stages: the event first, then, for a standard packet, the driver it came from.
// Results are written into the same packet, with EV_FAILED added to the event on failure.
void serve_event(ztp_packet *z, uint32_t len) {
  mon_log(MON_LOG_TRANSPORT, "Got ZTP packet:");
  switch (z->event) {
    case EV_QUERY_DRVS:
      mon_log(MON_LOG_TRANSPORT, "EV_QUERY_DRVS:");
      serve_query(z, DRIVE_RECORD, fill_drives);
      return;
    case EV_QUERY_PRINTERS:
      mon_log(MON_LOG_TRANSPORT, "EV_QUERY_PRINTERS:");
      serve_query(z, PRINTER_RECORD, fill_printers);
      return;
    case EV_ZPIP_SRV:
      mon_log(MON_LOG_TRANSPORT, "EV_ZPIP_SRV:");
      zpip_init(reinterpret_cast<const uint8_t *>(z), len);
      return;
    case EV_STD_PACKET:
      mon_log(MON_LOG_TRANSPORT, "EV_STD_PACKET:");
      break;
    default:
      mon_log(MON_LOG_GENERAL, "\nUnknown event %x\n", z->event);
      return;
  }
  switch (z->driver_id) {
    case DRV_VXLFSD: {
      mon_log(MON_LOG_TRANSPORT, "DRV_VXLFSD\n");
      const qpx_packet *req = nullptr;
      if (get_ztp_request(&req, z, len) != 0) return;
      // Runs before the request is served, so the flags are saved as they were before its handling
      // could change them.
      track_fsd(req->req);
      serve_file_request(req, CLIENT_WINDOWS);
      return;
    }
    case DRV_VPART:
    case DRV_CD:
    case DRV_FLOP: {
      mon_log(MON_LOG_TRANSPORT, "%s\n", z->driver_id == DRV_VPART ? "DRV_VPART" : z->driver_id == DRV_CD ? "DRV_CD" : "DRV_FLOP");
      uint8_t *packet = reinterpret_cast<uint8_t *>(z);
      int served = z->driver_id == DRV_FLOP ? dosfs_server_vflop(packet, len) : dosfs_server_part(packet, len);
      // The disk servers answer nonzero on failure, which the guest sees as the EV_FAILED bit in
      // its own packet.
      if (served != 0) z->event |= EV_FAILED;
      return;
    }
  }
  mon_log(MON_LOG_GENERAL, "\nUnknown driver ID %x\n", z->driver_id);
}

}  // namespace

void init_server_state() {
  // The fake AUTOEXEC.BAT's descriptor is an entry of the file server's table.
  static const FakeDescTable descriptors = {add_file, delete_file};
  fake_file_bind(&descriptors);
  // The connection is reset before its fields are filled, and the text size is set before
  // update_pack_buffers, which works on the same connection.
  server.conn = qpx_conn{};
  clear_pack_desc(&server.conn.cur);
  clear_pack_desc(&server.conn.next);
  server.conn.active = 1;
  server.conn.uid = getuid();
  server.conn.desc = -1;
  if (set_pack_text_size(&server.conn, QPX_TEXT_SIZE_DEFAULT) == 0)
    printmsg("INTERNAL_ERR", 0, stderr, "%s%s%s%s%s", "(5) Unable to allocate packet buffer memory", "", "", "", "");
  update_pack_buffers(&server.conn);
}

void dossidemsg(int code) {
  mon_log(MON_LOG_GENERAL, "dossidemsg %d\n", code);
  // Three codes have a message of their own, issued as fatal; any other code ends the session with
  // the error status and no message from here.
  switch (code) {
    case 1:
      printmsg("NO_INIT_DATA", PM_FATAL, stderr, nullptr);
      break;
    case 9:
      printmsg("DRVHOOK", PM_FATAL, stderr, nullptr);
      break;
    case 10:
      printmsg("EXEC_CMDCOM", PM_FATAL, stderr, nullptr);
      break;
    default:
      end_dos_session(EXIT_NUM_ERROR);
  }
}

void serve_packet(uint8_t *packet, uint32_t len) {
  // Comes first because the length checks and the dispatch below go by ztp.kind.
  ztp_note_packet(packet, len);
  if (len < sizeof(rm_packet) && !short_notice(packet, len)) {
    // Too short for its header: the fields would be left over from the last packet.
    mon_log(MON_LOG_GENERAL, "packet of %u bytes too short, returned as it is\n", len);
    // The bit is set only if the packet is long enough to hold the header's fields up to unused; a
    // shorter one goes back unmarked.
    if (ztp.kind != 0 && len >= offsetof(ztp_packet, unused)) reinterpret_cast<ztp_packet *>(packet)->event |= EV_FAILED;
    return;
  }
  // The fields a short notice does not hold read as zeros, not as the last packet's.
  if (len < sizeof(rm_packet)) memset(packet + len, 0, sizeof(rm_packet) - len);
  if (ztp.kind == 0) serve_switch(reinterpret_cast<rm_packet *>(packet), len);
  else serve_event(reinterpret_cast<ztp_packet *>(packet), len);
}

void sovan_server() {
  mon_log(MON_LOG_GENERAL, "sovan_server\n");
  char ttyfile[TTY_NAME_MAX + 1] = "/dev/null";
  if (mon.foreground) {
    // A session started in the foreground counts as background from here on if its standard input
    // is not a terminal. The terminal's name is used just for the log line below.
    mon.foreground = isatty(0);
    const char *name = mon.foreground && !sess.no_display ? ttyname(0) : nullptr;
    if (name != nullptr) snprintf(ttyfile, sizeof ttyfile, "%s", name);
  }
  mon_log(MON_LOG_GENERAL, "ttyfile=%s\n", ttyfile);
  init_server_state();
  dosfs_init();
  exit_state.serving = true;
  // A background session with a display gives up its standard streams; one without a display keeps
  // them.
  if (!mon.foreground && !sess.no_display) reopen_stdio("/dev/null");
  wait_vispane();
  // Readiness is announced after the server state and the disk server are set up, as packets may
  // be handled from then on.
  dossvr_ready();
  // The loop has no exit of its own; the session ends from within a handler, such as the one for
  // SWT_EXIT.
  for (;;) serve_next_packet();
}

void serve_next_packet() {
  int n = rcv_packet(packet_buf, sizeof packet_buf);
  serve_packet(packet_buf, static_cast<uint32_t>(n));
  // The answer was written over the request, so the same buffer goes back, also for packets that
  // were refused or failed.
  send_packet(packet_buf);
  dosfs_release_log();
}
