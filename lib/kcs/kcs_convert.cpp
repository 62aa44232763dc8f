// Conversion between bytes of a code set and internal characters.
#include <cstddef>
#include <cstring>

#include "kcs_internal.h"

namespace {

// Internal character of `first` (and `second`, when has_second) through one
// input sub-table; *used is the number of bytes consumed, 0 when it does not apply.
uint16_t input_char(const kcsInputTable &t, uint8_t first, bool has_second, uint8_t second,
                    int *used) {
  const kcsInputHeader &h = t.head;
  *used = 0;
  bool two = h.flags & (KCS_IN_TWO_BYTE | KCS_IN_PAIRS);
  if (two && !has_second) return 0;
  if (h.flags & KCS_IN_PAIRS) {
    // Only the second byte is searched for; the caller has already matched the first against
    // first_low..first_high.
    for (int i = 0; i < t.count; ++i)
      if (t.pairs[i].second == second) {
        *used = 2;
        return t.pairs[i].ch;
      }
    return 0;
  }
  // *used stays 0, so the caller goes on to the next sub-table that covers the first byte.
  if ((h.flags & KCS_IN_TWO_BYTE) && (second < h.arg.second.low || second > h.arg.second.high))
    return 0;
  *used = two ? 2 : 1;
  if (h.flags & KCS_IN_ARITH) {
    unsigned value = two ? first * 256u + second : first;
    return static_cast<uint16_t>(value + h.add);
  }
  int index = first - h.first_low;
  // Entries run through all first bytes for one second byte, then for the next. With first bytes
  // 0x81..0x84 and second.low 0x40, the bytes 0x82 0x41 give 1 + 1 * 4 = 5. The index is not
  // compared with a count here, so chars must cover the full rectangle.
  if (two) index += (second - h.arg.second.low) * (h.first_high - h.first_low + 1);
  return t.chars[index];
}

// Kinds of match of one output character.
enum class Match { exact, multiple, best_single, user_default };

// Up to two bytes of output of one character, or a long replacement whose bytes
// but the last go out first.
struct Output {
  uint8_t bytes[2];
  int count;
  // Points into the table's block, so the table must stay loaded until the bytes are copied out.
  const uint8_t *prefix;  // long replacement: bytes written before `bytes`
  int prefix_count;
  Match kind;
};

void set_char(Output *o, uint16_t ch, Match kind) {
  if (ch > 0xff) {
    o->bytes[0] = ch >> 8;
    o->bytes[1] = ch & 0xff;
    o->count = 2;
  } else {
    o->bytes[0] = static_cast<uint8_t>(ch);
    o->count = 1;
  }
  o->kind = kind;
}

// Index of ch in a sub-table that restricts the low byte to one half, or -1.
int half_index(const kcsOutputTable &t, uint16_t ch) {
  const kcsOutputHeader &h = t.head;
  int row = (ch >> 8) - (h.lowest >> 8);
  // Each high byte has 128 entries. With lowest 0x01a0, row 0 fills indexes 0 to 95, and 0x0280
  // gives 1 * 128 + 0x80 - 0xa0 = 96, the next one.
  int index = row == 0 ? ch - h.lowest : row * 128 + (ch & 0xff) - (h.lowest & 0xff);
  return index >= 0 && index < t.count ? index : -1;
}

// The output sub-table entry index for ch, or -1 when the sub-table does not apply.
int output_index(const kcsOutputTable &t, uint16_t ch) {
  const kcsOutputHeader &h = t.head;
  if (ch < h.lowest || ch > h.highest) return -1;
  if ((h.flags & KCS_OUT_HIGH_HALF) && (ch & 0xff) < 0x80) return -1;
  if ((h.flags & KCS_OUT_LOW_HALF) && (ch & 0xff) >= 0x80) return -1;
  if (h.flags & KCS_OUT_ARITH) return 0;
  if (h.flags & (KCS_OUT_HIGH_HALF | KCS_OUT_LOW_HALF)) return half_index(t, ch);
  return ch - h.lowest;
}

// The replacement record of ch in the block (records are byte-aligned, their
// keys little-endian), or nullptr.
const uint8_t *find_replacement(const kcsTable &t, uint16_t ch, int *count) {
  constexpr int head = sizeof(kcsReplacementHeader);
  for (int pos = 0; pos + head <= t.block_size;) {
    const uint8_t *r = t.block + pos;
    int length = r[offsetof(kcsReplacementHeader, length)];
    int n = r[offsetof(kcsReplacementHeader, count)];
    // A record must hold its header and its n bytes and end inside the block. Its length is then
    // at least the header size, so each step moves forward and the loop ends.
    if (length < head + n || pos + length > t.block_size) return nullptr;
    if ((r[0] | r[1] << 8) == ch) {
      *count = n;
      return n > 0 ? r + head : nullptr;
    }
    pos += length;
  }
  return nullptr;
}

// Output for an inexact entry or an uncovered character, as the mode asks.
void replacement(const kcsTable &t, const kcsOutputTable *sub, const uint8_t *entry, uint16_t ch,
                 Output *o) {
  // Order of preference: the multi-byte replacement, the user character, the entry's single byte,
  // the table's default character. KCS_MODE_SINGLE rules out only the first.
  if (sub && !(kcs_mode & KCS_MODE_SINGLE) && (entry[0] & KCS_ENTRY_MULTI)) {
    int n = 0;
    if (const uint8_t *bytes = find_replacement(t, ch, &n)) {
      o->kind = Match::multiple;
      if (n <= 2) {
        memcpy(o->bytes, bytes, n);
        o->count = n;
      } else {
        o->prefix = bytes;
        o->prefix_count = n - 1;
        o->bytes[0] = bytes[n - 1];
        o->count = 1;
      }
      return;
    }
    // Without a usable record the entry's own byte stands in, yet it is still counted as a
    // multiple match.
    o->bytes[0] = entry[1];
    o->count = 1;
    o->kind = Match::multiple;
    return;
  }
  if (kcs_mode & KCS_MODE_USERCHAR) {
    set_char(o, kcs_user_char, Match::user_default);
    return;
  }
  if (sub) {
    o->bytes[0] = entry[1];
    o->count = 1;
    o->kind = Match::best_single;
    return;
  }
  set_char(o, t.default_char, Match::best_single);
}

// Output of one character; false in strict mode for a character without an
// exact mapping.
bool output_char(const kcsTable &t, uint16_t ch, Output *o) {
  *o = Output{};
  // The first sub-table that applies decides, even when its entry is inexact, so the order of the
  // sub-tables matters.
  for (int i = 0; i < t.output_count; ++i) {
    const kcsOutputTable &sub = t.outputs[i];
    int index = output_index(sub, ch);
    if (index < 0) continue;
    const kcsOutputHeader &h = sub.head;
    o->kind = Match::exact;
    if (h.flags & KCS_OUT_ARITH) {
      uint8_t low = static_cast<uint8_t>((ch & 0xff) + (h.add & 0xff));
      if (h.flags & KCS_OUT_TWO_BYTES) {
        // The sum is taken over the whole character, so a carry out of the low byte reaches the
        // high one: 0x01f0 with add 0x20 gives 0x02, 0x10.
        o->bytes[0] = static_cast<uint8_t>((ch + h.add) >> 8);
        o->bytes[1] = low;
        o->count = 2;
      } else {
        o->bytes[0] = low;
        o->count = 1;
      }
      return true;
    }
    // An entry starts with a flag byte and a single output byte; a wide one adds two more bytes
    // for a pair.
    const uint8_t *entry = sub.entries + index * ((h.flags & KCS_OUT_WIDE) ? 4 : 2);
    if ((h.flags & KCS_OUT_WIDE) && (entry[0] & KCS_ENTRY_PAIR)) {
      o->bytes[0] = entry[2];
      o->bytes[1] = entry[3];
      o->count = 2;
      return true;
    }
    if (!(entry[0] & KCS_ENTRY_INEXACT)) {
      o->bytes[0] = entry[1];
      o->count = 1;
      return true;
    }
    if (kcs_mode & KCS_MODE_STRICT) return false;
    replacement(t, &sub, entry, ch, o);
    return true;
  }
  if (kcs_mode & KCS_MODE_STRICT) return false;
  replacement(t, nullptr, nullptr, ch, o);
  return true;
}

void count_match(Match kind) {
  switch (kind) {
    case Match::exact: ++kcs_exact_translations; break;
    case Match::multiple: ++kcs_multiple_translations; break;
    case Match::best_single: ++kcs_best_single_translations; break;
    case Match::user_default: ++kcs_user_default_translations; break;
  }
}

}  // namespace

// An in_len of 0 means NUL-terminated input, and an out_len of 0 asks for one character, stored in
// out[0] without a NUL. Answers the number of characters stored, or -1. A normal end leaves
// kcs_errno alone, so a caller looking for KCS_ESPLIT has to clear it first.
int kcs_convert_in(uint16_t *out, int out_len, const uint8_t *in, int in_len) {
  const kcsTable *t = kcs_input_table;
  if (!kcs_table_valid(t)) {
    kcs_errno = KCS_ENOTSET;
    return -1;
  }
  if (out_len < 0 || in_len < 0) {
    kcs_errno = KCS_ENOSPACE;
    return -1;
  }
  bool terminated = in_len == 0;
  bool single = out_len == 0;
  if (terminated && out_len == 1) {
    out[0] = 0;
    return 0;
  }
  int stored = 0, pos = 0;
  for (;;) {
    if (single ? stored == 1 : stored == out_len) break;
    if (terminated) {
      // One place is kept for the NUL: an out_len of 4 takes at most 3 characters.
      if (in[pos] == 0 || (!single && stored == out_len - 1)) break;
    } else if (pos >= in_len) {
      break;
    }
    uint8_t first = in[pos];
    // With terminated input in[pos] is not 0 here, so the byte after it is still part of the
    // string or its NUL.
    bool has_second = terminated ? in[pos + 1] != 0 : pos + 1 < in_len;
    uint8_t second = has_second ? in[pos + 1] : 0;
    int used = 0;
    uint16_t ch = 0;
    for (int i = 0; i < t->input_count && !used; ++i) {
      const kcsInputTable &sub = t->inputs[i];
      if (first < sub.head.first_low || first > sub.head.first_high) continue;
      if ((sub.head.flags & (KCS_IN_TWO_BYTE | KCS_IN_PAIRS)) && !has_second) {
        // The text ends between the two bytes of a character. What was converted before is kept,
        // so the caller can put the left-over byte in front of its next piece.
        kcs_errno = KCS_ESPLIT;
        if (terminated && !single) out[stored] = 0;
        return stored;
      }
      ch = input_char(sub, first, has_second, second, &used);
    }
    if (!used) {
      // No sub-table took the byte. The answer is -1 even when earlier characters have been
      // stored, and no NUL is written.
      kcs_errno = KCS_EBADTABLE;
      return -1;
    }
    out[stored++] = ch;
    pos += used;
    kcs_input_bytes_processed += used;
  }
  if (terminated && !single) out[stored] = 0;
  return stored;
}

// Answers -1 only when no valid table is set. Other failures set kcs_errno and answer the bytes
// written so far, so the count alone does not show them. An in_count of 0 means NUL-terminated
// text.
int kcs_convert_out(uint8_t *out, int out_size, const uint16_t *in, int in_count) {
  const kcsTable *t = kcs_output_table;
  if (!kcs_table_valid(t)) {
    kcs_errno = KCS_ENOTSET;
    return -1;
  }
  bool terminated = in_count == 0;
  if (out_size < 0 || (terminated && out_size == 0)) {
    kcs_errno = KCS_ENOSPACE;
    return 0;
  }
  int limit = terminated ? out_size - 1 : out_size;  // room for the NUL
  int pos = 0;
  auto finish = [&](int error) {
    if (error) kcs_errno = error;
    if (terminated) out[pos] = 0;
    return pos;
  };
  for (int i = 0; terminated ? in[i] != 0 : i < in_count; ++i) {
    if (pos == limit) return finish(KCS_ENOSPACE);
    Output o;
    if (!output_char(*t, in[i], &o)) return finish(KCS_ESTRICT);
    int room = limit - pos;
    if (o.prefix_count > 0) {
      // A long replacement goes out only as a whole.
      if (room < o.prefix_count + o.count) return finish(KCS_ENOSPACE);
      memcpy(out + pos, o.prefix, o.prefix_count);
      pos += o.prefix_count;
      kcs_output_bytes_processed += o.prefix_count;
      room -= o.prefix_count;
    }
    // A two-byte character is never split: with one byte of room left, nothing of it is written.
    if (room < o.count) return finish(KCS_ENOSPACE);
    memcpy(out + pos, o.bytes, o.count);
    pos += o.count;
    kcs_output_bytes_processed += o.count;
    count_match(o.kind);
  }
  return finish(KCS_OK);
}
