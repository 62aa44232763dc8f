/*
 * Fills guest memory with the DOS image, ROMs and additional images, and reads back what the
 * launch needs from them. setup_image picks the path from option l or the default directory,
 * load_images places the files, and k_load and image_load do the bounded copying into guest_mem.
 * get_start_record reads through a pointer in guest memory, so it needs the DOS image loaded
 * first. The functions that depend on a DOS image return at once when dos_image_off is true.
 */
#include "dos_image.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/drive_paths.h"
#include "config/options.h"
#include "core/mon_state.h"
#include "memimg.h"
#include "printmsg.h"
#include "umb.h"
#include "vxlenv.h"

namespace {
int open_retry(const char *path) {
  int fd;
  do fd = open(path, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

[[noreturn]] void refuse(const char *path, int err) {
  printmsg("LOAD_FAIL", PM_FATAL, stderr, "%s%d", path, err);
  exit(PM_EXIT_FATAL);
}

// Loops because read may deliver less than asked. On an error or an early end of file it logs and
// returns, leaving the rest of the range as it was.
void read_into(int fd, const char *path, uint32_t addr, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, guest_mem + addr + done, size - done);
    if (n < 0 && errno == EINTR) {
      mon_log(MON_LOG_GENERAL, "read err %d, retry\n", errno);
      continue;
    }
    if (n < 0) {
      mon_log(MON_LOG_GENERAL, "%s: read error, errno %d\n", path, errno);
      return;
    }
    if (n == 0) {
      mon_log(MON_LOG_GENERAL, "Failed to read %d bytes\n", int(size - done));
      return;
    }
    mon_log(MON_LOG_GENERAL, "image_load: Read %d bytes\n", int(n));
    done += uint32_t(n);
  }
}

// Relative paths are taken from mon.start_cwd, which must not be empty because its last character
// is inspected.
std::string absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  return mon.start_cwd + (mon.start_cwd.back() == '/' ? "" : "/") + path;
}
}  // namespace

bool dos_image_off() { return opt_minus('l'); }

std::string image_dir_of(const std::string &image) {
  size_t slash = image.rfind('/');
  return slash == std::string::npos ? std::string() : image.substr(0, slash);
}

const char *image_kind_name(char screen) {
  switch (screen) {
    case 'c': return "cga";
    case 'h': case 'm': case 't': return "mono";
    case 'v': return "vga";
    default: return nullptr;
  }
}

// The result is 0 after a completed copy and also after a failed open, so it does not tell the
// caller whether anything was loaded.
int image_load(const char *path, uint32_t addr, MemWindow window) {
  mon_log(MON_LOG_GENERAL, "image_load: path = %s, offset = 0x%x\n", path, unsigned(addr));
  int fd = open_retry(path);
  if (fd < 0) {
    mon_log(MON_LOG_GENERAL, "image_load: open errno=%d", errno);
    return 0;
  }
  struct stat st;
  fstat(fd, &st);
  uint32_t end = window.end < guest_mem_size ? window.end : guest_mem_size;
  // Testing addr > end first keeps end - addr from wrapping. At addr == end only an empty file
  // fits.
  if (addr < window.start || addr > end || uint64_t(st.st_size) > end - addr) {
    close(fd);
    refuse(path, EFBIG);
  }
  uint32_t size = uint32_t(st.st_size);
  mon_log(MON_LOG_GENERAL, "image_load: reading %s: size %d into 0x%x\n", path, int(size), unsigned(addr));
  read_into(fd, path, addr, size);
  mon_log(MON_LOG_GENERAL, "image_load:done\n");
  close(fd);
  return 0;
}

int k_load(const char *path, uint32_t addr, MemWindow window) {
  mon_log(MON_LOG_GENERAL, "k_load: image_load(%s,0x%x)\n", path, unsigned(addr));
  return image_load(path, addr, window);
}

void load_images(const std::string &image, const std::string &rom, uint32_t *rom_addr, const std::string &vga_rom) {
  mon_log(MON_LOG_GENERAL, "load_images(0x%x,%s,%s,%s,0x%x)\n", unsigned(MEMIMG_VIEW), image.c_str(), rom.c_str(),
          vga_rom.c_str(), unsigned(VGA_ROM_ADDR));
  if (image.empty())
    guest_mem[0] = 0;
  else
    k_load(image.c_str(), 0, {0, CONVENTIONAL_END});
  if (!vga_rom.empty() && vga_rom != "phys") k_load(vga_rom.c_str(), VGA_ROM_ADDR, {VGA_ROM_ADDR, VGA_ROM_END});
  if (rom.empty()) return;
  struct stat st;
  if (stat(rom.c_str(), &st) != 0) {
    mon_log(MON_LOG_GENERAL, "std_rom stat errno=%d\n", errno);
    printmsg("NOT_R_ERR", PM_FATAL, stderr, "%s", rom.c_str());
  }
  // The ROM is placed so that its last byte lies just below 1 MB: a 0x10000-byte file goes to
  // 0xF0000. That puts the reset vector F000:FFF0 in the file's last 16 bytes. Sizes above 0x20000
  // would start below SYSTEM_ROM_START and are refused.
  if (st.st_size <= 0 || st.st_size > off_t(UPPER_MEMORY_END - SYSTEM_ROM_START)) refuse(rom.c_str(), EFBIG);
  *rom_addr = UPPER_MEMORY_END - uint32_t(st.st_size);
  k_load(rom.c_str(), *rom_addr, {SYSTEM_ROM_START, UPPER_MEMORY_END});
}

void setup_image(std::string *image) {
  std::string default_dir = dos_image_dir();
  mon_log(MON_LOG_GENERAL, "default_img_dir='%s'\n", default_dir.c_str());
  const char *kind = image_kind_name(sess.screen);
  if (!kind) printmsg("INTERNAL_ERR", PM_FATAL, stderr, "%s%s%x", "setupvm", "screen", unsigned(sess.screen));
  umb_alloc(UPPER_MEMORY_START, VIDEO_MEMORY_END);
  const char *given = opt_value('l');
  std::string path;
  // A given path may name the image itself or a directory. With screen 'c', a directory /d becomes
  // /d/cga/cga.img, the same layout as below the default directory.
  if (opt_given('l') && given && *given) {
    path = absolute(given);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    int rc;
    do rc = stat(path.c_str(), &st);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) printmsg("NOT_R_ERR", PM_FATAL, stderr, "%s", path.c_str());
    if (S_ISDIR(st.st_mode)) path += std::string("/") + kind + "/" + kind + ".img";
  } else {
    path = default_dir + "/" + kind + "/" + kind + ".img";
    mon_log(MON_LOG_GENERAL, "select image_file='%s'\n", path.c_str());
  }
  // Taken before the path is cleared, so vga.rom is still looked up beside the image when the DOS
  // image is switched off.
  std::string dir = image_dir_of(path);
  if (dos_image_off()) path.clear();
  std::string vga_rom = sess.screen == 'v' ? dir + "/vga.rom" : std::string();
  uint32_t rom_addr = 0;
  load_images(path, rom_path(), &rom_addr, vga_rom);
  umb_alloc(rom_addr, rom_addr + 0x7FFF);
  // Byte 2 of an option ROM counts its 512-byte blocks, so this must follow load_images. A count
  // of 0x40 is 0x8000 bytes, and the range ends at 0xC7FF0, the ROM's last paragraph.
  if (!vga_rom.empty() && vga_rom != "phys")
    umb_alloc(VGA_ROM_ADDR, VGA_ROM_ADDR + 512 * uint32_t(guest_mem[VGA_ROM_ADDR + 2]) - 16);
  *image = path;
}

void get_start_record(const std::string &image, StartRecord *out) {
  if (dos_image_off()) return;
  const uint8_t *ptr = guest_mem + START_RECORD_PTR;
  uint32_t off = uint32_t(ptr[0] | ptr[1] << 8), seg = uint32_t(ptr[2] | ptr[3] << 8);
  // Real-mode address arithmetic, wrapped to 20 bits: 0070:0010 gives 0x710, while FFFF:FFFF gives
  // 0x10FFEF and wraps to 0xFFEF.
  uint32_t at = (seg * 16 + off) & 0xFFFFF;
  // The record is five little-endian words, 10 bytes, followed by the text field; both must lie
  // inside guest memory because the pointer comes from the image.
  if (uint64_t(at) + 10 + START_TEXT_LEN > guest_mem_size)
    printmsg("BAD_IMG", PM_FATAL, stderr, "%s%d", image.c_str(), 0);
  uint8_t *rec = guest_mem + at;
  uint16_t words[5];
  for (int i = 0; i < 5; ++i) words[i] = uint16_t(rec[2 * i] | rec[2 * i + 1] << 8);
  *out = {words[0], words[1], words[2], words[3], words[4]};
  char *text = reinterpret_cast<char *>(rec + 10);
  // Clearing the whole field and copying at most 83 characters keeps the text zero-terminated, and
  // leaves it empty when the variable is unset.
  memset(text, 0, START_TEXT_LEN);
  if (const char *msg = getVexalEnv("VEXAL_SPCL_MSG")) strncpy(text, msg, START_TEXT_LEN - 1);
}

// The type word must match the screen kind; 'm' and 'h' share one value. Other kinds, 't' among
// them, are not checked.
void check_image_type(const std::string &image, uint16_t type) {
  if (dos_image_off()) return;
  mon_log(MON_LOG_GENERAL, "screen='%c',imgtype=%x\n", sess.screen, unsigned(type));
  uint16_t wanted = 0;
  switch (sess.screen) {
    case 'm': case 'h': wanted = 0x806D; break;
    case 'c': wanted = 0x8063; break;
    case 'v': wanted = 0x8076; break;
    default: return;
  }
  if (type != wanted) printmsg("BAD_IMG", PM_FATAL, stderr, "%s%d", image.c_str(), int(type));
}

void hma_load_image(const std::string &image) {
  if (dos_image_off()) return;
  std::string hma = image_dir_of(image) + "/hma.img";
  // The HMA image is optional: without the file nothing is loaded.
  if (access(hma.c_str(), F_OK) == 0) image_load(hma.c_str(), HMA_ADDR, {HMA_ADDR, HMA_END});
}

void each_addressed_image(const std::string &image, const char *who, const char *prefix,
                          void (*load)(const char *path, uint32_t addr)) {
  std::string dir = image_dir_of(image);
  DIR *d = opendir(dir.c_str());
  if (!d) {
    mon_log(MON_LOG_GENERAL, "%s: Couldn't open directory.\n", who);
    return;
  }
  size_t len = strlen(prefix);
  while (struct dirent *e = readdir(d)) {
    if (strncmp(e->d_name, prefix, len) != 0) continue;
    mon_log(MON_LOG_GENERAL, "%s: Found image %s\n", who, e->d_name);
    std::string path = dir + "/" + e->d_name;
    // The digits after the prefix are a paragraph number, so mem_D000 loads at 0xD0000. strtoul
    // stops at the first character that is not hexadecimal, and a name without digits yields 0,
    // which is treated as an error.
    uint32_t addr = uint32_t(strtoul(e->d_name + len, nullptr, 16)) * 16;
    if (addr == 0) printmsg("LOAD_FAIL", PM_FATAL, stderr, "%s%d", path.c_str(), errno);
    load(path.c_str(), addr);
  }
  closedir(d);
}

void mem_load_images(const std::string &image) {
  if (dos_image_off()) return;
  // The window is the whole of guest memory, so the file name alone decides where an image lands
  // and what it overwrites.
  each_addressed_image(image, "mem_load_images", "mem_",
                       [](const char *path, uint32_t addr) { image_load(path, addr, {0, guest_mem_size}); });
  mon_log(MON_LOG_GENERAL, "mem_load_images: done\n");
}
