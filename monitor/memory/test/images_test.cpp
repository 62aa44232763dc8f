// Loading the DOS image, the ROMs, the HMA and memory images, and the emulator.
#include <elf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <list>
#include <vector>

#include "config/drive_paths.h"
#include "config/options.h"
#include "core/mon_state.h"
#include "guest_fix.h"
#include "memory/dos_image.h"
#include "memory/em_image.h"
#include "memory/fixed_map.h"
#include "memory/memimg.h"
#include "memory/umb.h"
#include "mon_fixture.h"
#include "vexalconfig.h"

namespace {
// Gives the image tests a home directory with a system ROM in it. The tests take 0xEE as the mark
// of guest memory that nothing has written.
class ImagesTest : public GuestMemTest {
 protected:
  void SetUp() override {
    GuestMemTest::SetUp();
    // Lets a relative option value such as "imgs" resolve below home.
    mon.start_cwd = home;
    // 64 KB, so a ROM that ends at 1 MB starts at 0xF0000.
    rom = std::string(0x10000, 'R');
    write_file(mon.staticvexal + "/bios.rom", rom);
  }
  void option_l(char sign, const std::string &value) {
    values.push_back(value);
    // set_opt gets a pointer into the stored string. A list never moves its elements, while a
    // growing vector would move short strings along with their characters and leave earlier
    // pointers dangling.
    set_opt(find_opt('l', opt_table), sign, &values.back()[0], 0, opt_table, true);
  }
  // A DOS image directory for a screen kind, as "dir/<kind>/<kind>.img".
  std::string image_tree(const std::string &dir, const char *kind, const std::string &image) {
    // The kind names both the directory and the file; the directory is returned so that a test can
    // put a vga.rom beside the image.
    std::string sub = dir + "/" + kind;
    write_file(sub + "/" + kind + ".img", image);
    return sub;
  }
  bool guest_is(uint32_t addr, const std::string &bytes) const {
    return memcmp(guest_mem + addr, bytes.data(), bytes.size()) == 0;
  }
  std::list<std::string> values;  // option values stay where they are
  std::string rom;
};

TEST_F(ImagesTest, OptionLNamingADirectoryForVga) {
  // The directory may be given with or without a trailing slash, and the resulting path must be
  // the same.
  for (const char *suffix : {"", "/"}) {
    fresh();
    sess.screen = 'v';
    std::string sub = image_tree(home + "/imgs", "vga", "DOSIMAGE");
    std::string vga(0x8000, 'V');
    // Byte 2 of a PC option ROM counts 512-byte units: 0x40 of them are 0x8000, the size of this
    // file.
    vga[2] = 0x40;
    write_file(sub + "/vga.rom", vga);
    option_l('+', "imgs" + std::string(suffix));
    std::string path;
    setup_image(&path);
    EXPECT_EQ(path, home + "/imgs/vga/vga.img") << "suffix '" << suffix << "'";
    EXPECT_TRUE(guest_is(0, "DOSIMAGE"));
    EXPECT_TRUE(guest_is(VGA_ROM_ADDR, vga));
    EXPECT_TRUE(guest_is(0xF0000, rom)) << "the ROM ends at 1 MB";
    // Bounds are inclusive segment numbers. The ROM's 0x8000 bytes are 0x800 paragraphs, which
    // moves the start from 0xC000, as in the mono test below, to 0xC800. The second range is the
    // upper 32 KB of the system ROM's 64 KB, so 0xF000 to 0xF7FF is what stays withheld there.
    ASSERT_EQ(umb_free[0].first, 0xC800u);
    EXPECT_EQ(umb_free[0].last, 0xEFFFu);
    EXPECT_EQ(umb_free[1].first, 0xF800u);
    EXPECT_EQ(umb_free[1].last, 0xFFFFu);
    EXPECT_EQ(umb_free[2].first, 0u);
  }
}

TEST_F(ImagesTest, DefaultImageAndNoVgaRomForMono) {
  // Kind 't' takes its image from the mono directory. No VGA ROM is loaded for it, so the byte at
  // VGA_ROM_ADDR stays untouched and the free range begins at 0xC000.
  sess.screen = 't';
  image_tree(dos_image_dir(), "mono", "MONO");
  std::string path;
  setup_image(&path);
  EXPECT_EQ(path, dos_image_dir() + "/mono/mono.img");
  EXPECT_TRUE(guest_is(0, "MONO"));
  EXPECT_EQ(guest_mem[VGA_ROM_ADDR], 0xEE);
  EXPECT_EQ(umb_free[0].first, 0xC000u);
  EXPECT_EQ(umb_free[0].last, 0xEFFFu);
}

TEST_F(ImagesTest, SwitchedOffImageBootsFromDisk) {
  sess.screen = 'c';
  // The minus sign switches the image off. The path then comes back empty, a single 0 is written
  // at address 0 with the next byte left alone, and the system ROM is loaded all the same.
  option_l('-', "");
  std::string path;
  setup_image(&path);
  EXPECT_EQ(path, "");
  EXPECT_EQ(guest_mem[0], 0);
  EXPECT_EQ(guest_mem[1], 0xEE);
  EXPECT_TRUE(guest_is(0xF0000, rom));
}

TEST_F(ImagesTest, FatalChoices) {
  struct {
    const char *what;
    char screen;
    const char *l_value;
    bool remove_rom;
    const char *pattern;
  } cases[] = {
      {"unknown screen kind", 'q', nullptr, false, "Internal error in setupvm"},
      {"unreadable image path", 'm', "no/such", false, "Cannot read .*no/such"},
      {"missing system ROM", 'm', nullptr, true, "Cannot read .*bios.rom"},
  };
  // The mono image is put in place for all the cases, so that each one fails for the reason it
  // names. EXPECT_EXIT runs setup_image in a child process and matches the pattern against its
  // stderr, which lets the loop go on after a fatal exit.
  for (const auto &c : cases) {
    fresh();
    sess.screen = c.screen;
    image_tree(dos_image_dir(), "mono", "MONO");
    if (c.l_value) option_l('+', c.l_value);
    if (c.remove_rom) unlink((mon.staticvexal + "/bios.rom").c_str());
    std::string path;
    EXPECT_EXIT(setup_image(&path), ::testing::ExitedWithCode(10), c.pattern) << c.what;
  }
}

TEST_F(ImagesTest, OversizeImagesAreRefusedAtTheirWindow) {
  // The sizes are one byte over the limit: 0xA0001 against 640 KB of conventional memory and
  // 0x20001 against 128 KB. The empty ROM tests the other end.
  struct {
    const char *what;
    const char *file;  // below the image directory, or "bios.rom"
    size_t size;
    char screen;
  } cases[] = {
      {"DOS image beyond conventional memory", "vga/vga.img", 0xA0001, 'v'},
      {"VGA ROM beyond its window", "vga/vga.rom", 0x20001, 'v'},
      {"system ROM larger than 128 KB", "bios.rom", 0x20001, 'v'},
      {"empty system ROM", "bios.rom", 0, 'v'},
  };
  for (const auto &c : cases) {
    fresh();
    sess.screen = c.screen;
    image_tree(home + "/big", "vga", "VGA");
    std::string vga(0x800, 'V');
    vga[2] = 1;
    write_file(home + "/big/vga/vga.rom", vga);
    std::string file =
        strcmp(c.file, "bios.rom") == 0 ? mon.staticvexal + "/bios.rom" : home + "/big/" + c.file;
    // Written last, over one of the good files made above, so that exactly one file is at fault in
    // each case.
    write_file(file, std::string(c.size, 'x'));
    option_l('+', home + "/big");
    std::string path;
    EXPECT_EXIT(setup_image(&path), ::testing::ExitedWithCode(10), "Cannot load the image") << c.what;
  }
}

TEST_F(ImagesTest, ImagesFillingTheirWindowExactlyLoad) {
  EXPECT_EQ(image_load((home + "/none").c_str(), 0, {0, CONVENTIONAL_END}), 0) << "a missing file only logs";
  // 0xA0000 bytes from address 0 end at 0x9FFFF; the byte after them must keep its 0xEE.
  write_file(home + "/conv", std::string(0xA0000, 'c'));
  image_load((home + "/conv").c_str(), 0, {0, CONVENTIONAL_END});
  EXPECT_EQ(guest_mem[0x9FFFF], 'c');
  EXPECT_EQ(guest_mem[0xA0000], 0xEE);
  // Two bytes loaded at the last byte of guest memory overrun it by one. The window passed is
  // practically unlimited, so it is the memory size that has to stop the load.
  write_file(home + "/edge", "ab");
  EXPECT_EXIT(image_load((home + "/edge").c_str(), guest_mem_size - 1, {0, 0xFFFFFFFF}),
              ::testing::ExitedWithCode(10), "Cannot load the image .*edge") << "DOS memory bounds every window";
}

TEST_F(ImagesTest, HmaAndMemoryImages) {
  std::string dir = home + "/extra";
  write_file(dir + "/hma.img", "HMA!");
  write_file(dir + "/mem_2000", "MEM2");
  write_file(dir + "/other", "no");
  // This file is never created: the loaders use its path to find the directory they search.
  std::string image = dir + "/mono.img";
  hma_load_image(image);
  mem_load_images(image);
  EXPECT_TRUE(guest_is(HMA_ADDR, "HMA!"));
  // The suffix of a mem_ file is a hexadecimal segment: 2000 means address 0x2000 * 16 = 0x20000.
  EXPECT_TRUE(guest_is(0x20000, "MEM2"));

  // The high memory area holds 0xFFF0 bytes, from 0x100000 to 0x10FFEF, so this file is one byte
  // too long.
  write_file(home + "/hmabig/hma.img", std::string(0xFFF1, 'h'));
  EXPECT_EXIT(hma_load_image(home + "/hmabig/x.img"), ::testing::ExitedWithCode(10), "Cannot load the image");
  write_file(home + "/memzero/mem_0", "z");
  EXPECT_EXIT(mem_load_images(home + "/memzero/x.img"), ::testing::ExitedWithCode(10), "Cannot load .*mem_0");
  // Segment 0x11ff0 is address 0x11FF00, and 0x200 bytes from there end at 0x120100.
  write_file(home + "/memhigh/mem_11ff0", std::string(0x200, 'm'));
  EXPECT_EXIT(mem_load_images(home + "/memhigh/x.img"), ::testing::ExitedWithCode(10), "Cannot load .*mem_11ff0");
}

TEST_F(ImagesTest, PhysVgaRomIsNotCopied) {
  uint32_t rom_addr = 0;
  // With "phys" the VGA ROM area keeps its old contents, while the system ROM is still loaded and
  // its address reported.
  load_images("", mon.staticvexal + "/bios.rom", &rom_addr, "phys");
  EXPECT_EQ(rom_addr, 0xF0000u);
  EXPECT_EQ(guest_mem[VGA_ROM_ADDR], 0xEE);
}

TEST_F(ImagesTest, StartRecordAndItsText) {
  // Far pointer 0x1234:0x0010 -> 0x12350.
  const uint8_t ptr[4] = {0x10, 0x00, 0x34, 0x12};
  memcpy(guest_mem + START_RECORD_PTR, ptr, 4);
  // Five little-endian words in the order sp, ss, ip, cs, type; the last two bytes, 0x76 0x80,
  // read as 0x8076.
  const uint8_t rec[10] = {0x00, 0x01, 0x30, 0x00, 0x00, 0x7C, 0x00, 0x00, 0x76, 0x80};
  memcpy(guest_mem + 0x12350, rec, 10);
  setenv("VEXAL_SPCL_MSG", std::string(100, 'S').c_str(), 1);
  StartRecord r{};
  get_start_record("img", &r);
  unsetenv("VEXAL_SPCL_MSG");
  EXPECT_EQ(r.sp, 0x100);
  EXPECT_EQ(r.ss, 0x30);
  EXPECT_EQ(r.ip, 0x7C00);
  EXPECT_EQ(r.cs, 0);
  EXPECT_EQ(r.type, 0x8076);
  // The text follows the 10-byte record: 0x12350 + 10 = 0x1235A. Of the 100 characters set above
  // 83 arrive, followed by a terminating zero, without which this string would run on.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(guest_mem + 0x1235A)), std::string(83, 'S'));
}

TEST_F(ImagesTest, ImageTypeMustSuitTheScreen) {
  // The low byte of each type is the ASCII letter of a screen kind: 0x6D is 'm', 0x63 is 'c' and
  // 0x76 is 'v'. Kind 'h' also accepts the 'm' type, and 't' the 'c' type.
  struct {
    char screen;
    uint16_t type;
    bool ok;
  } cases[] = {{'m', 0x806D, true}, {'h', 0x806D, true}, {'c', 0x8063, true}, {'v', 0x8076, true},
               {'t', 0x8063, true}, {'m', 0x8076, false}, {'c', 0x806D, false}, {'v', 0x8063, false}};
  for (const auto &c : cases) {
    sess.screen = c.screen;
    // Accepted types are checked in this process, where a wrong refusal would end the whole test
    // program; refusals need a child.
    if (c.ok)
      check_image_type("img", c.type);
    else
      EXPECT_EXIT(check_image_type("img", c.type), ::testing::ExitedWithCode(10), "does not suit the display")
          << c.screen;
  }
}

// A small emulator image: ELF header, one program header, the segment at 4096.
struct EmFixture {
  Elf32_Ehdr eh{};
  Elf32_Phdr ph{};
  EmImage im{};
  // Kept apart from the 0x2000 bytes that write() builds, so that a case can cut the file short
  // without touching the headers.
  size_t file_size = 0x2000;
  // Builds an image that passes the checks, so a test has to change just one field. The program
  // header and the image's own header must agree: the same load address, 0x1000 bytes from the
  // file and 0x8000 in memory, with entry and stack inside them.
  EmFixture() {
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_386;
    eh.e_phoff = sizeof eh;
    eh.e_phentsize = sizeof ph;
    eh.e_phnum = 1;
    ph.p_type = PT_LOAD;
    ph.p_offset = EM_FILE_OFFSET;
    ph.p_vaddr = EM_LOAD_ADDR;
    ph.p_filesz = 0x1000;
    ph.p_memsz = 0x8000;
    im.hdr = {24, 1, EM_LOAD_ADDR, 0x1000, 0x8000, EM_LOAD_ADDR + 0x200, EM_LOAD_ADDR + 0x1C0};
    im.params.size = 272;
  }
  void write(const std::string &path) const {
    // Always built at full size and cut afterwards, so the copies below stay inside the buffer
    // even for a case with a short file.
    std::string f(0x2000, '\0');
    memcpy(&f[0], &eh, sizeof eh);
    memcpy(&f[eh.e_phoff], &ph, sizeof ph);
    memcpy(&f[ph.p_offset], &im, sizeof im);
    // 0x1300 is 0x300 into the segment at 4096, so the mapped image shows this byte at load
    // address + 0x300.
    f[0x1300] = 'E';  // a byte of code
    f.resize(file_size);
    // A new file each time, so no mode or link from an earlier write carries over.
    unlink(path.c_str());
    write_file(path, f);
    // Sets the mode whatever the umask is, since a group-writable file is refused.
    chmod(path.c_str(), 0644);
  }
};

TEST_F(ImagesTest, EmulatorHeaderChecks) {
  std::string path = home + "/em.rom";
  // Each change spoils one thing in a good image. A file of 0x1800 bytes leaves 0x800 after offset
  // 4096, where 0x1000 are needed. An entry at 0xFF8 has 8 bytes of the mapped part left and must
  // still be refused, and 0xFFFFFFF8 would pass a 32-bit end check that wraps. 20 bytes do not
  // hold the 52-byte ELF header, hence unreadable instead of refused.
  struct {
    const char *what;
    void (*change)(EmFixture &);
    EmResult want;
  } cases[] = {
      {"good image", [](EmFixture &) {}, EM_OK},
      {"header size 23", [](EmFixture &f) { f.im.hdr.size = 23; }, EM_REFUSED},
      {"parameter block 271", [](EmFixture &f) { f.im.params.size = 271; }, EM_REFUSED},
      {"load address elsewhere", [](EmFixture &f) { f.im.hdr.load = 0xBE000000; }, EM_REFUSED},
      {"segment address elsewhere", [](EmFixture &f) { f.ph.p_vaddr = 0xBF001000; }, EM_REFUSED},
      {"segment not at 4096", [](EmFixture &f) { f.ph.p_offset = 0x800; }, EM_REFUSED},
      {"not loadable", [](EmFixture &f) { f.ph.p_type = PT_NOTE; }, EM_REFUSED},
      {"map size beyond the file", [](EmFixture &f) { f.file_size = 0x1800; }, EM_REFUSED},
      {"map size beyond the segment", [](EmFixture &f) { f.ph.p_filesz = 0x800; }, EM_REFUSED},
      {"total size below map size", [](EmFixture &f) { f.im.hdr.totsize = 0x800; }, EM_REFUSED},
      {"total size past 0xC0000000", [](EmFixture &f) { f.im.hdr.totsize = 0x1000001; }, EM_REFUSED},
      {"entry outside the file part", [](EmFixture &f) { f.im.hdr.entry = EM_LOAD_ADDR + 0xFF8; }, EM_REFUSED},
      {"entry wrapping past 4 GB", [](EmFixture &f) { f.im.hdr.entry = 0xFFFFFFF8; }, EM_REFUSED},
      {"entry inside the header", [](EmFixture &f) { f.im.hdr.entry = EM_LOAD_ADDR + 8; }, EM_REFUSED},
      {"stack past the image", [](EmFixture &f) { f.im.hdr.stack = EM_LOAD_ADDR + 0x8004; }, EM_REFUSED},
      {"not i386", [](EmFixture &f) { f.eh.e_machine = EM_X86_64; }, EM_REFUSED},
      {"64-bit class", [](EmFixture &f) { f.eh.e_ident[EI_CLASS] = ELFCLASS64; }, EM_REFUSED},
      {"old style image", [](EmFixture &f) { memset(f.eh.e_ident, 0, 4); }, EM_REFUSED},
      {"short file", [](EmFixture &f) { f.file_size = 20; }, EM_UNREADABLE},
  };
  for (const auto &c : cases) {
    EmFixture f;
    c.change(f);
    f.write(path);
    EmImage got{};
    uint32_t vaddr = 0;
    EXPECT_EQ(em_read_image(path.c_str(), getuid(), &got, &vaddr), c.want) << c.what;
    if (c.want == EM_OK) {
      EXPECT_EQ(vaddr, EM_LOAD_ADDR);
      EXPECT_EQ(got.hdr.entry, EM_LOAD_ADDR + 0x200);
    }
  }
}

TEST_F(ImagesTest, EmulatorFileMustBeTrusted) {
  std::string path = home + "/em.rom";
  EmFixture f;
  f.write(path);
  EmImage got{};
  uint32_t vaddr = 0;
  // The file belongs to the current user, so asking for the next uid makes the owner wrong without
  // needing root.
  EXPECT_EQ(em_read_image(path.c_str(), getuid() + 1, &got, &vaddr), EM_REFUSED) << "another owner";
  chmod(path.c_str(), 0664);
  EXPECT_EQ(em_read_image(path.c_str(), getuid(), &got, &vaddr), EM_REFUSED) << "group-writable";
  // Back to an accepted mode, so that the symlink is the one thing wrong in the next call.
  chmod(path.c_str(), 0644);
  std::string link = home + "/em.link";
  symlink(path.c_str(), link.c_str());
  EXPECT_EQ(em_read_image(link.c_str(), getuid(), &got, &vaddr), EM_UNREADABLE) << "a symlink is not opened";
  EXPECT_EQ(em_read_image((home + "/none").c_str(), getuid(), &got, &vaddr), EM_UNREADABLE);
  EXPECT_EQ(em_read_image("", getuid(), &got, &vaddr), EM_UNREADABLE);
  EXPECT_EQ(em_load_image("", ""), -1);
}

TEST_F(ImagesTest, EmulatorMappedWithZeroPages) {
  std::string path = home + "/em.rom";
  EmFixture f;
  f.write(path);
  // Takes 0x1000 bytes from the file and 0x8000 in all; the last byte, at 0x7FFF, lies past the
  // file part and must read as zero.
  ASSERT_EQ(em_map(path.c_str(), EM_LOAD_ADDR, 0x1000, 0x8000, false), 0);
  const uint8_t *at = reinterpret_cast<const uint8_t *>(uintptr_t(EM_LOAD_ADDR));
  EXPECT_EQ(memcmp(at, &f.im, sizeof f.im), 0);
  EXPECT_EQ(at[0x300], 'E');
  EXPECT_EQ(at[0x7FFF], 0);
  EXPECT_EQ(em_map(path.c_str(), EM_LOAD_ADDR, 0x1000, 0x8000, false), -3) << "never over a mapping";
  // Frees the range, so that the next call fails for the missing file and later tests find the
  // address unoccupied.
  munmap(const_cast<uint8_t *>(at), 0x8000);
  EXPECT_EQ(em_map((home + "/none").c_str(), EM_LOAD_ADDR, 0x1000, 0x8000, false), -2);
}

TEST_F(ImagesTest, EmulatorLoadRefusesBadHeaderBeforeMapping) {
  std::string path = home + "/em.rom";
  EmFixture f;
  // One less than the 272 bytes a good image declares.
  f.im.params.size = 271;
  f.write(path);
  EXPECT_EXIT(em_load_image(path.c_str(), ""), ::testing::ExitedWithCode(10), "does not belong to this version");
  EXPECT_TRUE(range_unmapped(EM_LOAD_ADDR, 0x8000));
}

TEST_F(ImagesTest, ParameterBlock) {
  config->windowspaging = 0;
  // Read as hexadecimal: "1f" must arrive as 0x1f.
  setenv("VXLWIN_LOG", "1f", 1);
  unsetenv("EM_LOG");
  em_params p{};
  // Set before the call because em_fill_params has to leave it as it is.
  p.size = 272;
  em_fill_params(&p, 9, "/tmp/swap.1");
  unsetenv("VXLWIN_LOG");
  EXPECT_EQ(p.size, 272);
  EXPECT_EQ(p.vxlsysfd, 9u);
  EXPECT_EQ(p.flags, EM_FLAG_NO_WINPAGING);
  EXPECT_EQ(p.vxlwindbg, 0x1fu);
  EXPECT_STREQ(p.swap_path, "/tmp/swap.1");
  EXPECT_EQ(em_default_log(test_home().c_str()), test_home() + "/.vexal/em.log");
  EXPECT_EQ(em_default_log(std::string(250, 'h').c_str()), "/tmp/em.log");
  // 110 characters plus the 14 of "/.vexal/em.log" make 124, one more than fits.
  EXPECT_EQ(em_default_log(std::string(110, 'h').c_str()), "/tmp/em.log") << "the path field holds 123 characters";
  config->windowspaging = 1;
  em_params q{};
  // A null swap path must give an empty string, and with paging on the flag stays clear.
  em_fill_params(&q, 9, nullptr);
  EXPECT_EQ(q.flags, 0);
  EXPECT_EQ(q.vxlwindbg, 0u);
  EXPECT_STREQ(q.swap_path, "");
}
}  // namespace
