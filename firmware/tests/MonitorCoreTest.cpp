// The flash monitor core over the simulated NOR flash: every command, the
// protocol steps, bounds, faults, and LZF and CRC against liblzf and zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <lzf.h>
}

#include "MonitorResult.h"
#include "zvmon.h"
#include "zvmon_nor.h"

namespace {

constexpr uint32_t kBase = 0x10000;
constexpr uint32_t kSize = 0x40000;  // 256 KB
constexpr uint32_t kSector = 0x1000;
constexpr uint32_t kDataSize = 1024;
constexpr uint8_t kKind = ZVMON_KIND_INT;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Text-like data that compresses well.
std::vector<uint8_t> TextBytes(size_t n)
{
  static const char kWords[] = "flash monitor mailbox sector erase write check ";
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(kWords[(i * 7 / 5) % (sizeof kWords - 1)]);
  return v;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& in)
{
  std::vector<uint8_t> out(in.size() + in.size() / 16 + 64);
  unsigned n = lzf_compress(in.data(), static_cast<unsigned>(in.size()), out.data(),
                            static_cast<unsigned>(out.size()));
  out.resize(n);
  return out;
}

uint32_t ZlibRelation(const uint8_t* p, size_t n)
{
  // zlib's crc32 inverts at both ends; the suite's value is its inverse.
  return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n))) ^ 0xFFFFFFFFu;
}

class MonitorCore : public ::testing::Test {
 protected:
  void SetUp() override { Start(kSector, 4); }

  void Start(uint32_t sector, uint32_t unit, uint8_t kind = kKind, const zvmon_flash_ops* ops = &zvmon_nor_ops)
  {
    Flash.assign(kSize, 0x00);  // never-erased flash: all bits programmed
    MailboxWords.assign((ZVMON_MB_HEADER + kDataSize) / 4, 0);
    Scratch.assign(kDataSize, 0);
    zvmon_nor_setup(&Nor, Flash.data(), kBase, kSize, sector, unit);
    Nor.now_us = [](void* clock) { return *static_cast<uint64_t*>(clock); };
    Nor.clock = &NowUs;
    Kind = kind;
    zvmon_config config{};
    config.mailbox = Mailbox();
    config.mailbox_size = ZVMON_MB_HEADER + kDataSize;
    config.scratch = Scratch.data();
    config.scratch_size = static_cast<uint32_t>(Scratch.size());
    config.kind = kind;
    config.ops = ops;
    config.ctx = &Nor;
    zvmon_mailbox_reset(Mailbox());
    ASSERT_EQ(zvmon_init(&Monitor, &config), 0);
  }

  volatile uint8_t* Mailbox() { return reinterpret_cast<volatile uint8_t*>(MailboxWords.data()); }
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(MailboxWords.data()) + ZVMON_MB_DATA; }
  uint8_t StatusByte() { return Mailbox()[ZVMON_MB_STATUS]; }
  uint32_t Alive() { return MailboxWords[0]; }

  // What the host does: Status = 0, then the arguments and Command.
  void Post(uint8_t command, uint32_t a1, uint32_t a2, const std::vector<uint8_t>& data = {})
  {
    Mailbox()[ZVMON_MB_STATUS] = 0;
    MailboxWords[ZVMON_MB_ARG1 / 4] = a1;
    MailboxWords[ZVMON_MB_ARG2 / 4] = a2;
    if (!data.empty()) std::memcpy(Data(), data.data(), data.size());
    Mailbox()[ZVMON_MB_COMMAND] = command;
  }

  // Serves the mailbox, advancing the virtual clock by StepUs per call, until
  // the status leaves PENDING (bounded).
  MonitorResult Run(uint32_t stepUs = 100)
  {
    for (int i = 0; i < 1000000; i++) {
      zvmon_service(&Monitor);
      uint8_t status = StatusByte();
      if (status != ZVMON_STATUS_PENDING && status != ZVMON_STATUS_IDLE) {
        return {status, Mailbox()[ZVMON_MB_ERROR]};
      }
      NowUs += stepUs;
    }
    return {-1, -1};
  }

  MonitorResult Command(uint8_t op, uint32_t a1 = 0, uint32_t a2 = 0,
                 const std::vector<uint8_t>& data = {})
  {
    Post(static_cast<uint8_t>(Kind + op), a1, a2, data);
    return Run();
  }

  uint8_t* At(uint32_t address) { return Flash.data() + (address - kBase); }

  std::vector<uint8_t> Flash;
  std::vector<uint32_t> MailboxWords;
  std::vector<uint8_t> Scratch;
  zvmon_nor Nor{};
  zvmon Monitor{};
  uint64_t NowUs = 0;
  uint8_t Kind = kKind;
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The core with a back end's block operations (check, and a write that runs to its end), as
// the CR16C images have them.
class MonitorCoreBlocks : public MonitorCore {
 protected:
  void SetUp() override { Start(kSector, 4, kKind, &zvmon_nor_block_ops); }
  uint32_t CheckValue(uint32_t address, uint32_t length)
  {
    EXPECT_MONITOR_RESULT(Command(ZVMON_OP_CHECK, address, length), ZVMON_STATUS_DONE, 0);
    return static_cast<uint32_t>(Data()[0] | Data()[1] << 8 | Data()[2] << 16 | uint32_t(Data()[3]) << 24);
  }
  // Writes Image at Address in blocks of the data area.
  void WriteBlocks(uint32_t address, const std::vector<uint8_t>& image)
  {
    for (uint32_t at = 0; at < image.size(); at += kDataSize) {
      const std::vector<uint8_t> block(image.begin() + at, image.begin() + at + kDataSize);
      EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, address + at, kDataSize, block), ZVMON_STATUS_DONE, 0);
    }
  }
};

// A check of a run of writes is answered from what they read back, without reading the
// flash again; a check of another range, or after an erase, reads it.
TEST_F(MonitorCoreBlocks, ChecksOfARunOfWritesAreAnsweredFromTheirReadBack)
{
  const std::vector<uint8_t> image = RandomBytes(4 * kDataSize, 7);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, kBase, 0x4000), ZVMON_STATUS_DONE, 0);
  const uint32_t reads = Nor.read_count;
  WriteBlocks(kBase, image);
  EXPECT_EQ(std::vector<uint8_t>(At(kBase), At(kBase) + image.size()), image);
  const uint32_t afterWrites = Nor.read_count;
  EXPECT_EQ(afterWrites - reads, image.size() / 4) << "one read back per unit, no check before: the range was blank";
  EXPECT_EQ(CheckValue(kBase, uint32_t(image.size())), ZlibRelation(image.data(), image.size()));
  EXPECT_EQ(Nor.read_count, afterWrites) << "answered from the read back";
  // Part of the run, and the run once more: read.
  EXPECT_EQ(CheckValue(kBase, kDataSize), ZlibRelation(image.data(), kDataSize));
  EXPECT_GT(Nor.read_count, afterWrites);
  // Erased: the run is forgotten.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, kBase, 0x1000), ZVMON_STATUS_DONE, 0);
  std::vector<uint8_t> now(image);
  std::fill(now.begin(), now.begin() + 0x1000, 0xFF);
  EXPECT_EQ(CheckValue(kBase, uint32_t(image.size())), ZlibRelation(now.data(), now.size()));
}

// Writes into flash that is not known blank are checked before anything is programmed; a
// write that fails on its way ends with its verdict, and the next check reads the flash.
TEST_F(MonitorCoreBlocks, AWriteRefusedOrFailedProgramsNothingBeforeAndForgetsItsRun)
{
  const std::vector<uint8_t> image = RandomBytes(2 * kDataSize, 9);
  // Never erased (all zero): refused before anything is programmed.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase, kDataSize, std::vector<uint8_t>(image.begin(), image.begin() + kDataSize)),
                        ZVMON_STATUS_ERROR, ZVMON_E_NOT_ERASED);
  EXPECT_EQ(Nor.program_count, 0u);
  Mailbox()[ZVMON_MB_STATUS] = 0;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, kBase, 0x1000), ZVMON_STATUS_DONE, 0);
  WriteBlocks(kBase, std::vector<uint8_t>(image.begin(), image.begin() + kDataSize));
  // The second block fails in its middle.
  Nor.fail_at = ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_CONTROLLER);
  Nor.fail_address = kBase + kDataSize + 512;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase + kDataSize, kDataSize,
                                std::vector<uint8_t>(image.begin() + kDataSize, image.end())),
                        ZVMON_STATUS_ERROR, ZVMON_E_CONTROLLER);
  Mailbox()[ZVMON_MB_STATUS] = 0;
  const std::vector<uint8_t> flash(At(kBase), At(kBase) + image.size());
  EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 512 + kDataSize),
            std::vector<uint8_t>(image.begin(), image.begin() + 512 + kDataSize));
  const uint32_t reads = Nor.read_count;
  EXPECT_EQ(CheckValue(kBase, kDataSize), ZlibRelation(image.data(), kDataSize));
  EXPECT_EQ(CheckValue(kBase, uint32_t(image.size())), ZlibRelation(flash.data(), flash.size()));
  EXPECT_GT(Nor.read_count, reads);
  // The same write again, now that the flash holds part of it: no unit programmed twice.
  const uint32_t programs = Nor.program_count;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase + kDataSize, kDataSize,
                                std::vector<uint8_t>(image.begin() + kDataSize, image.end())),
                        ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Nor.program_count - programs, 512u / 4);
  EXPECT_EQ(std::vector<uint8_t>(At(kBase), At(kBase) + image.size()), image);
}

// Erase commands of adjacent ranges make one range known blank, so writes into any of it
// need no check before; an erase forgets the runs it touches, up to the end of its last
// sector, and keeps the others.
TEST_F(MonitorCoreBlocks, AdjacentErasesStayKnownBlankAndAnEraseForgetsTheRunsItTouches)
{
  const std::vector<uint8_t> image = RandomBytes(0x3000, 11);
  for (uint32_t at = 0; at < 0x3000; at += 0x1000)
    EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, kBase + at, 0x1000), ZVMON_STATUS_DONE, 0);
  // Two runs: the first sector and the third.
  const uint32_t reads = Nor.read_count;
  WriteBlocks(kBase, std::vector<uint8_t>(image.begin(), image.begin() + 0x1000));
  WriteBlocks(kBase + 0x2000, std::vector<uint8_t>(image.begin() + 0x2000, image.end()));
  EXPECT_EQ(Nor.read_count - reads, 0x2000u / 4) << "no check before a write: every sector known blank";
  // An erase of a few bytes at the start of the first sector erases it whole: its run is
  // forgotten (a check of its second half reads the blank flash), the other run answers.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, kBase + 0x100, 0x10), ZVMON_STATUS_DONE, 0);
  const std::vector<uint8_t> blank(0x800, 0xFF);
  EXPECT_EQ(CheckValue(kBase + 0x800, 0x800), ZlibRelation(blank.data(), blank.size()));
  const uint32_t afterErase = Nor.read_count;
  EXPECT_EQ(CheckValue(kBase + 0x2000, 0x1000), ZlibRelation(image.data() + 0x2000, 0x1000));
  EXPECT_EQ(Nor.read_count, afterErase) << "the other sector's run still answers";
  // The third sector is not blank any more: a write that needs bits set is refused.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase + 0x2000, kDataSize, std::vector<uint8_t>(kDataSize, 0xFF)),
                        ZVMON_STATUS_ERROR, ZVMON_E_NOT_ERASED);
}

// A run the back end declines (not word-aligned for a back end that writes whole words)
// goes unit by unit through program and poll: the same bytes in the flash, the same CRC.
TEST_F(MonitorCoreBlocks, ARunTheBackEndDeclinesIsProgrammedUnitByUnit)
{
  Start(kSector, 2, kKind, &zvmon_nor_block_ops);
  Nor.write_align = 4;
  const std::vector<uint8_t> image = RandomBytes(kDataSize, 13);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, kBase, 0x1000), ZVMON_STATUS_DONE, 0);
  struct Case { uint32_t Offset, Length; };
  for (const Case c : {Case{2, 6}, Case{0x100, 0x102}, Case{0x300, 0x100}}) {
    const std::vector<uint8_t> part(image.begin() + c.Offset, image.begin() + c.Offset + c.Length);
    const uint32_t programs = Nor.program_count;
    EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase + c.Offset, c.Length, part), ZVMON_STATUS_DONE, 0);
    EXPECT_EQ(Nor.program_count - programs, c.Length / 2) << c.Offset;
    EXPECT_EQ(std::vector<uint8_t>(At(kBase + c.Offset), At(kBase + c.Offset) + c.Length), part) << c.Offset;
    EXPECT_EQ(CheckValue(kBase + c.Offset, c.Length), ZlibRelation(part.data(), part.size())) << c.Offset;
  }
}

// ---- protocol ----

TEST_F(MonitorCore, CountsAliveTakesCommandClearsItAndReportsPendingUntilDone)
{
  Nor.sector_erase_us = 5000;
  uint32_t before = Alive();
  zvmon_service(&Monitor);
  zvmon_service(&Monitor);
  EXPECT_EQ(Alive(), before + 2);
  EXPECT_EQ(StatusByte(), ZVMON_STATUS_IDLE);  // no command: nothing reported

  Post(kKind + ZVMON_OP_ERASE, kBase, 1);
  zvmon_service(&Monitor);
  EXPECT_EQ(Mailbox()[ZVMON_MB_COMMAND], 0) << "the command is cleared once taken";
  EXPECT_EQ(StatusByte(), ZVMON_STATUS_PENDING);
  NowUs += 4999;
  zvmon_service(&Monitor);
  EXPECT_EQ(StatusByte(), ZVMON_STATUS_PENDING) << "still erasing on the virtual clock";
  NowUs += 1;
  zvmon_service(&Monitor);
  EXPECT_EQ(StatusByte(), ZVMON_STATUS_DONE);
  // A finished command is not taken again.
  zvmon_service(&Monitor);
  EXPECT_EQ(StatusByte(), ZVMON_STATUS_DONE);
  EXPECT_EQ(Nor.erase_count, 1u);
}

TEST_F(MonitorCore, RefusesCommandsItDoesNotServe)
{
  for (int command : {2, 10, kKind + 9, kKind + 20, 255}) {
    SCOPED_TRACE(command);
    Post(static_cast<uint8_t>(command), kBase, 4);
    EXPECT_MONITOR_RESULT(Run(), ZVMON_STATUS_BAD_CMD, ZVMON_E_COMMAND);
  }
}

TEST_F(MonitorCore, ConfigureIsAcceptedWithoutBackEndStep)
{
  std::vector<uint8_t> data = {0, 0, 0, 0, 2, 0x30, 0, 0};
  Post(ZVMON_CMD_CONFIGURE, 0, 0, data);
  EXPECT_MONITOR_RESULT(Run(), ZVMON_STATUS_DONE, 0);
}

TEST_F(MonitorCore, CommandCodesFollowTheKind)
{
  Start(kSector, 4, ZVMON_KIND_SPI);
  Post(ZVMON_KIND_SPI + ZVMON_OP_IDENTIFY, 0, 0);
  EXPECT_MONITOR_RESULT(Run(), ZVMON_STATUS_DONE, 0);
  Post(ZVMON_KIND_INT + ZVMON_OP_IDENTIFY, 0, 0);  // 11 is below the SPI base
  EXPECT_MONITOR_RESULT(Run(), ZVMON_STATUS_BAD_CMD, ZVMON_E_COMMAND);
}

TEST(MonitorCoreConfig, RefusesAConfigurationItCannotServe)
{
  std::vector<uint8_t> flash(0x1000);
  std::vector<uint32_t> mailbox(64);
  zvmon_nor nor;
  zvmon_nor_setup(&nor, flash.data(), 0, 0x1000, 0x100, 4);
  auto* mb = reinterpret_cast<volatile uint8_t*>(mailbox.data());
  zvmon m{};
  zvmon_config small{mb, ZVMON_MB_MIN_SIZE - 4, nullptr, 0, kKind, &zvmon_nor_ops, &nor};
  EXPECT_EQ(zvmon_init(&m, &small), -1);
  zvmon_config unaligned{mb + 2, 128, nullptr, 0, kKind, &zvmon_nor_ops, &nor};
  EXPECT_EQ(zvmon_init(&m, &unaligned), -1);
  zvmon_service(&m);  // never answers, never touches the mailbox
  EXPECT_EQ(mailbox[0], 0u);
}

// ---- identify ----

TEST_F(MonitorCore, IdentifyReportsIdentityAndGeometry)
{
  Nor.maker = 0x00C2;
  Nor.device = 0x2817;
  Nor.x1_clock_mhz = 80;
  Nor.x4_clock_mhz = 104;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_IDENTIFY), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Le16(Data() + ZVMON_ID_MAKER), 0x00C2);
  EXPECT_EQ(Le16(Data() + ZVMON_ID_DEVICE), 0x2817);
  EXPECT_EQ(Le32(Data() + ZVMON_ID_TOTAL_SIZE), kSize);
  EXPECT_EQ(Le32(Data() + ZVMON_ID_MIN_SECTOR), kSector);
  EXPECT_EQ(Le32(Data() + ZVMON_ID_MAX_SECTOR), kSector);
  EXPECT_EQ(Data()[ZVMON_ID_X1_MHZ], 80);
  EXPECT_EQ(Data()[ZVMON_ID_X4_MHZ], 104);

  Nor.partial = 1;
  Nor.has_block64k = 1;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_IDENTIFY), ZVMON_STATUS_PARTIAL, 0);
  EXPECT_EQ(Le32(Data() + ZVMON_ID_MAX_SECTOR), 0x10000u);
}

TEST_F(MonitorCore, GeometryThatIsNotPowersOfTwoLeavesNoFlashToTouch)
{
  Start(3000, 4);  // not a power of two
  std::vector<uint8_t> flashBefore = Flash;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, kBase, 16), ZVMON_STATUS_BAD_CMD, ZVMON_E_RANGE);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase, 4, {1, 2, 3, 4}), ZVMON_STATUS_BAD_CMD,
                ZVMON_E_RANGE);
  EXPECT_EQ(Flash, flashBefore);
}

// ---- erase ----

TEST_F(MonitorCore, EraseCoversEverySectorTheRangeTouchesAndNothingElse)
{
  // 0x20 bytes before a sector boundary and 0x20 after: two sectors.
  uint32_t start = kBase + 3 * kSector - 0x20;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, start, 0x40), ZVMON_STATUS_DONE, 0);
  for (uint32_t a = kBase; a < kBase + kSize; a += 0x100) {
    bool erased = a >= kBase + 2 * kSector && a < kBase + 4 * kSector;
    ASSERT_EQ(*At(a), erased ? 0xFF : 0x00) << std::hex << a;
  }
  EXPECT_EQ(Nor.erase_count, 2u);
}

TEST_F(MonitorCore, EraseOfNothingOrOutsideTheFlash)
{
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, kBase + 0x100, 0), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Nor.erase_count, 0u);
  struct {
    uint32_t Address, Size;
  } cases[] = {
      {kBase - 1, 2},                  // starts below
      {kBase + kSize - 4, 8},          // runs past the end
      {kBase + kSize, 1},              // starts at the end
      {kBase + 0x100, 0xFFFFFFFFu},    // size that wraps
      {0xFFFFFF00u, 0x200},            // address that wraps
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Address);
    EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, c.Address, c.Size), ZVMON_STATUS_BAD_CMD, ZVMON_E_RANGE);
  }
  EXPECT_EQ(Nor.erase_count, 0u);
}

TEST_F(MonitorCore, BlockEraseUsesTheDeviceBlocksOrFallsBackToSectors)
{
  uint32_t start = kBase + 0x10000 + 0x1234;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE_64K, start, 0x10), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Nor.erase_count, 0x10000 / kSector) << "sector by sector over the 64 KB block";
  EXPECT_EQ(*At(kBase + 0x10000), 0xFF);
  EXPECT_EQ(*At(kBase + 0x1FFFF), 0xFF);
  EXPECT_EQ(*At(kBase + 0xFFFF), 0x00);
  EXPECT_EQ(*At(kBase + 0x20000), 0x00);

  Nor.has_block64k = 1;
  Nor.erase_count = 0;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE_64K, kBase + 0x2FFF0, 0x20), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Nor.erase_count, 2u) << "two blocks, one erase each";
  EXPECT_EQ(*At(kBase + 0x20000), 0xFF);
  EXPECT_EQ(*At(kBase + 0x3FFFF), 0xFF);
  EXPECT_EQ(*At(kBase + 0x40000 - 1 + 0), 0xFF);
}

TEST_F(MonitorCore, ChipEraseErasesEverything)
{
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_CHIP_ERASE), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Nor.erase_count, kSize / kSector);
  EXPECT_EQ(Flash, std::vector<uint8_t>(kSize, 0xFF));

  std::fill(Flash.begin(), Flash.end(), 0);
  Nor.has_chip_erase = 1;
  Nor.chip_erase_us = 3000000;
  Nor.erase_count = 0;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_CHIP_ERASE), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Nor.erase_count, 1u);
  EXPECT_GE(NowUs, 3000000u) << "the chip erase took its time on the virtual clock";
  EXPECT_EQ(Flash, std::vector<uint8_t>(kSize, 0xFF));
}

// ---- write ----

TEST_F(MonitorCore, WriteProgramsUnalignedRangesForEveryUnitSize)
{
  std::vector<uint32_t> units = {1u, 2u, 4u, 8u};
  if (ZVMON_MAX_UNIT >= 256u) units.push_back(256u);  // a serial NOR's page
  for (uint32_t unit : units) {
    SCOPED_TRACE(unit);
    Start(kSector, unit);
    std::fill(Flash.begin(), Flash.end(), 0xFF);
    std::vector<uint8_t> data = RandomBytes(kDataSize - 3, unit);
    uint32_t address = kBase + 0x801;
    EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, address, static_cast<uint32_t>(data.size()), data),
                  ZVMON_STATUS_DONE, 0);
    EXPECT_EQ(0, std::memcmp(At(address), data.data(), data.size()));
    EXPECT_EQ(*At(address - 1), 0xFF);
    EXPECT_EQ(*At(address + static_cast<uint32_t>(data.size())), 0xFF);
  }
}

// The largest unit the core was built for (8 bytes, or a serial NOR's 256-byte page in the
// images that program a page at once) is programmed whole, once per unit that the range
// touches, with the flash's bytes around the range; the same bytes again program nothing. A
// flash whose unit is larger than that is not served.
TEST_F(MonitorCore, TheLargestUnitIsProgrammedOncePerUnitTheRangeTouches)
{
  const uint32_t unit = ZVMON_MAX_UNIT;
  Start(kSector, unit);
  std::fill(Flash.begin(), Flash.end(), 0xFF);
  *At(kBase + unit) = 0x7E;  // inside the first unit the write touches, before the range
  const std::vector<uint8_t> data = RandomBytes(kDataSize - 8, 5);
  const uint32_t address = kBase + unit + unit / 2 + 1;
  const uint32_t last = address + static_cast<uint32_t>(data.size()) - 1;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, address, static_cast<uint32_t>(data.size()), data),
                        ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(0, std::memcmp(At(address), data.data(), data.size()));
  EXPECT_EQ(*At(kBase + unit), 0x7E);
  EXPECT_EQ(*At(last + 1), 0xFF);
  const uint32_t units = (last - kBase) / unit - (address - kBase) / unit + 1;
  EXPECT_EQ(Nor.program_count, units);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, address, static_cast<uint32_t>(data.size()), data),
                        ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Nor.program_count, units);

  Start(kSector, unit * 2);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase, 4, TextBytes(4)), ZVMON_STATUS_BAD_CMD, ZVMON_E_RANGE);
}

TEST_F(MonitorCore, WritingTheSameBytesAgainProgramsNothing)
{
  std::fill(Flash.begin(), Flash.end(), 0xFF);
  std::vector<uint8_t> data = TextBytes(512);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase, 512, data), ZVMON_STATUS_DONE, 0);
  uint32_t programmed = Nor.program_count;
  EXPECT_EQ(programmed, 512u / 4);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase, 512, data), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Nor.program_count, programmed);
}

TEST_F(MonitorCore, WriteThatNeedsAnEraseIsRefusedWholeAndChangesNothing)
{
  std::fill(Flash.begin(), Flash.end(), 0xFF);
  *At(kBase + 0x200) = 0x0F;  // one byte already programmed, in the middle
  std::vector<uint8_t> before = Flash;
  std::vector<uint8_t> data(0x400, 0x5A);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase, 0x400, data), ZVMON_STATUS_ERROR,
                ZVMON_E_NOT_ERASED);
  EXPECT_EQ(Flash, before);
  EXPECT_EQ(Nor.program_count, 0u);
  // Bits that only go to 0 are fine without an erase (NOR semantics).
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase + 0x200, 1, {0x05}), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(*At(kBase + 0x200), 0x05);
}

TEST_F(MonitorCore, WriteLongerThanTheDataAreaOrOutsideTheFlashIsRefused)
{
  std::fill(Flash.begin(), Flash.end(), 0xFF);
  std::vector<uint8_t> before = Flash;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase, kDataSize + 1), ZVMON_STATUS_BAD_CMD,
                ZVMON_E_LENGTH);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase, 0xFFFFFFF0u), ZVMON_STATUS_BAD_CMD, ZVMON_E_LENGTH);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase + kSize - 8, 16), ZVMON_STATUS_BAD_CMD, ZVMON_E_RANGE);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase - 8, 16), ZVMON_STATUS_BAD_CMD, ZVMON_E_RANGE);
  EXPECT_EQ(Flash, before);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase, kDataSize, std::vector<uint8_t>(kDataSize, 1)),
                ZVMON_STATUS_DONE, 0);
}

TEST_F(MonitorCore, CompressedWriteExpandsLiblzfStreams)
{
  struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"text", TextBytes(kDataSize)},
      {"erased", std::vector<uint8_t>(kDataSize, 0xFF)},
      {"zeros", std::vector<uint8_t>(700, 0)},
      {"random", RandomBytes(kDataSize / 2, 7)},
      {"one byte", {0x42}},
  };
  uint32_t address = kBase + 0x1003;
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::fill(Flash.begin(), Flash.end(), 0xFF);
    std::vector<uint8_t> stream = Compress(c.Bytes);
    ASSERT_FALSE(stream.empty());
    ASSERT_LE(stream.size(), kDataSize);
    EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE_LZF, address, static_cast<uint32_t>(stream.size()), stream),
                  ZVMON_STATUS_DONE, 0);
    EXPECT_EQ(0, std::memcmp(At(address), c.Bytes.data(), c.Bytes.size()));
    EXPECT_EQ(*At(address + static_cast<uint32_t>(c.Bytes.size())), 0xFF);
  }
}

TEST_F(MonitorCore, CompressedWriteIsBoundedByDataAreaAndBuffer)
{
  std::fill(Flash.begin(), Flash.end(), 0xFF);
  std::vector<uint8_t> before = Flash;
  // A stream longer than the data area.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE_LZF, kBase, kDataSize + 1), ZVMON_STATUS_BAD_CMD,
                ZVMON_E_LENGTH);
  // A short stream that expands to more than the buffer holds.
  std::vector<uint8_t> big = Compress(std::vector<uint8_t>(kDataSize + 1, 0xAB));
  ASSERT_LT(big.size(), kDataSize);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE_LZF, kBase, static_cast<uint32_t>(big.size()), big),
                ZVMON_STATUS_BAD_CMD, ZVMON_E_LZF_OVERFLOW);
  // Malformed streams.
  std::vector<std::vector<uint8_t>> corrupt = {
      {0x05, 'a', 'b'},        // literal run longer than the stream
      {0x20},                  // back reference without its distance byte
      {0x00, 'a', 0x20, 0x05}, // distance before the start of the output
      {0x00, 'a', 0x20, 0x01}, // ... by exactly one byte
      {0xE0},                  // long match without its length byte
      {0xE0, 0x10},            // ... and without its distance byte
  };
  for (auto& stream : corrupt) {
    EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE_LZF, kBase, static_cast<uint32_t>(stream.size()), stream),
                  ZVMON_STATUS_BAD_CMD, ZVMON_E_LZF_CORRUPT);
  }
  EXPECT_EQ(Flash, before);
}

// ---- read, check, boot ----

TEST_F(MonitorCore, ReadCopiesFlashIntoTheDataArea)
{
  std::vector<uint8_t> pattern = RandomBytes(kSize, 3);
  std::memcpy(Flash.data(), pattern.data(), kSize);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_READ, kBase + 0x777, kDataSize), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(0, std::memcmp(Data(), pattern.data() + 0x777, kDataSize));
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_READ, kBase, kDataSize + 1), ZVMON_STATUS_BAD_CMD, ZVMON_E_LENGTH);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_READ, kBase + kSize - 4, 8), ZVMON_STATUS_BAD_CMD, ZVMON_E_RANGE);
}

TEST_F(MonitorCore, CheckGivesTheCrcThatZlibImplies)
{
  std::vector<uint8_t> pattern = RandomBytes(kSize, 5);
  std::memcpy(Flash.data(), pattern.data(), kSize);
  for (uint32_t length : {0u, 1u, 31u, 32u, 33u, 16384u, kSize}) {
    SCOPED_TRACE(length);
    uint32_t offset = length == kSize ? 0 : 0x123;
    EXPECT_MONITOR_RESULT(Command(ZVMON_OP_CHECK, kBase + offset, length), ZVMON_STATUS_DONE, 0);
    EXPECT_EQ(Le32(Data()), ZlibRelation(pattern.data() + offset, length));
  }
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_CHECK, kBase + 1, kSize), ZVMON_STATUS_BAD_CMD, ZVMON_E_RANGE);
}

TEST_F(MonitorCore, BootNeedsAnApplicationStarter)
{
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_BOOT, 0x1000), ZVMON_STATUS_BAD_CMD, ZVMON_E_UNSUPPORTED);
  uint32_t booted = 0;
  Nor.boot = [](void* owner, uint32_t argument) { *static_cast<uint32_t*>(owner) = argument; };
  Nor.owner = &booted;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_BOOT, 0x1000), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(booted, 0x1000u);
}

// ---- faults ----

TEST_F(MonitorCore, BackEndFailuresReachTheMailboxWithTheirCodes)
{
  std::fill(Flash.begin(), Flash.end(), 0xFF);
  for (int status = ZVMON_STATUS_BAD_CMD; status <= ZVMON_STATUS_UNKNOWN; status++) {
    SCOPED_TRACE(status);
    Nor.fail_next = ZVMON_FAIL(status, 0x40 + status);
    EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, kBase, 1), status, 0x40 + status);
    Nor.fail_next = ZVMON_FAIL(status, 0x50 + status);
    EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase + 0x100, 4, {1, 2, 3, 4}), status, 0x50 + status);
  }
  // A status outside 2..6 from a back end is reported as UNKNOWN.
  Nor.fail_next = ZVMON_FAIL(ZVMON_STATUS_DONE, 0x33);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, kBase, 1), ZVMON_STATUS_UNKNOWN, 0x33);
  // The next command works again.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, kBase + 0x100, 4, {1, 2, 3, 4}), ZVMON_STATUS_DONE, 0);
}

TEST_F(MonitorCore, ProtectedSectorsAreNeitherErasedNorProgrammed)
{
  Nor.protect_start = kBase + 2 * kSector;
  Nor.protect_end = kBase + 3 * kSector;
  std::vector<uint8_t> before = Flash;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, kBase + 2 * kSector + 0x10, 1), ZVMON_STATUS_ERROR,
                ZVMON_E_PROTECTED);
  EXPECT_EQ(Flash, before);
  // An erase that starts before the protected sector stops at it.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, kBase + kSector, 2 * kSector), ZVMON_STATUS_ERROR,
                ZVMON_E_PROTECTED);
  EXPECT_EQ(*At(kBase + kSector), 0xFF);
  EXPECT_EQ(*At(kBase + 2 * kSector), 0x00);
}

TEST_F(MonitorCore, ABusyFlashKeepsTheCommandPendingAndTheCounterRunning)
{
  Nor.stuck_busy = 1;
  Post(kKind + ZVMON_OP_ERASE, kBase, 1);
  for (int i = 0; i < 1000; i++) {
    zvmon_service(&Monitor);
    NowUs += 1000;
  }
  EXPECT_EQ(StatusByte(), ZVMON_STATUS_PENDING);
  EXPECT_TRUE(zvmon_busy(&Monitor));
  EXPECT_EQ(Alive(), 1000u);
}

// ---- a block behind the running one ----

// What a pipelining host does: the arguments, data and Command of the next block while
// the flash still programs the one before, without touching Status.
void PostBehind(volatile uint8_t* mailbox, uint8_t* data, uint8_t command, uint32_t a1,
                const std::vector<uint8_t>& block)
{
  std::memcpy(const_cast<uint8_t*>(mailbox) + ZVMON_MB_ARG1, &a1, 4);
  const uint32_t a2 = static_cast<uint32_t>(block.size());
  std::memcpy(const_cast<uint8_t*>(mailbox) + ZVMON_MB_ARG2, &a2, 4);
  std::memcpy(data, block.data(), block.size());
  mailbox[ZVMON_MB_COMMAND] = command;
}

TEST_F(MonitorCore, AWriteIsTakenIntoItsOwnBufferSoTheNextBlockCanArriveWhileItPrograms)
{
  std::fill(Flash.begin(), Flash.end(), 0xFF);
  Nor.program_us = 10;
  const std::vector<uint8_t> first(64, 0x11), second(64, 0x22);
  Post(kKind + ZVMON_OP_WRITE, kBase, 64, first);
  zvmon_service(&Monitor);
  // Taken: Command reads 0 only together with this command's PENDING.
  EXPECT_EQ(Mailbox()[ZVMON_MB_COMMAND], 0);
  EXPECT_EQ(StatusByte(), ZVMON_STATUS_PENDING);
  // The next block overwrites the data area while the first is programmed.
  PostBehind(Mailbox(), Data(), kKind + ZVMON_OP_WRITE, kBase + 64, second);
  for (int i = 0; i < 100000 && (zvmon_busy(&Monitor) || Mailbox()[ZVMON_MB_COMMAND]); i++) {
    zvmon_service(&Monitor);
    NowUs += 5;
  }
  Run();
  EXPECT_EQ(StatusByte(), ZVMON_STATUS_DONE);
  EXPECT_EQ(std::vector<uint8_t>(At(kBase), At(kBase + 64)), first);
  EXPECT_EQ(std::vector<uint8_t>(At(kBase + 64), At(kBase + 128)), second);
}

TEST_F(MonitorCore, AFailedBlockHoldsTheOneBehindItUntilTheHostClearsStatus)
{
  std::fill(Flash.begin(), Flash.end(), 0xFF);
  Nor.program_us = 10;
  Nor.fail_at = ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_CONTROLLER);
  Nor.fail_address = kBase + 40;
  Post(kKind + ZVMON_OP_WRITE, kBase, 64, std::vector<uint8_t>(64, 0x11));
  zvmon_service(&Monitor);
  PostBehind(Mailbox(), Data(), kKind + ZVMON_OP_WRITE, kBase + 64, std::vector<uint8_t>(64, 0x22));
  for (int i = 0; i < 10000; i++) {
    zvmon_service(&Monitor);
    NowUs += 5;
  }
  // The failure stands; the block behind it was not taken and nothing of it programmed.
  EXPECT_EQ(StatusByte(), ZVMON_STATUS_ERROR);
  EXPECT_EQ(Mailbox()[ZVMON_MB_ERROR], ZVMON_E_CONTROLLER);
  EXPECT_EQ(Mailbox()[ZVMON_MB_COMMAND], kKind + ZVMON_OP_WRITE);
  EXPECT_TRUE(zvmon_holding(&Monitor));
  EXPECT_EQ(*At(kBase + 36), 0x11);
  EXPECT_EQ(*At(kBase + 40), 0xFF);
  EXPECT_EQ(*At(kBase + 64), 0xFF);
  // Cleared: the block behind is taken.
  Mailbox()[ZVMON_MB_STATUS] = 0;
  EXPECT_MONITOR_RESULT(Run(), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(*At(kBase + 64), 0x22);
}

// ---- LZF and CRC against the outside libraries ----

TEST(MonitorLzf, ExpandsWhatLiblzfCompresses)
{
  std::mt19937 rng(11);
  for (int round = 0; round < 300; round++) {
    size_t n = 1 + rng() % 9000;
    std::vector<uint8_t> input;
    switch (round % 3) {
      case 0: input = RandomBytes(n, static_cast<uint32_t>(round)); break;
      case 1: input = TextBytes(n); break;
      default:  // runs with noise: long matches and long literal stretches
        input.resize(n);
        for (size_t i = 0; i < n; i++) input[i] = (rng() % 8 == 0) ? static_cast<uint8_t>(rng()) : 0x55;
    }
    std::vector<uint8_t> stream = Compress(input);
    if (stream.empty()) continue;  // incompressible beyond the output allowance
    std::vector<uint8_t> out(n + 16, 0xCC);
    int32_t got = zvmon_lzf_expand(stream.data(), static_cast<uint32_t>(stream.size()), out.data(),
                                   static_cast<uint32_t>(n));
    ASSERT_EQ(got, static_cast<int32_t>(n)) << "round " << round;
    ASSERT_EQ(0, std::memcmp(out.data(), input.data(), n)) << "round " << round;
    ASSERT_EQ(out[n], 0xCC) << "wrote past the output size";
    if (n > 1) {
      EXPECT_EQ(zvmon_lzf_expand(stream.data(), static_cast<uint32_t>(stream.size()), out.data(),
                                 static_cast<uint32_t>(n - 1)),
                ZVMON_LZF_OVERFLOW);
    }
  }
}

TEST(MonitorLzf, TruncatedAndRandomStreamsStayInsideTheBuffers)
{
  std::vector<uint8_t> stream = Compress(TextBytes(4000));
  std::vector<uint8_t> out(4000 + 64);
  // Every truncation either expands to a prefix of the original or is refused.
  std::vector<uint8_t> original = TextBytes(4000);
  for (size_t cut = 0; cut < stream.size(); cut++) {
    std::fill(out.begin(), out.end(), 0xCC);
    int32_t got = zvmon_lzf_expand(stream.data(), static_cast<uint32_t>(cut), out.data(), 4000);
    ASSERT_TRUE(got == ZVMON_LZF_CORRUPT || (got >= 0 && got <= 4000)) << cut;
    if (got > 0) {
      ASSERT_EQ(0, std::memcmp(out.data(), original.data(), static_cast<size_t>(got)));
    }
    ASSERT_EQ(out[4000], 0xCC);
  }
  // Bounded fuzz: random streams against small buffers, with guard bytes.
  std::mt19937 rng(99);
  for (int round = 0; round < 20000; round++) {
    std::vector<uint8_t> junk = RandomBytes(1 + rng() % 64, static_cast<uint32_t>(round));
    uint32_t size = rng() % 256;
    std::vector<uint8_t> buffer(size + 8, 0xCC);
    int32_t got = zvmon_lzf_expand(junk.data(), static_cast<uint32_t>(junk.size()), buffer.data(), size);
    ASSERT_TRUE(got == ZVMON_LZF_CORRUPT || got == ZVMON_LZF_OVERFLOW ||
                (got >= 0 && static_cast<uint32_t>(got) <= size));
    for (uint32_t i = size; i < size + 8; i++) ASSERT_EQ(buffer[i], 0xCC);
  }
}

// A stream expanded a piece at a time (as a monitor stages a block while it writes) gives
// the bytes and the result of expanding it whole, and its length found without expanding
// it is that result too: sound streams of every kind, truncated ones and random junk. A
// sound stream placed as far into the output buffer as its lead says expands in place.
TEST(MonitorLzf, PiecesAndTheLengthAgreeWithTheWholeExpansion)
{
  std::mt19937 rng(5);
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> cases;  // stream, output size
  for (int round = 0; round < 30; round++) {
    std::vector<uint8_t> input = round % 2 ? TextBytes(1 + rng() % 3000) : RandomBytes(1 + rng() % 3000, round);
    if (round % 5 == 0) std::fill(input.begin(), input.begin() + input.size() / 2, 0xFF);
    std::vector<uint8_t> stream = Compress(input);
    if (stream.empty()) continue;
    cases.push_back({stream, static_cast<uint32_t>(input.size())});
    cases.push_back({stream, static_cast<uint32_t>(input.size() - 1)});
    cases.push_back({std::vector<uint8_t>(stream.begin(), stream.begin() + rng() % stream.size()), 4000});
  }
  // Each limit at its edge: a reference to the first byte out and one before it, a
  // literal run and a long reference cut short, a missing distance, an output one short.
  const std::vector<uint8_t> edges[] = {
      {0x00, 'a', 0x20, 0x00}, {0x00, 'a', 0x20, 0x01}, {0x00, 'a', 0xE0, 0x05, 0x00},
      {0xE0, 0x05, 0x00},      {0x01, 'a'},             {0x00, 'a', 0xE0},
      {0x00, 'a', 0x20},       {0x02, 'a', 'b', 'c', 0x40, 0x02}};
  for (const auto& edge : edges) {
    for (uint32_t size : {3u, 4u, 5u, 11u, 64u}) cases.push_back({edge, size});
  }
  for (int round = 0; round < 2000; round++) {
    cases.push_back({RandomBytes(1 + rng() % 64, 1000 + round), rng() % 256});
  }
  for (const auto& [stream, size] : cases) {
    std::vector<uint8_t> whole(size + 8, 0xCC);
    const int32_t expected = zvmon_lzf_expand(stream.data(), static_cast<uint32_t>(stream.size()), whole.data(), size);
    uint32_t lead = 0;
    ASSERT_EQ(zvmon_lzf_length(stream.data(), static_cast<uint32_t>(stream.size()), size, &lead), expected);
    {
      // Measured a few items at a time: the same length (or failure) and lead.
      zvmon_lzf_state state{stream.data(), static_cast<uint32_t>(stream.size()), 0, nullptr, size, 0};
      uint32_t lead_in_pieces = 0;
      int32_t got = 0;
      while (got >= 0 && state.ip < state.in_length) got = zvmon_lzf_measure(&state, 3, &lead_in_pieces);
      ASSERT_EQ(got, expected);
      if (expected >= 0) ASSERT_EQ(lead_in_pieces, lead);
    }
    if (expected >= 0 && size >= stream.size() + lead) {
      // Expanded in place from the buffer's tail, the stream as far in as its lead asks.
      std::vector<uint8_t> buffer(size + 8, 0xCC);
      const uint32_t at = lead;
      std::copy(stream.begin(), stream.end(), buffer.begin() + at);
      ASSERT_EQ(zvmon_lzf_expand(buffer.data() + at, static_cast<uint32_t>(stream.size()), buffer.data(), size),
                expected);
      ASSERT_EQ(0, std::memcmp(buffer.data(), whole.data(), static_cast<size_t>(expected)));
    }
    for (uint32_t piece : {1u, 7u, 64u, 256u}) {
      std::vector<uint8_t> out(size + 8, 0xCC);
      zvmon_lzf_state state{stream.data(), static_cast<uint32_t>(stream.size()), 0, out.data(), size, 0};
      int32_t got = 0;
      for (uint32_t until = piece; got >= 0 && state.ip < state.in_length; until += piece) {
        got = zvmon_lzf_step(&state, until);
        if (got >= 0 && state.ip < state.in_length) {
          ASSERT_GE(static_cast<uint32_t>(got), until) << "a step stopped short of its target";
        }
      }
      ASSERT_EQ(got, expected) << piece;
      if (expected >= 0) {
        ASSERT_EQ(0, std::memcmp(out.data(), whole.data(), size + 8)) << piece;
      }
    }
  }
}

TEST(MonitorCrc, MatchesZlibAndChainsAcrossPieces)
{
  EXPECT_EQ(zvmon_crc32(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>("123456789"), 9),
            0xCBF43926u ^ 0xFFFFFFFFu);
  std::mt19937 rng(5);
  for (int round = 0; round < 50; round++) {
    std::vector<uint8_t> data = RandomBytes(rng() % 5000, static_cast<uint32_t>(round));
    uint32_t whole = zvmon_crc32(0xFFFFFFFFu, data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(whole, ZlibRelation(data.data(), data.size()));
    size_t cut = data.empty() ? 0 : rng() % data.size();
    uint32_t pieces = zvmon_crc32(zvmon_crc32(0xFFFFFFFFu, data.data(), static_cast<uint32_t>(cut)),
                                  data.data() + cut, static_cast<uint32_t>(data.size() - cut));
    EXPECT_EQ(pieces, whole);
  }
  // Four bytes at a time, least significant first, as the images' write loops feed it.
  for (uint32_t value : {0u, 0xFFFFFFFFu, 0x12345678u, 0x80000001u, 0xA5C3E10Fu}) {
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    for (uint32_t crc : {0xFFFFFFFFu, 0u, 0xDEADBEEFu})
      EXPECT_EQ(zvmon_crc32_word(crc, value), zvmon_crc32(crc, bytes, 4)) << std::hex << value << " " << crc;
  }
  std::vector<uint8_t> data = RandomBytes(4096, 3);
  uint32_t words = 0xFFFFFFFFu;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t v;
    std::memcpy(&v, data.data() + i, 4);
    words = zvmon_crc32_word(words, v);
  }
  EXPECT_EQ(words, ZlibRelation(data.data(), data.size()));
}

}  // namespace
