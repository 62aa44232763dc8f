// The device editor's fields read back into a devInfo record and shown from
// one, and the records of new tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/token_fields.h"

namespace {

using Items = std::vector<std::string>;

// Frees the record when the scope ends, including when a failed ASSERT returns early. A refused
// store hands back a null record, which is skipped. Don't copy a guard, since each copy would free
// the same record.
struct RecordGuard {
  devInfo *info;
  ~RecordGuard() {
    if (info) VexalAdminFreeDevInfo(info);
  }
};

// Everything not set here stays zero or empty, so a test fills in just the fields it is about.
TokenFields fieldsOf(int devclass, int attachtype) {
  TokenFields f = {};
  f.devclass = devclass;
  f.attachtype = attachtype;
  f.failureaction = ADM_FAILURE_WARN;
  return f;
}

// Stores a custom direct token with some kinds remapped and some not, checks the record's lists,
// then turns the record back into fields. The main lists hold what the session sees and the phys
// lists what the host uses.
TEST(TokenFields, CustomDirectKeepsTheSessionsValuesAndTheHostsRemaps) {
  TokenFields f = fieldsOf(ADM_CLASS_CUSTOM, ADM_ATTACH_DIRECT);
  f.main[KIND_IRQ] = {"5", "7"};
  // One remap item for two main items: position 0 becomes 10, while position 1 has no item and
  // falls back to its main value 7.
  f.remap[KIND_IRQ] = {"10"};
  f.main[KIND_IOPORT] = {"  300 -   31f"};
  f.remap[KIND_IOPORT] = {"  340 -   35f"};
  f.main[KIND_DMA] = {"3"};
  f.main[KIND_UMB] = {"d0000 - d7fff"};
  f.useraccess = ADM_ACCESS_ROOT;
  StoredFields s = storeTokenFields(f);
  RecordGuard guard{s.info};
  ASSERT_EQ(s.check, FieldsCheck::ok);
  const devDirect &x = s.info->u.direct;
  ASSERT_EQ(x.irqcount, 2);
  EXPECT_EQ(x.irq[0], 5);
  ASSERT_EQ(x.physirqcount, 2);
  EXPECT_EQ(x.physirq[0], 10);
  EXPECT_EQ(x.physirq[1], 7) << "a position past the remap list keeps its main value";
  ASSERT_EQ(x.iocount, 1);
  EXPECT_EQ(x.ioports[0].start, 0x300u);
  ASSERT_EQ(x.physiocount, 1);
  EXPECT_TRUE(x.physioports[0].start == 0x340 && x.physioports[0].end == 0x35f);
  EXPECT_EQ(x.dmacount, 1);
  EXPECT_EQ(x.physdmacount, 0) << "no remap list, no physical list";
  EXPECT_EQ(x.umbcount, 1);
  EXPECT_EQ(s.info->useraccess, ADM_ACCESS_ROOT);

  TokenFields back = tokenFieldsOf(s.info, "Sound card");
  EXPECT_EQ(back.main[KIND_IRQ], (Items{"5", "7"}));
  // The second position was stored as physical 7, equal to its main value, so it is shown as a
  // blank item rather than as a remap to itself.
  EXPECT_EQ(back.remap[KIND_IRQ], (Items{"10", " "}));
  EXPECT_EQ(back.main[KIND_IOPORT], (Items{"  300 -   31f"}));
  EXPECT_EQ(back.remap[KIND_IOPORT], (Items{"  340 -   35f"}));
  EXPECT_EQ(back.main[KIND_UMB], (Items{"d0000 - d7fff"}));
  EXPECT_EQ(back.description, "Sound card");
}

// Each row expects either a failed check or a record. The code is nonzero just where the outcome
// is refused, since the other failures are found without a token library code.
TEST(TokenFields, ChecksBeforeARecordIsWritten) {
  struct Case {
    const char *what;
    TokenFields fields;
    FieldsCheck check;
    int code;
  };
  TokenFields dupIrq = fieldsOf(ADM_CLASS_CUSTOM, ADM_ATTACH_DIRECT);
  dupIrq.main[KIND_IRQ] = {"5", "7"};
  // Position 0 is remapped to 7 and position 1 keeps its own 7, so the physical list is 7, 7.
  dupIrq.remap[KIND_IRQ] = {"7"};
  TokenFields dupDma = fieldsOf(ADM_CLASS_CUSTOM, ADM_ATTACH_DIRECT);
  dupDma.main[KIND_DMA] = {"1", "3"};
  // The blank item leaves position 0 at its main value 1, and position 1 is remapped to 1 as well.
  dupDma.remap[KIND_DMA] = {" ", "1"};
  TokenFields overlapIo = fieldsOf(ADM_CLASS_CUSTOM, ADM_ATTACH_DIRECT);
  overlapIo.main[KIND_IOPORT] = {"  300 -   31f", "  340 -   34f"};
  // The first range moves to 340-35f, while the second has no remap item and stays at 340-34f,
  // inside the first. The main ranges themselves don't overlap.
  overlapIo.remap[KIND_IOPORT] = {"  340 -   35f"};
  TokenFields equalMem = fieldsOf(ADM_CLASS_CUSTOM, ADM_ATTACH_DIRECT);
  // A single address reads as a range whose start equals its end, which the memory kinds refuse.
  equalMem.main[KIND_MEMMAPPED] = {"c8000"};
  TokenFields noPpi = fieldsOf(ADM_CLASS_CUSTOM, ADM_ATTACH_VPIPPI);
  noPpi.vpidevice = "/dev/vpi0";
  // Unlike the custom token above, a COM token without its PPI device passes the field checks and
  // is refused by the library's validation, so this row expects a library code.
  TokenFields comNoPpi = fieldsOf(ADM_CLASS_COM1, ADM_ATTACH_VPIPPI);
  comNoPpi.vpidevice = DEFAULT_VPI_DEVICE;
  // Differs from the previous fields only in having a PPI device, which shows that the missing
  // device alone caused the refusal.
  TokenFields comPpi = comNoPpi;
  comPpi.ppidevice = "/dev/ttyS0";
  TokenFields noCommand = fieldsOf(ADM_CLASS_PRINTER, ADM_ATTACH_SPOOLER);
  TokenFields noDrive = fieldsOf(ADM_CLASS_DOSDRIVE, ADM_ATTACH_DRIVE);
  TokenFields badClass = fieldsOf(ADM_CLASS_MOUSE, ADM_ATTACH_DIRECT);
  const Case cases[] = {
      {"physical IRQ twice", dupIrq, FieldsCheck::duplicate, 0},
      {"physical DMA twice", dupDma, FieldsCheck::duplicate, 0},
      {"physical ports overlap", overlapIo, FieldsCheck::overlap, 0},
      {"memory range with equal bounds", equalMem, FieldsCheck::refused, ADM_PARSE_RANGE},
      {"custom vpippi without PPI", noPpi, FieldsCheck::missing_device, 0},
      {"COM vpippi without PPI", comNoPpi, FieldsCheck::refused, ADM_MISSING_PPI_DEV},
      {"COM vpippi with PPI", comPpi, FieldsCheck::ok, 0},
      {"spooler without command", noCommand, FieldsCheck::refused, ADM_MISSING_PRINTER_CMD},
      {"drive without path", noDrive, FieldsCheck::refused, ADM_MISSING_DRIVE_NAME},
      {"mouse class", badClass, FieldsCheck::unknown_class, 0},
  };
  // The capture spans the whole loop, so the comparison after it also proves that no other row
  // prints anything.
  testing::internal::CaptureStdout();
  for (const Case &c : cases) {
    StoredFields s = storeTokenFields(c.fields);
    RecordGuard guard{s.info};
    EXPECT_EQ(s.check, c.check) << c.what;
    EXPECT_EQ(s.admCode, c.code) << c.what;
    // A record comes back exactly when the check is ok; on failure the store has already freed it.
    EXPECT_EQ(s.info != nullptr, c.check == FieldsCheck::ok) << c.what;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "storeTokenField: Unknown class 5.\n");
}

// The drive part follows a relative path through the stored "H/" form and back. The COM part fills
// in lists that its frame doesn't have and expects them to be left out of the record.
TEST(TokenFields, DriveSpoolerAndComRecords) {
  TokenFields drive = fieldsOf(ADM_CLASS_DOSDRIVE, ADM_ATTACH_DRIVE);
  drive.drivetext = "vol/c.vol";
  drive.driverelative = true;
  drive.driveoptions = ADM_DRIVEOPT_READONLY | ADM_DRIVEOPT_EXCLUSIVE;
  StoredFields s = storeTokenFields(drive);
  RecordGuard g1{s.info};
  ASSERT_EQ(s.check, FieldsCheck::ok);
  EXPECT_STREQ(s.info->u.drive.drivename, "H/vol/c.vol");
  TokenFields back = tokenFieldsOf(s.info, nullptr);
  EXPECT_EQ(back.drivetext, "vol/c.vol");
  EXPECT_TRUE(back.driverelative);
  EXPECT_EQ(back.driveoptions, 3);

  TokenFields com = fieldsOf(ADM_CLASS_COM2, ADM_ATTACH_DIRECT);
  com.main[KIND_IRQ] = {"3"};
  com.main[KIND_IOPORT] = {"  2f8 -   2ff"};
  // The DMA and remap items are set on purpose: storing a COM token reads only its IRQ and port
  // lists, so these must not reach the record or cause a refusal.
  com.main[KIND_DMA] = {"1"};
  com.remap[KIND_IRQ] = {"4"};
  StoredFields c = storeTokenFields(com);
  RecordGuard g2{c.info};
  ASSERT_EQ(c.check, FieldsCheck::ok);
  EXPECT_EQ(c.info->u.direct.irqcount, 1);
  EXPECT_EQ(c.info->u.direct.iocount, 1);
  EXPECT_EQ(c.info->u.direct.dmacount, 0) << "a COM frame has no DMA list";
  EXPECT_EQ(c.info->u.direct.physirqcount, 0) << "nor remap lists";
}

// A new record may still lack something that validation would demand: the COM record has its
// virtual device but no PPI device yet, and the custom one has neither.
TEST(TokenFields, NewTokenRecords) {
  RecordGuard printer{newTokenRecord(ADM_CLASS_PRINTER, ADM_ATTACH_SPOOLER)};
  EXPECT_STREQ(printer.info->u.spooler.printercommand, "exec lpr");
  EXPECT_EQ(printer.info->failureaction, ADM_FAILURE_WARN);
  RecordGuard com{newTokenRecord(ADM_CLASS_COM1, ADM_ATTACH_VPIPPI)};
  EXPECT_STREQ(com.info->u.vpippi.vpidevice, "/var/daxholm/vxldev/vpi/vcom1");
  EXPECT_EQ(com.info->u.vpippi.ppidevice, nullptr);
  RecordGuard custom{newTokenRecord(ADM_CLASS_CUSTOM, ADM_ATTACH_VPIPPI)};
  EXPECT_EQ(custom.info->u.vpippi.vpidevice, nullptr) << "only COM tokens get the virtual COM device";
  RecordGuard drive{newTokenRecord(ADM_CLASS_DOSDRIVE, ADM_ATTACH_DRIVE)};
  EXPECT_EQ(drive.info->useraccess, ADM_ACCESS_ANY);
  EXPECT_EQ(drive.info->devclass, ADM_CLASS_DOSDRIVE);
}

}  // namespace
