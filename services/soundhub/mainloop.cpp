#include "mainloop.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "au_log.h"
#include "audio_protocol.h"
#include "plugin_host.h"
#include "share_block.h"
#include "zpip/zpip_client.h"

namespace {

constexpr int kNoTimeout = -1;
// While the guest holds playing back, how often the loop looks at its flag.
constexpr int kPausedPollMs = 20;

struct Loop {
  int device = -1;
  const outputplugin *plugin = nullptr;
  pollfd entry[2] = {};          // 0 the packet device, 1 the plug-in's descriptor
  int timeout = kNoTimeout;
  int64_t total = 0;             // bytes still to play
  CheckedEdds wave;              // the regions being played, as copied
  uint16_t region = 0;           // the current one
  uint32_t left = 0;             // its bytes still to play
  uint32_t position = 0;         // the guest address of its next byte
  bool reply_due = false;        // a wave-data request waits for its answer
  void *handle = nullptr;
  plugin_handler handler = null;
  bool skip = false;             // no playing until the next request byte
  bool running = true;
};

bool has_descriptor(const Loop &l) { return l.entry[1].fd >= 0; }

// The current region is the next one with bytes in it, from `from` on.
void region_from(Loop &l, uint16_t from) {
  for (l.region = from; l.region < l.wave.num_used; ++l.region) {
    const edds_region &r = l.wave.regions[l.region];
    if (r.edp_size == 0) continue;
    l.left = r.edp_size;
    l.position = r.edp_paddr;
    return;
  }
  l.left = 0;
}

void drop_pending(Loop &l) {
  l.total = 0;
  l.left = 0;
  l.region = 0;
}

void close_handle(Loop &l) {
  if (l.plugin && l.plugin->close) l.plugin->close(l.handle);
  l.handle = nullptr;
  l.entry[1] = {-1, 0, 0};
}

// The block's regions replace anything pending; a list that fails its check
// is answered at once, nothing of it read.
void wave_data(Loop &l) {
  au_log(AU_LOG_TRACE, "Got wave data\n");
  CheckedEdds wave;
  drop_pending(l);
  l.reply_due = true;
  if (!block_wave(&wave)) return;
  au_log(AU_LOG_TRACE, "Bytes: %d\n", int(wave.head.ed_region_size));
  au_log(AU_LOG_TRACE, "offset: %d\n", int(wave.head.ed_offset));
  au_log(AU_LOG_TRACE, "segment: %d\n", int(wave.head.ed_segment));
  au_log(AU_LOG_TRACE, "Regions: %d\n", int(wave.num_used));
  l.wave = wave;
  l.total = int64_t(wave.bytes);
  region_from(l, 0);
  if (!has_descriptor(l)) l.timeout = 0;
}

void new_block(Loop &l) {
  l.skip = true;
  if (!getedds(l.device)) {
    debug_printf("Shutdown: DOS process exit\n");
    l.running = false;
  }
}

// A new format: an open handle is closed first, then the device opened for it.
void wave_format(Loop &l) {
  l.skip = true;
  t_waveformatex wf;
  if (!block_format(&wf)) {
    debug_printf("Wave format without a block in guest memory\n");
    return;
  }
  fmt_struct format{wf.SamplesPerSec, wf.wBitsPerSample, wf.nChannels};
  block_restart_playpos();
  au_log(AU_LOG_TRACE, "Got wave header format\n");
  au_log(AU_LOG_TRACE, "Tag: %d\n", int(wf.wFormatTag));
  au_log(AU_LOG_TRACE, "Samplerate: %d\n", int(wf.SamplesPerSec));
  au_log(AU_LOG_TRACE, "Channels: %d\n", int(wf.nChannels));
  au_log(AU_LOG_TRACE, "BytesPerSec: %d\n", int(wf.AvgBytesPerSec));
  if (l.handle) close_handle(l);
  l.handler = null;
  if (!l.plugin) return;
  if (l.plugin->getcaps) block_getcaps(l.plugin->getcaps);
  if (l.plugin->open) l.handle = l.plugin->open(&format);
  l.entry[1] = {-1, 0, 0};
  plugin_handler handler = l.plugin->poll ? l.plugin->poll(l.handle, &l.entry[1]) : nullptr;
  if (handler) l.handler = handler;
}

void reset(Loop &l) {
  au_log(AU_LOG_TRACE, "Got reset request\n");
  l.skip = true;
  drop_pending(l);
  l.reply_due = false;
  l.entry[1].events = 0;
  l.timeout = kNoTimeout;
  if (l.plugin && l.plugin->reset) l.plugin->reset(l.handle);
}

void close_device(Loop &l) {
  au_log(AU_LOG_TRACE, "Got close request\n");
  l.skip = true;
  close_handle(l);
}

void restart(Loop &) { au_log(AU_LOG_TRACE, "Got restart request\n"); }

struct Request {
  uint8_t byte;
  void (*serve)(Loop &l);
};
constexpr Request kRequests[] = {
    {AUDIO_WAVE_DATA, wave_data}, {AUDIO_NEW_BLOCK, new_block}, {AUDIO_WAVE_FORMAT, wave_format},
    {AUDIO_RESET, reset},         {AUDIO_CLOSE, close_device},  {AUDIO_RESTART, restart},
};

void serve_request(Loop &l) {
  uint8_t byte;
  ssize_t n = zpip_read(l.device, &byte, 1);
  if (n < 0) {
    debug_printf("Shutdown: zpip read error = %d\n", errno);
    l.running = false;
    return;
  }
  if (n == 0) {
    debug_printf("Shutdown: DOS process exit\n");
    l.running = false;
    return;
  }
  l.skip = false;
  for (const Request &r : kRequests)
    if (r.byte == byte) return r.serve(l);
  l.skip = true;
  au_log(AU_LOG_TRACE, "Got unknown request: %d\n", int(byte));
}

// One write of the current region; false when the plug-in broke its word.
bool write_some(Loop &l, int64_t *written) {
  int32_t asked = l.left > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(l.left);
  // The region was checked against guest memory when its list was copied.
  const uint8_t *bytes = guest_ptr(l.position, uint32_t(asked));
  int32_t took = l.plugin->write(l.handle, bytes, asked);
  au_log(AU_LOG_TRACE, "bytes written: %d\n", int(took));
  if (took > asked) {
    debug_printf("Warning: wrote too many bytes\n");
    return false;
  }
  if (took < 0) {
    debug_printf("Warning: the plug-in's write answered %d\n", int(took));
    return false;
  }
  l.total -= took;
  l.left -= uint32_t(took);
  l.position += uint32_t(took);
  if (l.left == 0 && l.total > 0) region_from(l, uint16_t(l.region + 1));
  *written = took;
  return true;
}

void play(Loop &l) {
  if (l.skip) return;
  if (l.total == 0) {
    l.entry[1].events = 0;
    l.timeout = kNoTimeout;
    if (!l.reply_due) return;
    au_log(AU_LOG_TRACE, "bytestotal is zero\n");
    uint8_t done = AUDIO_WAVE_DATA;
    if (!zpip_write(l.device, &done, 1)) debug_printf("Reply write failed, errno %d\n", errno);
    l.reply_due = false;
    return;
  }
  if (block_paused()) {
    l.entry[1].events = 0;
    l.timeout = kPausedPollMs;
    au_log(AU_LOG_TRACE, "paused:\n");
    return;
  }
  l.entry[1].events = POLLOUT;
  l.timeout = has_descriptor(l) ? kNoTimeout : 0;
  int64_t written = l.total;
  if (l.plugin && l.plugin->write) {
    if (!write_some(l, &written)) {
      drop_pending(l);
      l.running = false;
      return;
    }
  } else {
    drop_pending(l);
  }
  block_advance_playpos(uint32_t(written));
}

}  // namespace

void mainloop(int device, const outputplugin *plugin) {
  Loop l;
  l.device = device;
  l.plugin = plugin;
  l.entry[0] = {device, POLLIN, 0};
  l.entry[1] = {-1, 0, 0};
  while (l.running) {
    log_flush();
    nfds_t count = has_descriptor(l) ? 2 : 1;
    l.entry[0].revents = l.entry[1].revents = 0;
    int ready = poll(l.entry, count, l.timeout);
    au_log(AU_LOG_POLL, "poll: [0].events %x, [0].revents %x\n[1].events %x, [1].revents %x\n",
           unsigned(l.entry[0].events), unsigned(l.entry[0].revents), unsigned(l.entry[1].events),
           unsigned(l.entry[1].revents));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      debug_printf("Shutdown: select error = %d\n", errno);
      break;
    }
    if (ready == 0 && l.timeout == kNoTimeout) {
      debug_printf("Shutdown: unexpect select return 0\n");
      break;
    }
    // A hung-up or failed device is read too: its read answers 0 or the error.
    if (l.entry[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      serve_request(l);
      if (!l.running) break;
    }
    if (has_descriptor(l) && l.entry[1].revents == POLLIN) l.handler(l.handle);
    play(l);
  }
  log_flush();
}
