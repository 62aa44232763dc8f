// kmfc: compiles message sources into one binary message catalogue.
//
//   kmfc -r ROOT -o OUTPUT SOURCE...
//
// ROOT is the catalogue's root domain (at most 28 characters), such as
// "KRT.QPX.UNIX". Every source file adds messages to one or more domains at or
// below the root; any number of files may add to the same domain, so each
// program or library keeps its messages in a file of its own.
//
// Source format (UTF-8 or ASCII text, one item per line):
//
//   # A comment: a line whose first non-blank character is '#'. Blank lines
//   # are ignored too.
//   domain KRT.QPX.UNIX.SOVAN
//   # Messages below go to that domain until the next "domain" line.
//   MALLOC_FAIL "%1: Out of memory (%2 bytes, error %3).\n"
//   HOLDMON_DETAIL "  -c  Create the segment.\n"
//                  "  -d  Show the defaults.\n"
//
// A message line is a name (letters, digits, '_' and '-', at most 115
// characters, so that its padded entry fits the signed length byte) followed by
// one or more double-quoted strings; lines that begin
// with blanks and a quoted string continue the message above. The strings are
// joined without separators. Escapes: \n \t \r \a \b \f \v \\ \" \' \?,
// \xHH (one or two hex digits) and \OOO (one to three octal digits). After the
// strings only blanks or a '#' comment may follow. A message is at most 32767
// bytes, a name may be defined only once per domain, and a message's whole
// token (domain and name) is at most 255 characters, the longest the reader
// looks up. Domain components obey the rules of names.
//
// Output layout (all numbers little-endian): a 40-byte header {"KMF\0", root
// name[29], flags (1 = root is a table), int16 size, int32 offset}, then every
// domain table (entries {int8 length, flags (1 = sub-domain), int16 size,
// int32 offset, NUL-terminated name, padding to 4 bytes}) and message texts
// (raw bytes, no NUL). Entries are sorted by name.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kmf.h"

namespace {

constexpr size_t ROOT_NAME_MAX = KMF_ROOT_NAME_MAX;
constexpr size_t ENTRY_HEADER = sizeof(kmfEntry);
constexpr size_t ENTRY_ALIGN = 4;
// Longest name whose entry, NUL and padding included, fits the length byte.
constexpr size_t NAME_MAX_LEN = (KMF_ENTRY_MAX / ENTRY_ALIGN) * ENTRY_ALIGN - ENTRY_HEADER - 1;
constexpr size_t SIZE_MAX16 = 32767;

size_t entry_length(const std::string &name) {
  return (ENTRY_HEADER + name.size() + 1 + ENTRY_ALIGN - 1) / ENTRY_ALIGN * ENTRY_ALIGN;
}
static_assert((ENTRY_HEADER + NAME_MAX_LEN + 1 + ENTRY_ALIGN - 1) / ENTRY_ALIGN * ENTRY_ALIGN <=
                  static_cast<size_t>(KMF_ENTRY_MAX),
              "the longest name's entry fits the length byte");

struct domainNode {
  std::map<std::string, std::unique_ptr<domainNode>> domains;
  std::map<std::string, std::string> messages;
};

struct sourcePos {
  std::string file;
  int line;
};

bool fail(const sourcePos &at, const std::string &why) {
  std::cerr << at.file << ":" << at.line << ": " << why << "\n";
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the quoted strings from p to the end of the line into text.
bool read_strings(const char *p, std::string &text, const sourcePos &at) {
  bool any = false;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '#') return any || fail(at, "quoted text expected");
    if (*p != '"') return fail(at, "quoted text expected");
    ++p;
    while (*p != '"') {
      if (*p == '\0') return fail(at, "unterminated string");
      if (*p != '\\') {
        text += *p++;
        continue;
      }
      char e = *++p;
      ++p;
      switch (e) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case 'a': text += '\a'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'v': text += '\v'; break;
        case '\\': case '"': case '\'': case '?': text += e; break;
        case 'x': {
          int v = hex_value(*p);
          if (v < 0) return fail(at, "bad \\x escape");
          ++p;
          if (hex_value(*p) >= 0) v = v * 16 + hex_value(*p++);
          text += static_cast<char>(v);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && *p >= '0' && *p <= '7'; ++k) v = v * 8 + (*p++ - '0');
            if (v > 255) return fail(at, "octal escape above 255");
            text += static_cast<char>(v);
            break;
          }
          return fail(at, std::string("unknown escape \\") + (e ? e : '0'));
      }
    }
    ++p;
    any = true;
  }
}

// Why a message name or domain component cannot be written; empty when it can.
std::string name_fault(const std::string &name) {
  if (name.size() > NAME_MAX_LEN)
    return "longer than " + std::to_string(NAME_MAX_LEN) + " characters";
  if (name.empty()) return "empty";
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return "bad character";
  return {};
}

// The node of a dotted domain at or below the root; nullptr when outside it.
domainNode *domain_node(domainNode &root, const std::string &root_name, const std::string &domain,
                        const sourcePos &at) {
  if (domain == root_name) return &root;
  if (domain.compare(0, root_name.size() + 1, root_name + ".") != 0) {
    fail(at, "domain " + domain + " is not below the root " + root_name);
    return nullptr;
  }
  domainNode *node = &root;
  std::stringstream rest(domain.substr(root_name.size() + 1));
  std::string part;
  while (std::getline(rest, part, '.')) {
    std::string fault = name_fault(part);
    if (!fault.empty()) {
      fail(at, "bad domain component '" + part + "': " + fault);
      return nullptr;
    }
    if (node->messages.count(part)) {
      fail(at, part + " is already a message");
      return nullptr;
    }
    auto &child = node->domains[part];
    if (!child) child = std::make_unique<domainNode>();
    node = child.get();
  }
  return node;
}

bool add_message(domainNode *node, const std::string &domain, const std::string &name,
                 const std::string &text, const sourcePos &at) {
  if (!node) return fail(at, "message before any domain line");
  if (domain.size() + 1 + name.size() > static_cast<size_t>(KMF_TOKEN_MAX))
    return fail(at, domain + "." + name + " is longer than " + std::to_string(KMF_TOKEN_MAX) +
                        " characters");
  if (text.size() > SIZE_MAX16) return fail(at, name + " is longer than 32767 bytes");
  if (node->domains.count(name)) return fail(at, name + " is already a domain");
  if (!node->messages.emplace(name, text).second) return fail(at, name + " defined twice");
  return true;
}

bool read_source(const std::string &path, domainNode &root, const std::string &root_name) {
  std::ifstream in(path);
  if (!in) return fail({path, 0}, "cannot open");
  domainNode *node = nullptr;
  std::string domain, line, name, text;
  sourcePos at{path, 0}, name_at{path, 0};
  bool ok = true;
  auto finish = [&]() {
    if (!name.empty()) ok = add_message(node, domain, name, text, name_at) && ok;
    name.clear();
    text.clear();
  };
  while (std::getline(in, line)) {
    ++at.line;
    const char *p = line.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '#') continue;
    if (*p == '"') {
      if (name.empty() || p == line.c_str()) {
        ok = fail(at, "continuation without a message");
        continue;
      }
      ok = read_strings(p, text, at) && ok;
      continue;
    }
    finish();
    if (p != line.c_str()) {
      ok = fail(at, "item lines begin in the first column");
      continue;
    }
    const char *word_end = p;
    while (*word_end && *word_end != ' ' && *word_end != '\t') ++word_end;
    std::string word(p, word_end);
    if (word == "domain") {
      domain = word_end;
      size_t b = domain.find_first_not_of(" \t"), e = domain.find_last_not_of(" \t");
      domain = b == std::string::npos ? std::string() : domain.substr(b, e - b + 1);
      node = domain_node(root, root_name, domain, at);
      if (!node) ok = false;
      continue;
    }
    std::string fault = name_fault(word);
    if (!fault.empty()) {
      ok = fail(at, "bad message name '" + word + "': " + fault);
      continue;
    }
    name = word;
    name_at = at;
    if (!read_strings(word_end, text, at)) {
      ok = false;
      name.clear();
      text.clear();
    }
  }
  finish();
  return ok;
}

void put16(std::vector<uint8_t> &out, size_t at, uint32_t v) {
  out[at] = v & 0xff;
  out[at + 1] = (v >> 8) & 0xff;
}
void put32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
  put16(out, at, v & 0xffff);
  put16(out, at + 2, v >> 16);
}

// Appends a domain's table and everything below it; its extent in offset, size.
bool emit_domain(const domainNode &node, const std::string &path, std::vector<uint8_t> &out,
                 uint32_t &offset, uint32_t &size) {
  std::map<std::string, bool> names;  // name -> is a domain
  for (auto &d : node.domains) names[d.first] = true;
  for (auto &m : node.messages) names[m.first] = false;
  size_t table_size = 0;
  for (auto &n : names) table_size += entry_length(n.first);
  if (table_size > SIZE_MAX16) {
    std::cerr << "domain " << path << ": table larger than 32767 bytes\n";
    return false;
  }
  offset = static_cast<uint32_t>(out.size());
  size = static_cast<uint32_t>(table_size);
  out.resize(out.size() + table_size, 0);
  size_t at = offset;
  for (auto &n : names) {
    uint32_t child_offset = 0, child_size = 0;
    if (n.second) {
      if (!emit_domain(*node.domains.at(n.first), path + "." + n.first, out, child_offset,
                       child_size))
        return false;
    } else {
      const std::string &text = node.messages.at(n.first);
      child_offset = static_cast<uint32_t>(out.size());
      child_size = static_cast<uint32_t>(text.size());
      out.insert(out.end(), text.begin(), text.end());
    }
    size_t len = entry_length(n.first);
    out[at] = static_cast<uint8_t>(len);
    out[at + 1] = n.second ? 1 : 0;
    put16(out, at + 2, child_size);
    put32(out, at + 4, child_offset);
    memcpy(&out[at + ENTRY_HEADER], n.first.c_str(), n.first.size() + 1);
    at += len;
  }
  return true;
}

int usage() {
  std::cerr << "usage: kmfc -r ROOT -o OUTPUT SOURCE...\n";
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string root_name, output;
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-r" || a == "-o") && i + 1 < argc)
      (a == "-r" ? root_name : output) = argv[++i];
    else if (!a.empty() && a[0] == '-')
      return usage();
    else
      sources.push_back(a);
  }
  if (root_name.empty() || output.empty() || sources.empty()) return usage();
  if (root_name.size() > ROOT_NAME_MAX) {
    std::cerr << "kmfc: root domain longer than 28 characters\n";
    return 1;
  }
  domainNode root;
  bool ok = true;
  for (auto &s : sources) ok = read_source(s, root, root_name) && ok;
  if (!ok) return 1;

  std::vector<uint8_t> out(40, 0);
  memcpy(&out[0], "KMF", 4);
  memcpy(&out[4], root_name.c_str(), root_name.size() + 1);
  out[33] = 1;
  uint32_t offset = 0, size = 0;
  if (!emit_domain(root, root_name, out, offset, size)) return 1;
  put16(out, 34, size);
  put32(out, 36, offset);

  std::string temp = output + ".tmp";
  std::ofstream f(temp, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(out.data()), static_cast<std::streamsize>(out.size()));
  f.close();
  if (!f || std::rename(temp.c_str(), output.c_str()) != 0) {
    std::cerr << "kmfc: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
