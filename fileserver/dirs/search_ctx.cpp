/*
 * Keeps numbered search contexts in blocks of 50 that are never moved or freed, so a pointer to a
 * context stays valid. add_dir fills a free context and opens its stream; later requests pass the
 * number to swapin_dir, which makes the context current and reopens or moves its stream through
 * search_seek. search_read advances the stream and notes a telldir mark for each new ordinal, and
 * search_seek uses those marks to go back. At most 16 contexts hold a stream; the others keep only
 * path and ordinals until used again. All state is in plain globals without locking, so callers
 * must stay on one thread.
 */
#include "search_ctx.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "printmsg.h"
#include "vxllog.h"

namespace {

search_ctx *blocks[SEARCH_BLOCKS_MAX];
int block_count;
search_ctx *current;
// Contexts whose stream is open, and the lowest number that may be free.
search_ctx *streams[SEARCH_STREAMS_MAX];
int lowest_free;
int current_number = -1;
int open_count;
int stream_count;
// Counts uses, not time: add_dir and swapin_dir each take the next value, so the smallest lastUse
// belongs to the context idle longest.
uint64_t use_clock;
bool quiet;
// Once-only reports: table full, no memory, open limit.
bool told_full, told_nomem, told_openlimit;

bool ctx_log() { return (dbgEnable & SEARCH_CTX_LOG) != 0; }

// add_dir never leaves both strings empty, since it turns an empty path into "/" and an empty
// pattern into "*"; a used context therefore cannot look free.
bool is_free(const search_ctx &c) { return c.path.empty() && c.pattern.empty(); }

search_ctx *find_ctx(int number) {
  // Number 123 is block 2, slot 23. Numbers from 25000 up, SEARCH_NO_CONTEXT (65535) among them,
  // are turned down before they can index past blocks.
  if (number < 0 || number >= SEARCH_CONTEXTS_MAX) return nullptr;
  search_ctx *block = blocks[number / SEARCH_BLOCK_SIZE];
  if (block == nullptr) return nullptr;
  search_ctx *c = &block[number % SEARCH_BLOCK_SIZE];
  return is_free(*c) ? nullptr : c;
}

void tell_nomem(int err) {
  if (told_nomem) return;
  told_nomem = true;
  printmsg("ADDDIR_NOMEM", PM_LOGONLY, stderr, "%d", err);
}

// The lowest free context, making a new block when every one is in use.
search_ctx *free_ctx() {
  for (int n = lowest_free; n < block_count * SEARCH_BLOCK_SIZE; n++) {
    search_ctx *c = &blocks[n / SEARCH_BLOCK_SIZE][n % SEARCH_BLOCK_SIZE];
    if (is_free(*c)) {
      lowest_free = n + 1;
      return c;
    }
  }
  lowest_free = block_count * SEARCH_BLOCK_SIZE;
  if (block_count == SEARCH_BLOCKS_MAX) {
    debug_printf("add_dir: NO MORE OPEN FILE/DIRECTORY TABLE ENTRIES!\n");
    if (!told_full) printmsg("ADDDIR_FULLTABLE", PM_LOGONLY, stderr, "");
    told_full = true;
    return nullptr;
  }
  if (ctx_log() && block_count > 0) debug_printf("add_dir: no slots available. making more\n");
  // The trailing parentheses zero the plain members, so dir and readAhead start as nullptr.
  search_ctx *block = new (std::nothrow) search_ctx[SEARCH_BLOCK_SIZE]();
  if (block == nullptr) {
    debug_printf("add_dir: ERROR unable to create more TABLE ENTRIES!\n");
    debug_printf("(malloc of %d failed, errno=%d)\n",
                 static_cast<int>(SEARCH_BLOCK_SIZE * sizeof(search_ctx)), ENOMEM);
    tell_nomem(ENOMEM);
    return nullptr;
  }
  // Numbers run on across blocks: block 2 holds 100 to 149. They are set once here, and reset
  // leaves them alone.
  for (int i = 0; i < SEARCH_BLOCK_SIZE; i++) block[i].number = block_count * SEARCH_BLOCK_SIZE + i;
  blocks[block_count++] = block;
  lowest_free = block[0].number + 1;
  return &block[0];
}

void close_stream(search_ctx *c) {
  if (c->dir == nullptr) return;
  closedir(c->dir);
  c->dir = nullptr;
  // telldir cookies are valid only for the stream that gave them, so they go with it; saved stays,
  // and swapin_dir finds the place again from it.
  c->marks.clear();
  for (int i = 0; i < stream_count; i++)
    if (streams[i] == c) {
      // The last stream fills the gap. Order in streams does not matter, because the oldest is
      // chosen by lastUse.
      streams[i] = streams[--stream_count];
      break;
    }
}

// Gives up the stream of the least recently used context other than keep.
bool give_up_oldest_stream(const search_ctx *keep) {
  search_ctx *oldest = nullptr;
  for (int i = 0; i < stream_count; i++) {
    search_ctx *c = streams[i];
    if (c != keep && (oldest == nullptr || c->lastUse < oldest->lastUse)) oldest = c;
  }
  if (oldest == nullptr) return false;
  if (ctx_log()) debug_printf("search: context %d gives up its stream\n", oldest->number);
  close_stream(oldest);
  return true;
}

// Opens the stream of a context that has none at ordinal 0; errno set on
// failure. A context without a stream is never in streams, so there is
// always one to give up when all are taken.
bool open_stream(search_ctx *c) {
  if (stream_count >= SEARCH_STREAMS_MAX) give_up_oldest_stream(c);
  c->dir = opendir(c->path.c_str());
  // Descriptors can run out before 16 streams are open, as other files use them too; closing one
  // stream frees one for a second try.
  if (c->dir == nullptr && (errno == EMFILE || errno == ENFILE) && give_up_oldest_stream(c))
    c->dir = opendir(c->path.c_str());
  if (c->dir == nullptr) return false;
  streams[stream_count++] = c;
  c->position = 0;
  c->marks.clear();
  return true;
}

// Leaves open_count and current to del_dir. add_dir calls it directly when the open fails, as
// open_count has not been raised by then.
void reset(search_ctx *c) {
  close_stream(c);
  c->path.clear();
  c->pattern.clear();
  c->attr = 0;
  c->findMode = 0;
  c->cvtMode = 1;
  c->pid = 0;
  c->position = c->saved = 0;
  c->marks.clear();
  c->marks.shrink_to_fit();
  c->lastUse = 0;
  c->device = false;
  free(c->readAhead);
  c->readAhead = nullptr;
}

}  // namespace

int add_dir(const char *path, const char *pattern, int findMode, uint32_t cvtMode, uint8_t attr,
            uint16_t pid) {
  if (ctx_log())
    debug_printf("add_dir(path=%s pat=%s findMode=%d cvtMode=%#x att=%#x pid=%#x)\n", path, pattern,
                 findMode, cvtMode, attr, pid);
  search_ctx *c = free_ctx();
  if (c == nullptr) return -1;
  c->path = path;
  while (c->path.size() > 1 && c->path.back() == '/') c->path.pop_back();
  if (c->path.empty()) c->path = "/";
  c->pattern = pattern[0] != '\0' ? pattern : "*";
  c->findMode = findMode;
  c->cvtMode = cvtMode;
  c->attr = attr;
  c->pid = pid;
  c->position = c->saved = 0;
  c->lastUse = ++use_clock;
  if (!open_stream(c)) {
    // Kept because the logging and cleanup below may change errno before the caller reads it.
    int err = errno;
    if (err == EMFILE || err == ENFILE) {
      debug_printf("add_dir: ENFILE/EMFILE error %d\n", err);
      if (!told_openlimit) printmsg("ADDDIR_OPENLIMIT", PM_LOGONLY, stderr, "%d", err);
      told_openlimit = true;
    } else if (ctx_log()) {
      debug_printf("Could not open %s (errno=%d) ret NULL\n", path, err);
    }
    reset(c);
    errno = err;
    return -1;
  }
  // Must come before swapin_dir, and before the del_dir on its failure, which takes the count down
  // again.
  open_count++;
  if (swapin_dir(c->number) == nullptr) {
    debug_printf("add_dir: ERROR: swapin_dir failed!\n");
    del_dir(c);
    return -1;
  }
  if (ctx_log()) debug_printf("add_dir: put in context %#x (%d)\n", c->number, c->number);
  return c->number;
}

void del_dir(search_ctx *c) {
  if (c == nullptr || is_free(*c)) return;
  if (ctx_log() && !quiet) debug_printf("del_dir(context %#x)\n", c->number);
  reset(c);
  open_count--;
  // Lets a low number be used again: with lowest_free at 7, deleting context 3 makes the next scan
  // start at 3.
  if (c->number < lowest_free) lowest_free = c->number;
  // Otherwise swapin_dir would take its shortcut for this number and return a context that is
  // already free.
  if (c == current) {
    current = nullptr;
    current_number = -1;
  }
}

search_ctx *swapin_dir(int number) {
  if (ctx_log()) debug_printf("swapin_dir(id=%d)", number);
  search_ctx *c;
  if (number == current_number && current != nullptr && open_count > 0) {
    if (ctx_log()) debug_printf(" alreadyin\n");
    c = current;
  } else {
    c = find_ctx(number);
    if (c == nullptr) {
      if (ctx_log()) debug_printf("\n");
      debug_printf("swapin_dir: id %d not found ret NULL\n", number);
      return nullptr;
    }
    current = c;
    current_number = number;
    if (ctx_log()) debug_printf(" now curdir is %s\n", c->path.c_str());
  }
  c->lastUse = ++use_clock;
  if (c->saved > 0 || c->dir == nullptr) {
    if (!search_seek(c, c->saved)) return nullptr;
  }
  return c;
}

void deldir_pid(uint16_t pid) {
  if (ctx_log()) debug_printf("deldir_pid(%d)\n", pid);
  // Holds back the log line of each del_dir; the line above stands for them all.
  quiet = true;
  for (int b = 0; b < block_count; b++)
    for (int i = 0; i < SEARCH_BLOCK_SIZE; i++)
      if (!is_free(blocks[b][i]) && blocks[b][i].pid == pid) del_dir(&blocks[b][i]);
  quiet = false;
  told_full = told_nomem = told_openlimit = false;
}

qpx_packet *getbufaddr(search_ctx *c) {
  if (c->readAhead == nullptr)
    c->readAhead = static_cast<qpx_packet *>(calloc(1, QPX_PACKET_MAX));
  return c->readAhead;
}

struct dirent *search_read(search_ctx *c) {
  if (c->dir == nullptr) return nullptr;
  // Taken before readdir, so marks[n] leads back to entry n. Entries read again after a seek back
  // already have their mark and add none.
  if (c->marks.size() == c->position) c->marks.push_back(telldir(c->dir));
  struct dirent *e = readdir(c->dir);
  if (e != nullptr) c->position++;
  return e;
}

bool search_seek(search_ctx *c, uint32_t ordinal) {
  // A reopened stream starts at ordinal 0 without marks, so any later ordinal is reached by the
  // reading loop below.
  if (c->dir == nullptr && !open_stream(c)) return false;
  if (ordinal == c->position) return true;
  if (ordinal < c->marks.size()) {
    seekdir(c->dir, c->marks[ordinal]);
    c->position = ordinal;
    return true;
  }
  // Beyond what this stream has read: read on from the furthest mark.
  if (!c->marks.empty() && c->position < c->marks.size() - 1) {
    // With marks for 0 to 5, the stream at 2 and ordinal 9 wanted, this jumps to 5 and the loop
    // reads four entries.
    seekdir(c->dir, c->marks.back());
    c->position = static_cast<uint32_t>(c->marks.size() - 1);
  }
  // A directory that has become shorter ends the loop early; the stream then stands at its end and
  // the result is still true.
  while (c->position < ordinal)
    if (search_read(c) == nullptr) break;
  return true;
}

int search_open_count() { return open_count; }
int search_stream_count() { return stream_count; }
