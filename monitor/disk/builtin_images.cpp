// Build tool: writes the disk server's built-in images into a directory.
//   v.dsk   the default of every unassigned drive: a virtual disk file holding
//           an empty 1.44 MB volume (2 heads, 18 sectors, 80 cylinders)
//   hd.dsk  the fake hard disk: a bare empty volume of 10240 sectors with
//           4 heads and 16 sectors per track
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vdisk_format.h"
#include "vdisk_volume.h"

namespace {

struct Image {
  const char *name;
  uint32_t sectors;
  uint16_t heads, spt;
  bool header;
};
constexpr Image IMAGES[] = {
    {"v.dsk", 2880, 2, 18, true},
    {"hd.dsk", 10240, 4, 16, false},
};

bool write_image(const std::string &dir, const Image &image) {
  vdiskLayout layout{};
  if (!vdisk_layout(image.sectors, &layout)) return false;
  uint32_t base = image.header ? DEV_INFO_DATA_OFFSET : 0;
  std::vector<uint8_t> bytes(base + size_t(image.sectors) * VDISK_SECTOR, 0);
  if (image.header) {
    dev_info h{DEV_INFO_MAGIC, image.heads, image.spt, uint16_t(image.sectors / (image.heads * image.spt)), base};
    memcpy(bytes.data(), &h, sizeof h);
  }
  vdiskBootSector boot = vdisk_boot_sector(layout);
  boot.heads = image.heads;
  boot.sec_per_track = image.spt;
  memcpy(bytes.data() + base, &boot, sizeof boot);
  uint8_t head[4];
  int n = vdisk_fat_head(layout, head);
  for (uint32_t fat = 0; fat < VDISK_FATS; ++fat)
    memcpy(bytes.data() + base + (VDISK_RESERVED + fat * layout.sec_per_fat) * VDISK_SECTOR, head, size_t(n));
  std::string path = dir + "/" + image.name;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s directory\n", argv[0]);
    return 1;
  }
  for (const Image &image : IMAGES) {
    if (!write_image(argv[1], image)) {
      fprintf(stderr, "%s: cannot write %s\n", argv[0], image.name);
      return 1;
    }
  }
  return 0;
}
