// Direct attachments: host ports, interrupt lines, memory and DMA channels
// given to the guest through the interrupt-controller node.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "attach.h"
#include "core/mon_state.h"
#include "dev_nodes.h"
#include "memory/umb.h"
#include "printmsg.h"
#include "vdev_init.h"

namespace {
// The resource block of one DINIT.
struct direct_block {
  // The field order is the layout handed over by address, so it must not change. In ranges and
  // lines -1 means absent, and both offsets are real start minus virtual start.
  int32_t vport_lo, vport_hi, port_offset;
  int32_t virq, rirq;
  int32_t vmem_lo, vmem_hi, mem_offset;
  int32_t vdma, rdma;
  int32_t zero;
};
static_assert(sizeof(direct_block) == 44, "resource block is eleven words");

constexpr int kRanges = 48, kLines = 15;

int32_t irq_sent(int irq) { return irq == 2 ? 9 : irq; }

// A virtual range 300-31f on real 310-32f gives the offset 0x10. The offset is 0 when either side
// is absent, so that the -1 markers never enter the subtraction.
void set_range(const long (&v)[2], const long (&r)[2], int32_t *lo, int32_t *hi, int32_t *offset) {
  *lo = int32_t(v[0]);
  *hi = int32_t(v[1]);
  *offset = v[0] >= 0 && r[0] >= 0 ? int32_t(r[0] - v[0]) : 0;
}

std::string range_text(int32_t lo, int32_t hi) {
  char buf[32];
  if (lo == hi) snprintf(buf, sizeof buf, "%x", unsigned(lo));
  else snprintf(buf, sizeof buf, "%x-%x", unsigned(lo), unsigned(hi));
  return buf;
}

// Names the resource that a refused DINIT found taken.
void report_attach_error(FailAction action, const direct_block &b) {
  // The switch below reads errno, so the caller must hand it over as the refused DINIT left it.
  if (action == FAIL_GO_ON) return;
  const char *w = action == FAIL_WARN ? "_W" : "";
  std::string id, what;
  switch (errno) {
    case EBUSY: id = "PORT_NA"; what = range_text(b.vport_lo, b.vport_hi); break;
    case ETXTBSY: id = "VECT_NA"; what = std::to_string(b.virq); break;
    case EMLINK: id = "MEM_NA"; what = range_text(b.vmem_lo, b.vmem_hi); break;
    case ECHRNG: id = "DMA_NA"; what = std::to_string(b.vdma); break;
    default:
      fprintf(stderr, "errno=%d\n", errno);
      printmsg("SERIOUS", 0, stderr, "%s%s", "direct_attch() DINIT", "unexpected errno");
      return;
  }
  printmsg((id + w).c_str(), 0, stderr, "%s", what.c_str());
}
}  // namespace

int direct_attch(int slot, const DevRecord &rec, FailAction action) {
  std::string pair = rec.name == rec.value ? rec.name : rec.name + "=" + rec.value;
  DirectSpec virt, real;
  int fd = -1;
  // A side that does not parse leaves fd at -1, so bad specifications and an unopenable node share
  // the failure path below.
  if (parse_direct_side(rec.name, virt) == 0 && parse_direct_side(rec.value, real) == 0) {
    do fd = open(VGIC_NODE, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    if (action != FAIL_GO_ON)
      printmsg(action == FAIL_WARN ? "DA_FAIL_W" : "DA_FAIL", 0, stderr, "%s%s", pair.c_str(), VGIC_NODE);
    return 1;
  }
  // Every field is filled before the first send, and later rounds overwrite what must differ.
  direct_block block;
  dinit_req req = {};
  req.slot = uint32_t(slot);
  req.word1 = has_flag(rec.flags, "d") ? 0 : 1;
  // The address travels in a 32-bit word, so the block must lie within the low 4 GB.
  req.word2 = uint32_t(uintptr_t(&block));
  auto send = [&] {
    block.zero = 0;
    if (send_dinit(fd, req) == 0) return true;
    // close may change errno, which the report depends on, so it is saved and restored around the
    // call. Closing also ends the attachments of blocks already sent on this descriptor.
    int err = errno;
    close(fd);
    errno = err;
    report_attach_error(action, block);
    return false;
  };
  set_range(virt.ports[0], real.ports[0], &block.vport_lo, &block.vport_hi, &block.port_offset);
  set_range(virt.mem[0], real.mem[0], &block.vmem_lo, &block.vmem_hi, &block.mem_offset);
  block.virq = irq_sent(virt.irq[0]);
  block.rirq = irq_sent(real.irq[0]);
  block.vdma = virt.dma[0];
  block.rdma = real.dma[0];
  // Upper memory is claimed before the request is sent, and just for the first memory range.
  if (block.vmem_lo >= 0 && !has_flag(rec.flags, "no_umb")) umb_alloc(uint32_t(block.vmem_lo), uint32_t(block.vmem_hi));
  if (!send()) return 1;
  // Ports and memory ranges travel in pairs by index, until an index has neither. The interrupt
  // and DMA fields become -1 so that the first block's lines are not sent again.
  for (int i = 1; i < kRanges && (virt.ports[i][0] >= 0 || virt.mem[i][0] >= 0); ++i) {
    set_range(virt.ports[i], real.ports[i], &block.vport_lo, &block.vport_hi, &block.port_offset);
    set_range(virt.mem[i], real.mem[i], &block.vmem_lo, &block.vmem_hi, &block.mem_offset);
    block.virq = block.rirq = block.vdma = block.rdma = -1;
    if (!send()) return 1;
  }
  // Further interrupts and DMA channels pair up the same way, with the range fields marked absent.
  for (int i = 1; i < kLines && (virt.irq[i] >= 0 || virt.dma[i] >= 0); ++i) {
    block.vport_lo = block.vport_hi = block.vmem_lo = block.vmem_hi = -1;
    block.port_offset = block.mem_offset = 0;
    block.virq = virt.irq[i] >= 0 ? irq_sent(virt.irq[i]) : -1;
    block.rirq = real.irq[i] >= 0 ? irq_sent(real.irq[i]) : -1;
    block.vdma = virt.dma[i];
    block.rdma = real.dma[i];
    if (!send()) return 1;
  }
  return 0;  // the attachment lives while the descriptor is open
}
