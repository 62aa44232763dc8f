// ADVAPI32 registry stand-ins: an in-memory tree under HKEY_LOCAL_MACHINE.
#include <ctype.h>
#include <string.h>

#include <map>

#include "layer_parts.h"
#include "native_layer.h"

namespace {
// Keeps a registry tree in two maps, one from full path to a node with child names and values, the
// other from open handle to path. The layer_reg_ functions fill and prune the tree, while the Reg
// functions resolve a handle to its path and then to its node. Paths and value names are
// lower-cased before lookup, so matching ignores case, but child names keep the spelling they were
// created with.
struct Key {
  std::vector<std::string> children;  // names as created, in creation order
  std::map<std::string, std::string> values;  // by folded name: raw bytes
};

std::map<std::string, Key> keys;     // by folded full path ("" is the root)
std::map<HKEY, std::string> opened;  // open handles and their folded paths
// registry_reset leaves this counter running, so a handle from before a reset is refused rather
// than matching a newer key.
uintptr_t nextHandle = 0x1000;

std::string fold(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string join(const std::string& parent, const std::string& child) {
  return parent.empty() ? child : parent + "\\" + child;
}

// Walks the path part by part, creating what is missing and listing it under its parent: "A\B"
// gives "a", then "a\b". A part that exists keeps its first spelling and is not listed twice.
Key& make_key(const std::string& path) {
  std::string folded;
  size_t start = 0;
  // The root must exist before the loop; an empty path joins to "" and so returns it.
  keys[""];
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    std::string child = join(folded, fold(part));
    if (keys.find(child) == keys.end()) {
      keys[child];
      keys[folded].children.push_back(part);
    }
    folded = child;
    start = end + 1;
  }
  return keys[folded];
}

// The predefined root needs no open handle; any other handle must still be in the open map.
bool key_path(HKEY key, std::string* path) {
  if (key == HKEY_LOCAL_MACHINE) {
    *path = "";
    return true;
  }
  auto it = opened.find(key);
  if (it == opened.end()) return false;
  *path = it->second;
  return true;
}
}  // namespace

void registry_reset() {
  LayerLock lock;
  keys.clear();
  opened.clear();
}

void layer_reg_add_key(const std::string& path) { make_key(path); }
void layer_reg_set_bytes(const std::string& path, const std::string& name,
                         const std::string& bytes) {
  LayerLock lock;
  make_key(path).values[fold(name)] = bytes;
}
void layer_reg_set_string(const std::string& path, const std::string& name,
                          const std::string& value) {
  LayerLock lock;
  // The terminator is stored as part of the value, so "Laser" is reported as 6 bytes. The nested
  // call takes the lock again, which therefore has to be re-entrant.
  layer_reg_set_bytes(path, name, value + std::string(1, '\0'));
}
void layer_reg_remove_key(const std::string& path) {
  LayerLock lock;
  std::string folded = fold(path);
  for (auto it = keys.begin(); it != keys.end();) {
    // The added backslash limits the prefix match to real descendants: removing "port" leaves
    // "port2" alone.
    bool inside = it->first == folded || it->first.rfind(folded + "\\", 0) == 0;
    it = inside ? keys.erase(it) : std::next(it);
  }
  size_t cut = folded.rfind('\\');
  std::string parent = cut == std::string::npos ? "" : folded.substr(0, cut);
  auto owner = keys.find(parent);
  if (owner == keys.end()) return;
  std::vector<std::string>& children = owner->second.children;
  for (auto it = children.begin(); it != children.end(); ++it) {
    // The list holds the original spelling, so each name is folded before it is compared.
    if (join(parent, fold(*it)) == folded) {
      children.erase(it);
      break;
    }
  }
}

int layer_reg_open_keys() { return static_cast<int>(opened.size()); }

extern "C" {

LONG WINAPI RegOpenKeyA(HKEY parent, const char* path, HKEY* key) {
  LayerLock lock;
  std::string base;
  if (!key_path(parent, &base)) return ERROR_INVALID_HANDLE;
  std::string full = join(base, fold(path));
  if (keys.find(full) == keys.end()) return ERROR_FILE_NOT_FOUND;
  *key = reinterpret_cast<HKEY>(nextHandle++);
  opened[*key] = full;
  return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyA(HKEY key, DWORD index, char* name, DWORD size) {
  LayerLock lock;
  std::string path;
  if (!key_path(key, &path)) return ERROR_INVALID_HANDLE;
  const Key& k = keys[path];
  if (index >= k.children.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& child = k.children[index];
  // The size must cover the terminator, so "COM1" needs 5 bytes. A name that does not fit leaves
  // the buffer untouched.
  if (child.size() + 1 > size) return ERROR_MORE_DATA;
  memcpy(name, child.c_str(), child.size() + 1);
  return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data,
                             DWORD* size) {
  LayerLock lock;
  std::string path;
  if (!key_path(key, &path)) return ERROR_INVALID_HANDLE;
  const Key& k = keys[path];
  auto it = k.values.find(fold(name));
  if (it == k.values.end()) return ERROR_FILE_NOT_FOUND;
  const std::string& bytes = it->second;
  if (type != nullptr) *type = REG_SZ;
  // The capacity is saved before the value's length replaces it; callers learn the length even
  // when data is null or too small.
  DWORD room = *size;
  *size = static_cast<DWORD>(bytes.size());
  if (data == nullptr) return ERROR_SUCCESS;
  if (bytes.size() > room) return ERROR_MORE_DATA;
  memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key) {
  LayerLock lock;
  return opened.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"
