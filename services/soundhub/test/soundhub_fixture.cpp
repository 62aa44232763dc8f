/*
 * Runs soundhub_main in a forked child whose packet device is one end of a socketpair and whose
 * guest memory is a file mapping shared with the test. A test calls start, answers the handshake,
 * fills the block and the wave data through mem, then sends request bytes on guest and reads the
 * replies there. What the child did is read back from its log and the plug-in's record files in
 * dir, and from the block itself. The destructor kills a child that is still running and removes
 * the directory.
 */
#include "soundhub_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "audio_protocol.h"
#include "plugins/output_plugin.h"
#include "soundhub_main.h"
#include "zpip/zpip_client.h"

namespace {

// Both are set in the child after the fork, just before soundhub_main runs; the test process keeps
// these initial values.
int device_end = -1;
bool device_opens = true;

int fake_open(const char *, int) {
  if (!device_opens) {
    errno = ENOENT;
    return -1;
  }
  // A duplicate, so that closing the opened device leaves device_end itself open.
  return dup(device_end);
}
// The request is compared first, so arg is read as a zpipInitT only when it is a ZPIP_INIT.
int fake_ioctl(int, unsigned long request, void *arg) {
  auto *init = static_cast<hkproto::zpipInitT *>(arg);
  // soundhub binds to its own ports and line, whatever the guest asked for.
  if (request != hkproto::ZPIP_INIT || init->ioBasePort != SOUNDHUB_IO_BASE || init->irqNum != SOUNDHUB_IRQ) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

std::string hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", v);
  return text;
}

// A file that does not exist gives an empty string, which is how a log that was never set up
// reads.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

SoundhubOptions with_argv(std::vector<std::string> argv) {
  SoundhubOptions o;
  o.argv = std::move(argv);
  return o;
}
SoundhubOptions with_plugin(std::string plugin) {
  SoundhubOptions o;
  o.plugin = std::move(plugin);
  return o;
}
SoundhubOptions with_script(std::vector<std::pair<std::string, std::string>> env) {
  SoundhubOptions o;
  o.env = std::move(env);
  return o;
}
SoundhubOptions without_device() {
  SoundhubOptions o;
  o.device_opens = false;
  return o;
}

std::string recording_plugin() { return RECORDING_PLUGIN; }
std::string no_table_plugin() { return NO_TABLE_PLUGIN; }
std::string unbound_plugin() { return UNBOUND_PLUGIN; }

bool Soundhub::start(SoundhubOptions options) {
  signal(SIGPIPE, SIG_IGN);  // a soundhub that ended must not end the test
  char dir_template[] = "/tmp/soundhub-test.XXXXXX";
  if (!mkdtemp(dir_template)) return false;
  dir = dir_template;
  std::string image = dir + "/image";
  image_fd = open(image.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  // The name goes at once but the file lives on through the descriptor and the mappings, so the
  // destructor has only the record files to unlink. ftruncate makes the whole image read as zeros.
  if (image_fd < 0 || unlink(image.c_str()) != 0 || ftruncate(image_fd, kGuestBytes) != 0) return false;
  // MAP_SHARED lets the test and the child see each other's writes to the same file.
  void *at = mmap(nullptr, kGuestBytes, PROT_READ | PROT_WRITE, MAP_SHARED, image_fd, 0);
  if (at == MAP_FAILED) return false;
  mem = static_cast<uint8_t *>(at);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  guest = pair[0];
  // The child inherits the descriptor under the same number, so it can be named on the command
  // line: descriptor 5 gives 0x5, followed by the size 0x100000.
  if (options.argv.empty()) options.argv = {"soundhub", "0x3", hex(uint32_t(image_fd)), hex(kGuestBytes)};
  pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // If the child kept this end open, it would never see the session end when the test closes
    // guest.
    close(pair[0]);
    device_end = pair[1];
    device_opens = options.device_opens;
    zpip_device = ZpipDeviceOps{fake_open, fake_ioctl};
    setenv("AU_LOG", ("ffff:" + dir + "/soundhub.log").c_str(), 1);
    if (options.plugin == "-") unsetenv("VEXAL_AUDIO_PLUGIN");
    else setenv("VEXAL_AUDIO_PLUGIN", options.plugin.empty() ? recording_plugin().c_str() : options.plugin.c_str(), 1);
    setenv("REC_PLUGIN_LOG", (dir + "/plugin.log").c_str(), 1);
    setenv("REC_PLUGIN_DATA", (dir + "/plugin.data").c_str(), 1);
    // Set last, so a script may override the variables set above.
    for (const auto &[name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char *> argv;
    for (std::string &a : options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    // _exit keeps the child from returning into the test, running its exit handlers or flushing
    // stdio buffers copied by the fork. The argv pointers stay valid because options lives until
    // then.
    _exit(soundhub_main(int(argv.size() - 1), argv.data()));
  }
  // With the parent's copy closed, a read on guest reports the end once the child has gone.
  close(pair[1]);
  return true;
}

// Soundhub speaks first in both steps. The address follows the answer byte with its low byte
// first, so 0x1000 goes as 00 10 00 00.
bool Soundhub::handshake(uint32_t block_at) {
  uint8_t b;
  if (!next(&b) || b != AUDIO_CLIENT_UP || !send({AUDIO_CLIENT_UP})) return false;
  if (!next(&b) || b != AUDIO_NEW_BLOCK) return false;
  return send({AUDIO_NEW_BLOCK, uint8_t(block_at), uint8_t(block_at >> 8), uint8_t(block_at >> 16),
               uint8_t(block_at >> 24)});
}

bool Soundhub::start_up(SoundhubOptions options, uint32_t block_at) { return start(options) && handshake(block_at); }

bool Soundhub::send(std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> v(bytes);
  return write(guest, v.data(), v.size()) == ssize_t(v.size());
}

// A hang-up also makes poll return 1, but read then gives 0 bytes and the result is false.
bool Soundhub::next(uint8_t *byte, int timeout_ms) {
  pollfd p{guest, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1 && read(guest, byte, 1) == 1;
}

// Consumes the byte it looks at, so a wrong reply is lost to later calls.
bool Soundhub::replied(int timeout_ms) {
  uint8_t b;
  return next(&b, timeout_ms) && b == AUDIO_WAVE_DATA;
}

// Also true when soundhub has ended. Success takes the full timeout unless the stream closes, and
// tests use that wait to let unanswered requests be served.
bool Soundhub::quiet(int timeout_ms) {
  uint8_t b;
  return !next(&b, timeout_ms);
}

int Soundhub::exit_status() {
  if (pid <= 0) return -1;
  for (int i = 0; i < 500; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Once reaped, the pid may be reused, so it is forgotten before the destructor could kill
      // it. A second call therefore answers -1, as does a child ended by a signal.
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10000);
  }
  return -1;
}

Soundhub::~Soundhub() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    // The child is reaped before the files go, so it can no longer write into the directory that
    // rmdir needs empty.
    waitpid(pid, nullptr, 0);
  }
  if (guest >= 0) close(guest);
  if (mem) munmap(mem, kGuestBytes);
  if (image_fd >= 0) close(image_fd);
  if (!dir.empty()) {
    for (const char *f : {"soundhub.log", "plugin.log", "plugin.data"}) unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
  }
}

void Soundhub::set_format(uint32_t rate, uint16_t bits, uint16_t channels) {
  // For 22050, 16, 2 the byte rate is 22050 * 2 * 2 = 88200 and the frame size is 4.
  t_waveformatex f{1, channels, rate, rate * channels * (bits / 8u), uint16_t(channels * bits / 8), bits, 0};
  memcpy(mem + kBlockAt + offsetof(audioShareBlock, format), &f, sizeof f);
}

void Soundhub::set_paused(bool paused) {
  int16_t v = paused ? 1 : 0;
  memcpy(mem + kBlockAt + offsetof(audioShareBlock, play.paused), &v, sizeof v);
}

// Reads the first four bytes of the block at kBlockAt, whatever address the handshake gave.
uint32_t Soundhub::playpos() {
  uint32_t v;
  memcpy(&v, mem + kBlockAt, sizeof v);
  return v;
}

const uint8_t *Soundhub::caps() { return mem + kBlockAt + offsetof(audioShareBlock, server); }

void Soundhub::set_wave(const std::vector<edds_region> &regions, int avail, int used, uint32_t block_at) {
  uint32_t total = 0;
  for (const edds_region &r : regions) total += r.edp_size;
  edds head{total, 0, 0, 0, uint16_t(avail < 0 ? regions.size() : size_t(avail)),
            uint16_t(used < 0 ? regions.size() : size_t(used))};
  uint8_t *at = mem + block_at + offsetof(audioShareBlock, wave);
  memcpy(at, &head, sizeof head);
  // Entries that would pass the end of guest memory are left out while the header still counts
  // them. A block whose fixed part ends exactly at kGuestBytes thus gets a header and no entries.
  for (size_t i = 0; i < regions.size() && block_at + sizeof(audioShareBlock) + 8 * (i + 1) <= kGuestBytes; ++i)
    memcpy(at + sizeof head + 8 * i, &regions[i], sizeof regions[i]);
}

// The caller must keep the regions inside guest memory. next_free carries over between calls, so a
// later buffer gets fresh addresses: sizes 10, 0, 33 start at 0x8000, 0x801a and 0x802a.
std::vector<uint8_t> Soundhub::place_wave(const std::vector<uint32_t> &sizes, const uint8_t *content) {
  std::vector<uint8_t> all;
  std::vector<edds_region> regions;
  for (uint32_t size : sizes) {
    regions.push_back({next_free, size});
    for (uint32_t i = 0; i < size; ++i) {
      // The index runs on across regions, giving 5, 18, 31 and so on, so bytes that are lost or
      // out of order show in a comparison.
      uint8_t b = content ? content[all.size()] : uint8_t(all.size() * 13 + 5);
      mem[next_free + i] = b;
      all.push_back(b);
    }
    next_free += size + 16;  // a gap, so that no two regions touch
  }
  set_wave(regions);
  return all;
}

std::string Soundhub::log() { return slurp(dir + "/soundhub.log"); }

std::vector<std::string> Soundhub::plugin_calls() {
  std::vector<std::string> lines;
  std::istringstream in(slurp(dir + "/plugin.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Rereads the record every 10 ms, up to 500 times, and needs a whole line to match.
bool Soundhub::wait_call(const std::string &call) {
  for (int i = 0; i < 500; ++i) {
    for (const std::string &c : plugin_calls())
      if (c == call) return true;
    usleep(10000);
  }
  return false;
}

std::vector<uint8_t> Soundhub::plugin_data() {
  std::string s = slurp(dir + "/plugin.data");
  return std::vector<uint8_t>(s.begin(), s.end());
}
