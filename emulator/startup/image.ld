/* The emulator image: one loadable segment at 0xBF000000 (file offset 0x1000,
   read/write/execute) that begins with the header, the parameter block and
   the heap limit word, then the ring-1 stack with the entry frame below its
   top, the entry code from 0xBF002044, read-only data, initialised data up to
   a page boundary (the end of the file part), zero data, and the heap up to
   0xBF080000. The link fails when a fixed place moves. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(emFirstEntryV86)

PHDRS
{
  image PT_LOAD FLAGS(7);
}

SECTIONS
{
  . = 0xBF000000;
  .emheader : {
    emImageHeader = .;
    SHORT(24)                     /* header size */
    SHORT(1)                      /* header version */
    LONG(0xBF000000)              /* load address */
    LONG(emMapSize)               /* bytes of the segment in the file */
    LONG(emTotalSize)             /* bytes mapped at the load address */
    LONG(emFirstEntryV86)         /* entry; + 16 the protected-mode entry */
    LONG(emStackTop)              /* ring-1 stack top */
    emImageParams = .;
    SHORT(272)                    /* the parameter block: its size, the rest zero */
    . = 24 + 272;
    EndEmBrkP = .;
    LONG(0xBF080000)              /* the heap's upper limit */
    . = 0x2044;                   /* the stack: zeros of the first pages */
  } :image =0

  .entries 0xBF002044 : {
    KEEP(*(.text.em_entries))
  } :image =0

  .text : {
    *(.text .text.*)
  } :image =0x90

  .rodata : {
    *(.rodata .rodata.*)
  } :image

  .data : {
    emDataStart = .;
    *(.data .data.* .data.rel.ro .data.rel.ro.*)
    . = ALIGN(4096);
    emFileEnd = .;
  } :image =0

  .bss : {
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    emHeapFloor = .;
  } :image

  emEntryFrame = 0xBF001FDC;
  emStackTop = 0xBF002040;
  emMapSize = emFileEnd - 0xBF000000;
  emTotalSize = 0xBF080000 - 0xBF000000;

  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) *(.dtors*)
    *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.rel.*) *(.got*) *(.plt*)
  }
}

ASSERT(emImageParams == 0xBF000018, "the parameter block moved from 0xBF000018")
ASSERT(EndEmBrkP == 0xBF000128, "EndEmBrkP moved from 0xBF000128")
ASSERT(emFirstEntryV86 == 0xBF002044, "the first virtual-8086 entry moved from 0xBF002044")
ASSERT(emFirstEntryPM == 0xBF002054, "the first protected-mode entry moved from 0xBF002054")
ASSERT(emFaultEntryV86 == 0xBF00206C, "the virtual-8086 fault entry moved from 0xBF00206C")
ASSERT(emFaultEntryPM == 0xBF002084, "the protected-mode fault entry moved from 0xBF002084")
ASSERT(emGateEntry == 0xBF0021A0, "the call-gate entry moved from 0xBF0021A0")
ASSERT((emGateEntry & 0x00FF0000) == 0, "the gate's raw-word request needs offset bits 16-23 zero")
ASSERT(emHeapFloor < 0xBF080000, "the image passes 0xBF080000")
ASSERT(emMapSize % 4096 == 0, "the file part does not end on a page boundary")
ASSERT(SIZEOF(.init_array) == 0, "static constructors: the image has nobody to run them")
