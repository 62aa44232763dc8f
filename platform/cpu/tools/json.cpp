/*
 * Reads a JSON text into a tree of Json values by recursive descent, in one pass. parse_json
 * starts the parser at the outermost value, and value calls itself for each member and item. All
 * methods share one cursor and move it past what they accept; a false return is passed straight up
 * and ends the parse.
 */
#include "json.h"

#include <cstdlib>

namespace cpu_tools {

namespace {

struct Parser {
  const std::string& t;
  size_t i = 0;
  int depth = 0;

  void ws() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
  }
  // Leaves the cursor alone on a mismatch, so value can try one literal after another.
  bool lit(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    if (t.compare(i, n, s) != 0) return false;
    i += n;
    return true;
  }
  bool string(std::string& out) {
    if (i >= t.size() || t[i] != '"') return false;
    ++i;
    while (i < t.size() && t[i] != '"') {
      char ch = t[i++];
      if (ch == '\\') {
        if (i >= t.size()) return false;
        char e = t[i++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u':
            if (i + 4 > t.size()) return false;
            out += char(std::strtol(t.substr(i, 4).c_str(), nullptr, 16) & 0x7F);
            i += 4;
            break;
          default: out += e; break;
        }
      } else {
        out += ch;
      }
    }
    if (i >= t.size()) return false;
    ++i;
    return true;
  }
  bool value(Json& v) {
    // Bounds the recursion, so deeply nested input fails instead of exhausting the stack.
    if (++depth > 64) return false;
    ws();
    if (i >= t.size()) return false;
    bool ok = true;
    char ch = t[i];
    if (ch == '{') {
      v.type = Json::Type::Object;
      ++i;
      ws();
      // The empty object is handled here because the loop demands a key, which also makes a comma
      // before the closing brace fail.
      if (i < t.size() && t[i] == '}') { ++i; --depth; return true; }
      for (;;) {
        ws();
        std::string key;
        if (!string(key)) return false;
        ws();
        if (i >= t.size() || t[i++] != ':') return false;
        // Added first and filled in place; the nested call grows only the child, so the reference
        // stays valid. Duplicate keys are all kept, in order.
        v.members.emplace_back(std::move(key), Json{});
        if (!value(v.members.back().second)) return false;
        ws();
        if (i < t.size() && t[i] == ',') { ++i; continue; }
        if (i < t.size() && t[i] == '}') { ++i; break; }
        return false;
      }
    } else if (ch == '[') {
      v.type = Json::Type::Array;
      ++i;
      ws();
      if (i < t.size() && t[i] == ']') { ++i; --depth; return true; }
      for (;;) {
        v.items.emplace_back();
        if (!value(v.items.back())) return false;
        ws();
        if (i < t.size() && t[i] == ',') { ++i; continue; }
        if (i < t.size() && t[i] == ']') { ++i; break; }
        return false;
      }
    } else if (ch == '"') {
      v.type = Json::Type::String;
      ok = string(v.str);
    } else if (lit("true")) {
      v.type = Json::Type::Bool;
      v.number = 1;
    } else if (lit("false")) {
      v.type = Json::Type::Bool;
    } else if (lit("null")) {
      v.type = Json::Type::Null;
    } else {
      const char* start = t.c_str() + i;
      char* end = nullptr;
      v.type = Json::Type::Number;
      v.number = std::strtod(start, &end);
      // Nothing converted means the text starts no known value, so stray characters end up failing
      // here.
      if (end == start) return false;
      i += size_t(end - start);
    }
    --depth;
    return ok;
  }
};

}  // namespace

// Text left after the value, other than white space, is a failure. On failure out may hold a
// partly built tree.
bool parse_json(const std::string& text, Json& out) {
  Parser p{text};
  out = Json{};
  if (!p.value(out)) return false;
  p.ws();
  return p.i == text.size();
}

}  // namespace cpu_tools
