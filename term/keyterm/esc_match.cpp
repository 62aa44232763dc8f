// Matching collected bytes against the terminal's key sequences and the
// intro scheme.
#include <cstring>

#include "esc_keyboard.h"
#include "keyterm_state.h"
#include "node_writer.h"

namespace {

bool ctrl_held() { return esc_kb.flags & FLAG_CTRLS; }

// The intro character, or under Ctrl the alternate one.
bool is_intro(uint8_t byte) {
  return byte == esc_kb.intro_char || (ctrl_held() && esc_kb.alt_intro >= 0 && byte == esc_kb.alt_intro);
}

void end_collecting() {
  esc_kb.count = 0;
  esc_kb.esc_offset = 0;
}

// The key whose terminfo sequence the collected bytes are; -1 for none.
// *partial: some sequence goes on beyond them.
int terminfo_match(bool *partial) {
  const escKeyboard &e = esc_kb;
  *partial = false;
  if (!e.use_ti) return -1;
  for (int k = 0; k < KEY_COUNT; ++k) {
    const std::string &seq = e.ti_esc_sequence[k];
    if (seq.size() < size_t(e.count) || std::memcmp(seq.data(), e.collected, size_t(e.count)) != 0) continue;
    if (seq.size() == size_t(e.count)) {
      kt_log(KT_LOG_BYTES, "Match %d\n", k);
      return k;
    }
    kt_log(KT_LOG_BYTES, "Partial match %d\n", k);
    *partial = true;
  }
  return -1;
}

// The escape character of the intro scheme: -1 when the scheme does not
// apply (no candidate), 0 when it has not arrived yet.
int escape_character() {
  const escKeyboard &e = esc_kb;
  if (e.intro_pending) return e.esc_offset < e.count ? e.collected[e.esc_offset] : 0;
  if (!is_intro(e.collected[0])) return -1;
  return e.esc_offset + 1 < e.count ? e.collected[e.esc_offset + 1] : 0;
}

int intro_key(int escape_char) {
  for (int k = 0; k < KEY_COUNT; ++k)
    if (key_table[k].d_esc_char == escape_char) return k;
  return -1;
}

// The collected bytes that cannot be a key: the pending intro and the first
// byte go out, then ordinary characters until one can begin a sequence,
// which is kept with the bytes after it. False when nothing is left.
bool give_up() {
  escKeyboard &e = esc_kb;
  kt_log(KT_LOG_BYTES, "<No match possible>\n");
  if (e.intro_pending) send_codes(e.intro);
  e.intro_pending = false;
  e.esc_offset = 0;
  int i = 0;
  send_char(e.collected[i++]);
  while (i < e.count && !can_start_escape(e.collected[i])) send_char(e.collected[i++]);
  std::memmove(e.collected, e.collected + i, size_t(e.count - i));
  e.count -= i;
  return e.count > 0;
}

}  // namespace

bool can_start_escape(uint8_t byte) {
  const escKeyboard &e = esc_kb;
  if (e.intro_pending) {
    kt_log(KT_LOG_BYTES, "<escape_x>");
    return true;
  }
  if (e.use_ti)
    for (const std::string &seq : e.ti_esc_sequence)
      if (!seq.empty() && uint8_t(seq[0]) == byte) {
        kt_log(KT_LOG_BYTES, "<escape_ti-%x>", byte);
        return true;
      }
  if (is_intro(byte)) {
    kt_log(KT_LOG_BYTES, "<escape_c>");
    return true;
  }
  return false;
}

void match_escape(uint8_t byte) {
  escKeyboard &e = esc_kb;
  e.collected[e.count++] = byte;
  kt_log(KT_LOG_BYTES, "I=%d", e.count);
  do {
    bool partial;
    int key = terminfo_match(&partial);
    if (key >= 0) {
      kt_log(KT_LOG_BYTES, "<Matches a sequence>\n");
      e.intro_pending = false;
      key_action(key);
      end_collecting();
      return;
    }
    int escape_char = escape_character();
    bool candidate = escape_char >= 0;
    key = candidate ? intro_key(escape_char) : -1;
    if (candidate) kt_log(KT_LOG_BYTES, " %d cc=%x\n", key, unsigned(escape_char));
    if (key >= 0) {
      kt_log(KT_LOG_BYTES, "<ESCAPE %x>", unsigned(escape_char));
      kt_log(KT_LOG_BYTES, "<Matches a sequence>\n");
      e.intro_pending = false;
      if (key_action(key)) {
        // The bytes stay, the next one is the escape character; when no more
        // can be collected, the next byte alone is.
        if (e.count > e.max_len) end_collecting();
        else e.esc_offset = e.count;
        return;
      }
      end_collecting();
      return;
    }
    if (e.count <= e.max_len && (partial || candidate)) {
      kt_log(KT_LOG_BYTES, "<no match yet>\n");
      return;
    }
  } while (give_up());
}
