// A small JSON reader for test-vector files (objects, arrays, numbers, strings).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cpu_tools {

struct Json {
  enum class Type : uint8_t { Null, Bool, Number, String, Array, Object } type = Type::Null;
  double number = 0;
  std::string str;
  std::vector<Json> items;                          // Array
  std::vector<std::pair<std::string, Json>> members;  // Object

  const Json* get(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
  int64_t integer() const { return int64_t(number); }
};

// Parses text into out; false on malformed input.
bool parse_json(const std::string& text, Json& out);

}  // namespace cpu_tools
