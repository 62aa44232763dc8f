// Both emulator images through the monitor's loader as it landed: accepted,
// mapped at 0xBF000000 with the zero pages up to 0xBF080000, the parameter
// block filled where the image's start-up reads it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "memory/em_image.h"
#include "mon_fixture.h"

namespace {

// Each parameter is the path of one image. The single test reads and checks the header through
// em_read_image, passes its load address and sizes on to em_map, then inspects memory at the fixed
// addresses through raw pointers. The order matters: nothing may be read there before the mapping
// has succeeded, and the range is released at the end for the next parameter.
class ImagesLoad : public MonTest, public testing::WithParamInterface<const char*> {};

TEST_P(ImagesLoad, TheLoaderTakesTheImage) {
  const char* path = GetParam();
  EmImage im{};
  uint32_t vaddr = 0;
  ASSERT_EQ(em_read_image(path, getuid(), &im, &vaddr), EM_OK) << path;
  EXPECT_EQ(vaddr, EM_LOAD_ADDR);
  EXPECT_EQ(im.hdr.entry, EM_FIRST_ENTRY_V86);
  EXPECT_EQ(im.hdr.stack, EM_STACK_TOP);
  EXPECT_EQ(im.hdr.totsize, EM_IMAGE_END - EM_LOAD_ADDR);
  EXPECT_EQ(im.hdr.mapsize % 4096, 0u) << "the file part ends on a page";
  // An assertion rather than an expectation, because the reads below would fault on an unmapped
  // range.
  ASSERT_EQ(em_map(path, im.hdr.load, im.hdr.mapsize, im.hdr.totsize, false), 0);
  const uint8_t* image = reinterpret_cast<const uint8_t*>(uintptr_t(EM_LOAD_ADDR));
  // The header is itself the start of the file, so its bytes must reappear at the load address.
  EXPECT_EQ(std::memcmp(image, &im, sizeof im), 0);
  uint32_t brk_limit;
  std::memcpy(&brk_limit, image + (EM_BRK_LIMIT_ADDR - EM_LOAD_ADDR), 4);
  EXPECT_EQ(brk_limit, EM_IMAGE_END) << "EndEmBrkP";
  EXPECT_EQ(image[EM_FIRST_ENTRY_V86 - EM_LOAD_ADDR], 0xEB) << "the first entry's jump";
  EXPECT_EQ(image[EM_IMAGE_END - EM_LOAD_ADDR - 1], 0) << "the heap's last byte, a zero page";
  em_fill_params(reinterpret_cast<em_params*>(uintptr_t(EM_PARAMS_ADDR)), 7, "/swap/file");
  const em_params* p = reinterpret_cast<const em_params*>(uintptr_t(EM_PARAMS_ADDR));
  EXPECT_EQ(p->size, EM_PARAMS_SIZE);
  EXPECT_EQ(p->vxlsysfd, 7u);
  EXPECT_STREQ(p->swap_path, "/swap/file");
  munmap(const_cast<uint8_t*>(image), EM_IMAGE_END - EM_LOAD_ADDR);
}

INSTANTIATE_TEST_SUITE_P(ReleaseAndTrace, ImagesLoad, testing::Values(EM_RELEASE_IMAGE, EM_TRACE_IMAGE));

}  // namespace
