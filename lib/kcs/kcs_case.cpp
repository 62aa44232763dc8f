// Case of internal characters, from a compiled-in table of ranges.
#include "kcs.h"

namespace {

enum RowKind : uint8_t {
  END = 0,
  RANGE = 0x11,      // upper first..last, lower first+delta..last+delta
  ALTERNATE = 0x12,  // pairs in first..last+delta; upper where ch & delta == first & delta
  PAIR = 0x21,       // first upper, last lower
  CASELESS = 0x41,   // letters without case: both upper and lower
};

// The kind decides how first, last and delta are read: a PAIR holds two single characters, and its
// lower one may have the smaller code, as in 0x0178 with 0x00ff.
struct CaseRow {
  uint16_t first;
  uint16_t last;
  uint16_t delta;
  uint8_t step;
  RowKind kind;
};

// No character may fall in two rows, because convert stops at the first row that places it. The
// END row must stay last, as nothing else ends the loops. The capitals 0x00c0 to 0x00de take two
// rows, which keeps 0x00d7 and 0x00f7 out of the mapping.
constexpr CaseRow case_rows[] = {
    {0x0041, 0x005a, 0x20, 1, RANGE},     {0x00c0, 0x00d6, 0x20, 1, RANGE},
    {0x00d8, 0x00de, 0x20, 1, RANGE},     {0x0100, 0x0136, 0x01, 2, ALTERNATE},
    {0x0139, 0x0147, 0x01, 2, ALTERNATE}, {0x014a, 0x0176, 0x01, 2, ALTERNATE},
    {0x0178, 0x00ff, 0, 0, PAIR},         {0x0179, 0x017d, 0x01, 2, ALTERNATE},
    {0x0386, 0x03ac, 0, 0, PAIR},         {0x0388, 0x038a, 0x25, 1, RANGE},
    {0x038c, 0x03cc, 0, 0, PAIR},         {0x038e, 0x03cd, 0, 0, PAIR},
    {0x038f, 0x03ce, 0, 0, PAIR},         {0x0391, 0x03a9, 0x20, 1, RANGE},
    {0x03aa, 0x03ab, 0x20, 1, RANGE},     {0x0401, 0x040c, 0x50, 1, RANGE},
    {0x040e, 0x040f, 0x50, 1, RANGE},     {0x0410, 0x042f, 0x20, 1, RANGE},
    {0x05d0, 0x05ea, 0, 1, CASELESS},     {0x0621, 0x0652, 0, 1, CASELESS},
    {0, 0, 0, 0, END},
};

enum class Side { none, upper, lower };

// Where one row places ch; a caseless letter is reported as upper (it is both).
Side side_in(const CaseRow &r, uint16_t ch) {
  switch (r.kind) {
    case RANGE:
    case CASELESS:
      if (ch >= r.first && ch <= r.last) return Side::upper;
      if (ch >= r.first + r.delta && ch <= r.last + r.delta) return Side::lower;
      return Side::none;
    case ALTERNATE:
      if (ch < r.first || ch > r.last + r.delta) return Side::none;
      // Uppers may be the even or the odd codes, so the parity of first decides: in the row from
      // 0x0139, 0x0139 is upper and 0x013a lower.
      return (ch & r.delta) == (r.first & r.delta) ? Side::upper : Side::lower;
    case PAIR:
      return ch == r.first ? Side::upper : ch == r.last ? Side::lower : Side::none;
    case END:
      break;
  }
  return Side::none;
}

bool on_side(uint16_t ch, Side wanted) {
  for (const CaseRow *r = case_rows; r->kind != END; ++r) {
    Side s = side_in(*r, ch);
    // A caseless letter answers true whichever side is asked for.
    if (s == wanted || (r->kind == CASELESS && s != Side::none)) return true;
  }
  return false;
}

uint16_t convert(uint16_t ch, Side to) {
  for (const CaseRow *r = case_rows; r->kind != END; ++r) {
    Side s = side_in(*r, ch);
    if (s == Side::none) continue;
    if (s == to || r->kind == CASELESS) return ch;
    if (r->kind == PAIR) return to == Side::upper ? r->first : r->last;
    // 0x00e9 lies on the lower side of the 0x00c0 row, so its upper is 0x00e9 - 0x20 = 0x00c9. In
    // an ALTERNATE row the distance is 1.
    return to == Side::upper ? ch - r->delta : ch + r->delta;
  }
  return ch;
}

}  // namespace

int kcs_isupper(uint16_t ch) { return on_side(ch, Side::upper); }
int kcs_islower(uint16_t ch) { return on_side(ch, Side::lower); }
uint16_t kcs_toupper(uint16_t ch) { return convert(ch, Side::upper); }
uint16_t kcs_tolower(uint16_t ch) { return convert(ch, Side::lower); }
