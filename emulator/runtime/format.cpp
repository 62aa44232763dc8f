/*
 * Walks the format text once and sends each output character through one Sink, which stops storing
 * when the buffer is full but goes on counting. For each conversion vformat fills a fresh Spec
 * from the flags, width, precision and size, fetches the matching argument and hands both to
 * put_number or put_text. The sink's count decides where the NUL goes and is also the answer, so
 * text that was cut still reports its full length.
 */
#include "format.h"

#include <stdint.h>

namespace emrt {

namespace {

// Characters go into the buffer while there is room; the length counts them all.
struct Sink {
  char* out;
  size_t size;
  size_t length = 0;
  void put(char c) {
    // One byte is held back for the NUL: a buffer of 8 takes indexes 0 to 6, and a size of 0 or 1
    // stores nothing here.
    if (length + 1 < size) out[length] = c;
    ++length;
  }
  // A count of zero or less writes nothing, so callers may pass width minus length unchecked.
  void repeat(char c, int n) {
    for (; n > 0; --n) put(c);
  }
};

struct Spec {
  bool left = false, zero = false, plus = false, space = false;
  int width = 0;
  // -1 means no precision. That differs from 0, which prints no digits for the value 0.
  int precision = -1;
  int size = 0;  // -1 h, 0 int, 1 l, 2 ll
};

// The limit is tested before the character, so a text without a NUL is read no further than its
// precision.
size_t text_length(const char* s, int limit) {
  size_t n = 0;
  while ((limit < 0 || n < size_t(limit)) && s[n]) ++n;
  return n;
}

void put_text(Sink& sink, const Spec& spec, const char* s) {
  if (!s) s = "(null)";
  int n = int(text_length(s, spec.precision));
  if (!spec.left) sink.repeat(' ', spec.width - n);
  for (int i = 0; i < n; ++i) sink.put(s[i]);
  if (spec.left) sink.repeat(' ', spec.width - n);
}

// Digits are produced lowest first into buf and sent out backwards; 24 bytes hold the longest
// case, 22 octal digits of a 64-bit value. For -7 under "%5.3d" there is one digit, two zeros and
// a sign, so total is 4, pad is 1 and the text is " -007".
void put_number(Sink& sink, Spec spec, uint64_t value, bool negative, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[24];
  int n = 0;
  while (value > 0xffffffffu) {
    buf[n++] = digits[value % base];
    value /= base;
  }
  for (uint32_t v = uint32_t(value); v; v /= base) buf[n++] = digits[v % base];  // the common case in 32 bits
  // The value 0 yields no digits in the loops above, so without a precision at least one is asked
  // for and a zero fills it.
  int shown = spec.precision >= 0 ? spec.precision : 1;
  int zeros = shown > n ? shown - n : 0;
  char sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
  int total = n + zeros + (sign ? 1 : 0);
  int pad = spec.width > total ? spec.width - total : 0;
  // The '0' flag turns the padding into zeros behind the sign: -42 under "%06d" becomes "-00042".
  // A '-' flag or a precision switches this off.
  if (spec.zero && !spec.left && spec.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!spec.left) sink.repeat(' ', pad);
  if (sign) sink.put(sign);
  sink.repeat('0', zeros);
  while (n) sink.put(buf[--n]);
  if (spec.left) sink.repeat(' ', pad);
}

// The list is taken by reference so that the caller's position moves on. A short arrives widened
// to int, so it is read at that width and then cut: 0x12345 under "%hx" gives 2345.
uint64_t unsigned_arg(va_list& args, int size) {
  switch (size) {
    case 2: return va_arg(args, unsigned long long);
    case 1: return va_arg(args, unsigned long);
    case -1: return uint16_t(va_arg(args, unsigned));
    default: return va_arg(args, unsigned);
  }
}

int64_t signed_arg(va_list& args, int size) {
  switch (size) {
    case 2: return va_arg(args, long long);
    case 1: return va_arg(args, long);
    case -1: return int16_t(va_arg(args, int));
    default: return va_arg(args, int);
  }
}

// Leaves f on the first character after the number. With no digits the answer is 0, so "%.d" means
// precision 0.
int number_field(const char*& f, va_list& args) {
  if (*f == '*') {
    ++f;
    return va_arg(args, int);
  }
  int n = 0;
  while (*f >= '0' && *f <= '9') n = n * 10 + (*f++ - '0');
  return n;
}

}  // namespace

int vformat(char* out, size_t size, const char* fmt, va_list args) {
  Sink sink{out, size};
  for (const char* f = fmt; *f; ++f) {
    if (*f != '%') {
      sink.put(*f);
      continue;
    }
    Spec spec;
    for (++f;; ++f) {
      if (*f == '-') spec.left = true;
      else if (*f == '0') spec.zero = true;
      else if (*f == '+') spec.plus = true;
      else if (*f == ' ') spec.space = true;
      else break;
    }
    spec.width = number_field(f, args);
    // A negative width can only come from '*'; it means left alignment in the field of its
    // magnitude.
    if (spec.width < 0) {
      spec.left = true;
      spec.width = -spec.width;
    }
    if (*f == '.') {
      ++f;
      spec.precision = number_field(f, args);
    }
    for (; *f == 'l' || *f == 'h'; ++f) spec.size = *f == 'h' ? -1 : spec.size + 1;
    switch (*f) {
      case 'd':
      case 'i': {
        int64_t v = signed_arg(args, spec.size);
        // The magnitude is formed in unsigned arithmetic because the most negative value has no
        // positive signed counterpart.
        put_number(sink, spec, v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v), v < 0, 10, false);
        break;
      }
      case 'u': put_number(sink, spec, unsigned_arg(args, spec.size), false, 10, false); break;
      case 'x': put_number(sink, spec, unsigned_arg(args, spec.size), false, 16, false); break;
      case 'X': put_number(sink, spec, unsigned_arg(args, spec.size), false, 16, true); break;
      case 'o': put_number(sink, spec, unsigned_arg(args, spec.size), false, 8, false); break;
      case 'p':
        sink.put('0');
        sink.put('x');
        put_number(sink, spec, uintptr_t(va_arg(args, void*)), false, 16, false);
        break;
      case 'c':
        if (!spec.left) sink.repeat(' ', spec.width - 1);
        sink.put(char(va_arg(args, int)));
        if (spec.left) sink.repeat(' ', spec.width - 1);
        break;
      case 's': put_text(sink, spec, va_arg(args, const char*)); break;
      case '%': sink.put('%'); break;
      // Steps back so that the loop's ++f lands on the NUL again; otherwise the scan would run
      // past the end of the format.
      case 0: --f; break;  // a lone '%' at the end
      default:
        sink.put('%');
        sink.put(*f);
        break;
    }
  }
  // The NUL follows the text if it fitted, else it takes the last byte: 12 characters in a buffer
  // of 8 put it at index 7.
  if (size) out[sink.length < size ? sink.length : size - 1] = 0;
  return int(sink.length);
}

int format(char* out, size_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = vformat(out, size, fmt, args);
  va_end(args);
  return n;
}

}  // namespace emrt
