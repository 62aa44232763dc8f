// Fuzz target: fatpeek's image reader, below fat_open (which ends the program
// on every failure). The input is an image file: a bare volume, a virtual
// disk, or partition tables (the first byte then picks volume 1 to 4, as
// "image,N" does). A volume found is padded to the size its boot
// record gives (as a full image would be), and then every command runs on
// it: listings, the tree, copies out and in, rename, delete, clean and the
// boot-record save. Files go to a fresh directory for each input.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fat_commands.h"
#include "fat_volume.h"
#include "fuzz_host.h"

namespace {

// Declared volumes up to this size are padded and used; larger ones only read.
constexpr off_t PaddedMax = 16 << 20;

std::string dir;

void write_file(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  if (dir.empty()) dir = fuzz_temp_dir("fat-fuzz");
  const std::string work = dir + "/work";
  std::filesystem::remove_all(work);
  std::filesystem::create_directory(work);
  if (chdir(work.c_str()) != 0) abort();
  write_file("image", data, size);
  write_file("host.txt", reinterpret_cast<const uint8_t *>("from the host\r\n"), 15);

  fat_opts = fatOptions{};
  fat_opts.silent = true;
  fatVolume vol;
  vol.fd = open("image", O_RDWR);
  if (vol.fd < 0) abort();
  if (fat_load(vol, 1 + data[0] % 4) && vol.start + off_t{vol.disk_size} <= PaddedMax) {
    if (vol.start + off_t{vol.disk_size} > static_cast<off_t>(size) &&
        ftruncate(vol.fd, vol.start + off_t{vol.disk_size}) != 0)
      abort();
    std::vector<std::string> names;
    for (dirEntry *e : fat_root_entries(vol)) {
      fat_cluster_count(vol, e->start);
      names.push_back(fat_shown_name(*e));
    }
    const std::string first = names.empty() ? "none" : names.front();
    const std::string last = names.empty() ? "none" : names.back();
    const fatArgs commands[] = {
        {"dir", "-jstad"}, {"dir", "-Dh", first}, {"tree"}, {"copyfrom", "*", "."},
        {"copyfrom", first, "one"}, {"copyto", "new.txt", "host.txt"}, {"rename", first, "renamed.txt"},
        {"delete", last}, {"clean"}, {"saveboot", "boot.sav"}, {"dir"},
    };
    for (const fatArgs &command : commands) fat_run_command(vol, command);
  }
  close(vol.fd);
  if (chdir(dir.c_str()) != 0) abort();
  return 0;
}
