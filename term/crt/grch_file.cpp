// The graphic table file: one PC code a line with the characters of its
// fallback text, each value a single character or digits with a suffix that
// gives their base ('.' decimal, 'h' hexadecimal, 'o' octal):
//
//   # box drawing
//   179. 124.        code 179 shows as '|'
//   b3h |            the same
#include <cstdio>
#include <cstring>

#include "crt_state.h"
#include "grch.h"
#include "vxllog.h"

namespace {

constexpr int kLineMax = 79;

bool blank(char c) { return c == ' ' || c == '\t'; }
bool ends_token(const char *p) { return !*p || blank(*p) || *p == '\n' || (p[0] == '/' && p[1] == '*'); }
const char *skip_blanks(const char *p) {
  while (blank(*p)) ++p;
  return p;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

int base_of(char suffix) {
  switch (suffix) {
    case '.': return 10;
    case 'h': return 16;
    case 'o': return 8;
    default: return 0;
  }
}

// The value at *p (0 at the end of the line or for a token without a base);
// *p moves past it, its separating blanks and one comma.
long read_value(const char **p) {
  const char *at = skip_blanks(*p);
  long value = 0;
  if (!*at || *at == '\n') {
    *p = at;
    return 0;
  }
  if (ends_token(at + 1)) {
    value = static_cast<unsigned char>(*at);
    ++at;
  } else {
    const char *end = at;
    while (!ends_token(end) && !base_of(*end)) ++end;
    if (int base = base_of(*end)) {
      for (const char *d = at; d < end && digit_value(*d) < base; ++d) {
        value = value * base + digit_value(*d);
        if (value > 0xffff) value = 0xffff;  // far outside every table
      }
      ++end;
    }
    at = end;
  }
  at = skip_blanks(at);
  if (*at == ',') at = skip_blanks(at + 1);
  *p = at;
  return value;
}

void read_line(const char *line) {
  const char *p = skip_blanks(line);
  if (!*p || *p == '\n' || *p == '#' || (p[0] == '/' && p[1] == '*')) return;
  long code = read_value(&p);
  if (code < 0 || code > 255) {
    if (dbgEnable) crt_log(~0u, "pcx code %ld out of range\n", code);
    return;
  }
  grch_table[code] = GRCH_NONE;
  char *text = grch_fallback[code];
  int n = 0;
  for (long c; n < GRCH_FALLBACK_MAX && (c = read_value(&p)) > 0 && c <= 255;) text[n++] = char(c);
  text[n] = '\0';
}

}  // namespace

void load_grch_file(const char *path) {
  if (dbgEnable) crt_log(~0u, "pcx file %s\n", path);
  FILE *file = std::fopen(path, "r");
  if (!file) return;
  char line[kLineMax + 1];
  // A longer line comes in pieces of at most kLineMax characters.
  while (std::fgets(line, sizeof line, file)) {
    if (dbgEnable) crt_log(~0u, "%s", line);
    read_line(line);
  }
  std::fclose(file);
}
