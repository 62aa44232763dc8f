// The recording plug-in of soundhub's tests: a table whose entries record
// each call and take the bytes of each write as scripted.
//
// Script (environment, read when soundhub asks for the table):
//   REC_PLUGIN_TAKES       what each write takes, in turn and then again from the
//                          start: a number (at most the count asked), "more" (one
//                          byte more than asked); unset: the whole count
//   REC_PLUGIN_DESCRIPTOR  "1": the poll entry gets a descriptor (always writable)
//   REC_PLUGIN_NULL        entries left out of the table, by name ("write", "getcaps", ...)
//   REC_PLUGIN_CAPS        "fail": getcaps answers 1; else it fills 1111, 2222, 0x3, 2
// Record:
//   REC_PLUGIN_LOG         a line per call: "getcaps", "open 22050 16 2 -> h1", "poll h1",
//                          "write h1 64 -> 7", "reset h1", "close h1" (h0: no handle)
//   REC_PLUGIN_DATA        the bytes taken, in order
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/output_plugin.h"

namespace {

struct Handle {
  int serial;
  int fd;
};
int opened = 0;
std::vector<std::string> takes;
size_t next_take = 0;

void append(const char *setting, const void *bytes, size_t count) {
  const char *path = getenv(setting);
  if (!path) return;
  FILE *f = fopen(path, "ab");
  if (!f) return;
  fwrite(bytes, 1, count, f);
  fclose(f);
}

void record(const std::string &line) {
  std::string text = line + "\n";
  append("REC_PLUGIN_LOG", text.data(), text.size());
}

std::string name(void *handle) {
  return "h" + std::to_string(handle ? static_cast<Handle *>(handle)->serial : 0);
}

bool listed(const char *setting, const char *entry) {
  const char *list = getenv(setting);
  return list && strstr((std::string(",") + list + ",").c_str(), (std::string(",") + entry + ",").c_str());
}

plugin_handler rec_poll(void *handle, pollfd *entry) {
  record("poll " + name(handle));
  if (handle && static_cast<Handle *>(handle)->fd >= 0) {
    entry->fd = static_cast<Handle *>(handle)->fd;
    entry->events = 0;
  }
  return nullptr;
}

void *rec_open(const fmt_struct *f) {
  auto *h = new Handle{++opened, -1};
  const char *descriptor = getenv("REC_PLUGIN_DESCRIPTOR");
  if (descriptor && strcmp(descriptor, "1") == 0) h->fd = open("/dev/null", O_WRONLY);
  record("open " + std::to_string(f->samplerate) + " " + std::to_string(f->bitspersample) + " " +
         std::to_string(f->channels) + " -> " + name(h));
  return h;
}

int32_t rec_write(void *handle, const void *bytes, int32_t count) {
  int32_t took = count;
  if (!takes.empty()) {
    const std::string &take = takes[next_take++ % takes.size()];
    if (take == "more") took = count + 1;
    else took = std::min(count, int32_t(atoi(take.c_str())));
  }
  record("write " + name(handle) + " " + std::to_string(count) + " -> " + std::to_string(took));
  append("REC_PLUGIN_DATA", bytes, size_t(std::min(took, count)));
  return took;
}

int32_t rec_pause(void *handle) {
  record("pause " + name(handle));
  return 0;
}

void rec_reset(void *handle) { record("reset " + name(handle)); }

int32_t rec_close(void *handle) {
  record("close " + name(handle));
  auto *h = static_cast<Handle *>(handle);
  if (h && h->fd >= 0) close(h->fd);
  delete h;
  return 0;
}

int32_t rec_getcaps(audioserver *caps) {
  record("getcaps");
  const char *how = getenv("REC_PLUGIN_CAPS");
  if (how && strcmp(how, "fail") == 0) return 1;
  caps->minSample = 1111;
  caps->maxSample = 2222;
  caps->bitsPerSample = 0x3;
  caps->channels = 2;
  return 0;
}

outputplugin table;

}  // namespace

const outputplugin *plugin_info() {
  if (const char *list = getenv("REC_PLUGIN_TAKES")) {
    std::string s = list;
    for (size_t at = 0; at <= s.size();) {
      size_t comma = s.find(',', at);
      if (comma == std::string::npos) comma = s.size();
      takes.push_back(s.substr(at, comma - at));
      at = comma + 1;
    }
  }
  table.poll = listed("REC_PLUGIN_NULL", "poll") ? nullptr : rec_poll;
  table.open = listed("REC_PLUGIN_NULL", "open") ? nullptr : rec_open;
  table.write = listed("REC_PLUGIN_NULL", "write") ? nullptr : rec_write;
  table.pause = rec_pause;
  table.reset = listed("REC_PLUGIN_NULL", "reset") ? nullptr : rec_reset;
  table.close = listed("REC_PLUGIN_NULL", "close") ? nullptr : rec_close;
  table.getcaps = listed("REC_PLUGIN_NULL", "getcaps") ? nullptr : rec_getcaps;
  return &table;
}
