// Virtual DMA: data moved between host descriptors or buffers and the guest
// regions that a region descriptor (edds) lists. Every descriptor (in guest
// memory, or in the transport request being served) is checked
// against the memory image before one of its regions is touched.
#pragma once

#include <cstdint>

#include "io/fsio_monitor.h"  // edds, vds_read, vds_write, vds_sovan_u2d, vds_sovan_d2u

// Most regions one descriptor may use.
constexpr uint16_t VDS_MAX_REGIONS = 256;
// Regions handed to one readv or writev.
constexpr int VDS_IOV_CHUNK = 15;
enum : int { VDS_READ = 0, VDS_WRITE = 1 };
// vds_copy_buffer directions.
enum : int { VDS_TO_BUFFER = 1, VDS_FROM_BUFFER = 0 };

// The regions of a checked descriptor: their host addresses and sizes.
struct vds_span {
  uint8_t *at;
  uint32_t size;
};
struct vds_list {
  const vds_span *spans;
  int count;
  uint32_t total;  // bytes of all regions
};
// Checks the descriptor (inside the image, no more used regions than
// available or VDS_MAX_REGIONS, every region inside the image); 0 and the
// list in *out (valid until the next call), or an errno value.
int vds_regions(const edds *ed, vds_list *out);

int vds_io(int op, int fd, const edds *ed, uint32_t count, uint32_t unit);
int vds_read_unit(int fd, const edds *ed, uint32_t count, uint32_t unit);
int vds_write_unit(int fd, const edds *ed, uint32_t count, uint32_t unit);
// Zeroes count bytes of the logical buffer from offset; 0, or -1 with errno.
int vds_zero(const edds *ed, uint32_t offset, uint32_t count);
// Copies count bytes (-1: all the regions hold) between buffer and the
// regions; the bytes copied, or -1 with errno.
int vds_copy_buffer(void *buffer, const edds *ed, int direction, int32_t count);
void vds_free(void *buffer);
void vds_dump(const edds *ed);
