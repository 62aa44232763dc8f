// Translating strings and byte runs through the selected pair of tables.
#include <cstring>

#include "kcs_internal.h"

namespace {

uint16_t *work_buffer = nullptr;
int work_length = 0;

void reset_counters() {
  kcs_errno = KCS_OK;
  kcs_input_bytes_processed = 0;
  kcs_output_bytes_processed = 0;
  kcs_exact_translations = 0;
  kcs_multiple_translations = 0;
  kcs_best_single_translations = 0;
  kcs_user_default_translations = 0;
}

uint16_t apply_case(uint16_t ch) {
  if (kcs_mode & KCS_MODE_UPPER) {
    if (ch >= 'a' && ch <= 'z') return ch - 32;
    return kcs_toupper(ch);
  }
  if (kcs_mode & KCS_MODE_LOWER) {
    if (ch >= 'A' && ch <= 'Z') return ch + 32;
    return kcs_tolower(ch);
  }
  return ch;
}

// One character at a time from kcs_input_bytes_processed up to in_len bytes
// (0: up to the NUL), into out (size bytes, not counting a NUL). The output
// bytes in *written; 0, or -1 with the input position left at the failing character.
int translate_each(uint8_t *out, int size, const uint8_t *in, int in_len, int *written) {
  int &pos = *written;
  pos = 0;
  while (in_len == 0 ? in[kcs_input_bytes_processed] != 0 : kcs_input_bytes_processed < in_len) {
    int start = kcs_input_bytes_processed;
    uint16_t ch = 0;
    int n = kcs_convert_in(&ch, 0, in + start, in_len == 0 ? 0 : in_len - start);
    if (n != 1 || kcs_errno != KCS_OK) {
      kcs_input_bytes_processed = start;
      return -1;
    }
    ch = apply_case(ch);
    pos += kcs_convert_out(out + pos, size - pos, &ch, 1);
    if (kcs_errno != KCS_OK) {
      kcs_input_bytes_processed = start;
      return -1;
    }
  }
  return 0;
}

// The whole input at once through the work buffer; the output bytes, or -1.
int translate_whole(uint8_t *out, int out_size, const uint8_t *in, int in_len) {
  int n = kcs_convert_in(work_buffer, work_length, in, in_len);
  if (n < 0) return -1;
  for (int i = 0; i < n; ++i) work_buffer[i] = apply_case(work_buffer[i]);
  int bytes = 0;
  if (in_len == 0 || n > 0) bytes = kcs_convert_out(out, out_size, work_buffer, in_len == 0 ? 0 : n);
  return kcs_errno == KCS_OK ? bytes : -1;
}

}  // namespace

void kcs_set_translate_buffer(uint16_t *buffer, int length) {
  if (!buffer || length < 2) {
    work_buffer = nullptr;
    work_length = 0;
    return;
  }
  work_buffer = buffer;
  work_length = length;
}

int kcs_translate_string(char *out, int out_size, const char *in) {
  reset_counters();
  if (out_size <= 0) {
    kcs_errno = KCS_ENOSPACE;
    return -1;
  }
  out[0] = 0;
  auto *bytes = reinterpret_cast<uint8_t *>(out);
  auto *text = reinterpret_cast<const uint8_t *>(in);
  if (work_buffer && static_cast<size_t>(work_length) > strlen(in) + 2)
    return translate_whole(bytes, out_size, text, 0) < 0 ? -1 : 0;
  int written = 0;
  int rc = translate_each(bytes, out_size - 1, text, 0, &written);
  out[written] = 0;
  return rc;
}

int kcs_translate_bytes(char *out, int out_size, const char *in, int in_len) {
  reset_counters();
  if (in_len <= 0) return 0;
  if (out_size < 0) {
    kcs_errno = KCS_ENOSPACE;
    return -1;
  }
  auto *bytes = reinterpret_cast<uint8_t *>(out);
  auto *text = reinterpret_cast<const uint8_t *>(in);
  if (work_buffer && work_length > in_len + 2) return translate_whole(bytes, out_size, text, in_len);
  int written = 0;
  return translate_each(bytes, out_size, text, in_len, &written) < 0 ? -1 : written;
}
