// Filling the numbered arguments "%1".."%9" of a catalogue text.
#include <cstdio>
#include <cstring>
#include <string>

#include "kmf.h"

namespace {

// Widths and precisions above this are refused, so one argument stays small.
constexpr int MAX_FIELD_WIDTH = 1024;

// Reads a decimal field; false when it is larger than MAX_FIELD_WIDTH.
bool skip_number(const char *&p) {
  // The limit is tested after each digit, so n stays at or below 10249 and cannot overflow. Having
  // no digits counts as success and leaves p where it was.
  long n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p++ - '0');
    if (n > MAX_FIELD_WIDTH) return false;
  }
  return true;
}

// Kind of argument that one piece takes: "%[flags][width][.precision][h|hh|l]conv".
kmfArgKind conversion_kind(const char *piece) {
  // For "%5.2f" this skips the 5, the point and the 2, then finds 'f', a real. A '*' width is not
  // skipped, so "%*d" ends up invalid and cannot ask for an extra argument.
  const char *p = piece + 1;
  while (*p && strchr("-+ #0", *p)) ++p;
  if (!skip_number(p)) return kmfArgKind::invalid;
  if (*p == '.') {
    ++p;
    if (!skip_number(p)) return kmfArgKind::invalid;
  }
  bool is_long = false;
  if (*p == 'l') {
    is_long = true;
    ++p;
  } else if (*p == 'h') {
    p += p[1] == 'h' ? 2 : 1;
  }
  char conv = *p;
  // The end of the string must be ruled out first, because strchr also matches the terminating
  // NUL. Text after the conversion makes the piece invalid too, as in "%d ".
  if (conv == '\0' || p[1] != '\0') return kmfArgKind::invalid;
  if (strchr("diouxX", conv)) return is_long ? kmfArgKind::long_integer : kmfArgKind::integer;
  // "%lc" and "%ls" take wide-character arguments, which kmfArg is not given here, so they are
  // refused.
  if (conv == 'c') return is_long ? kmfArgKind::invalid : kmfArgKind::integer;
  if (strchr("efgEG", conv)) return kmfArgKind::real;
  if (conv == 's') return is_long ? kmfArgKind::invalid : kmfArgKind::string;
  return kmfArgKind::invalid;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The conversion was checked by conversion_kind to take exactly this argument.
template <typename T>
std::string print_one(const char *conversion, T value) {
  // The first call measures, the second writes. For "%d" and -7, n is 2 and the buffer 3 bytes,
  // the NUL included; the resize then drops the NUL.
  int n = snprintf(nullptr, 0, conversion, value);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n) + 1, '\0');
  snprintf(&s[0], s.size(), conversion, value);
  s.resize(static_cast<size_t>(n));
  return s;
}
#pragma GCC diagnostic pop

std::string print_arg(const kmfConversion &c, const kmfArg &a) {
  switch (c.kind) {
    case kmfArgKind::string:
      // A null string prints as nothing, since passing null to "%s" is undefined.
      return a.s ? print_one(c.text, a.s) : std::string();
    case kmfArgKind::integer:
      return print_one(c.text, a.i);
    case kmfArgKind::long_integer:
      return print_one(c.text, a.l);
    case kmfArgKind::real:
      return print_one(c.text, a.d);
    case kmfArgKind::invalid:
      break;
  }
  return "Invalid";
}

// Copies text with "%n" replaced by the n-th of the formatted arguments.
std::string substitute(const char *text, const std::string *args, int nargs) {
  // One pass over the text, so a '%' inside an inserted argument is not expanded again. With two
  // arguments, "%2" gives the second, "%3" gives "3" and "%%" gives "%".
  std::string out;
  for (const char *p = text; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    char next = p[1];
    // A lone '%' at the end of the text is dropped.
    if (next == '\0') break;
    ++p;
    if (next >= '1' && next <= '9' && next - '0' <= nargs)
      out += args[next - '1'];
    else
      out += next;
  }
  return out;
}

// Holds the text returned for a null out, so that the pointer outlives the call; the next such
// call overwrites it.
std::string shared_result;
char empty_result[1];

}  // namespace

int kmf_split_conversions(const char *arg_types, kmfConversion *out, int max) {
  if (!arg_types) return 0;
  size_t len = strnlen(arg_types, KMF_ARG_TYPES_MAX);
  int count = 0;
  size_t i = 0;
  while (i < len && count < max) {
    // The search starts one past i, so every piece has at least one character and the loop
    // advances. "%s%d" splits into "%s" and "%d"; in "x%d" the leading "x" becomes an invalid
    // piece of its own and takes number 1.
    size_t end = i + 1;
    while (end < len && arg_types[end] != '%') ++end;
    kmfConversion &c = out[count++];
    memcpy(c.text, arg_types + i, end - i);
    c.text[end - i] = '\0';
    c.kind = c.text[0] == '%' ? conversion_kind(c.text) : kmfArgKind::invalid;
    i = end;
  }
  return count;
}

const char *kmf_format_args(char *out, int out_size, const char *text, const char *arg_types,
                            const kmfArg *args, int nargs) {
  kmfConversion conv[KMF_MAX_ARGS];
  int n = kmf_split_conversions(arg_types, conv, KMF_MAX_ARGS);
  if (n > nargs) n = nargs;
  std::string printed[KMF_MAX_ARGS];
  for (int k = 0; k < n; ++k) printed[k] = print_arg(conv[k], args[k]);
  std::string result = substitute(text ? text : "", printed, n);
  if (!out) {
    shared_result = result;
    return shared_result.c_str();
  }
  if (out_size <= 0) {
    kmf_errno = KMF_EOVERFLOW;
    return empty_result;
  }
  // One byte is kept for the NUL, so an out_size of 1 leaves room for no text.
  size_t room = static_cast<size_t>(out_size) - 1;
  size_t keep = result.size() < room ? result.size() : room;
  memcpy(out, result.data(), keep);
  out[keep] = '\0';
  // The shortened text stays in out, but the caller gets an empty string. With out_size 4, "Hello"
  // leaves "Hel" in out and sets KMF_EOVERFLOW.
  if (result.size() > room) {
    kmf_errno = KMF_EOVERFLOW;
    return empty_result;
  }
  return out;
}

const char *kmf_vformat_string(char *out, int out_size, const char *text, const char *arg_types,
                               va_list ap) {
  kmfConversion conv[KMF_MAX_ARGS];
  int n = kmf_split_conversions(arg_types, conv, KMF_MAX_ARGS);
  kmfArg args[KMF_MAX_ARGS] = {};
  for (int k = 0; k < n; ++k) {
    args[k].kind = conv[k].kind;
    switch (conv[k].kind) {
      case kmfArgKind::string:
        args[k].s = va_arg(ap, const char *);
        break;
      case kmfArgKind::integer:
        // Variadic char and short arguments are promoted to int, so "%c" and "%hd" are read as int
        // as well.
        args[k].i = va_arg(ap, int);
        break;
      case kmfArgKind::long_integer:
        args[k].l = va_arg(ap, long);
        break;
      case kmfArgKind::real:
        args[k].d = va_arg(ap, double);
        break;
      // An invalid piece takes nothing from ap.
      case kmfArgKind::invalid:
        break;
    }
  }
  // arg_types is split again there with the same limit, so args[k] still belongs to piece k.
  return kmf_format_args(out, out_size, text, arg_types, args, n);
}

const char *kmf_format_string(char *out, int out_size, const char *text, const char *arg_types,
                              ...) {
  va_list ap;
  va_start(ap, arg_types);
  const char *r = kmf_vformat_string(out, out_size, text, arg_types, ap);
  va_end(ap);
  return r;
}
