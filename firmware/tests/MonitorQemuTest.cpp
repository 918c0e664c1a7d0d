// The nRF5x monitor image on QEMU's microbit machine, whose NVMC is modelled:
// the image is loaded into RAM through the gdb stub, started from its vector
// table, and driven through its mailbox; flash contents are checked through
// the stub, CRCs against zlib and compressed blocks come from liblzf.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <lzf.h>
}

#include "FirmwareTestSupport.h"
#include "TempDir.h"
#include "ZvMonitorImages.h"
#include "MonitorResult.h"
#include "zvmon.h"

namespace {

constexpr uint32_t kNrf5xChip = 20051;
constexpr unsigned kRegSp = 13, kRegPc = 15, kRegXpsr = 0x19;

uint32_t SuiteCrc(const uint8_t* p, size_t n)
{
  return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n))) ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// A monitor image running on a QEMU machine, driven the way the host drives it.
class MonitorSession {
 protected:
  void Begin(const char* MachineName, uint32_t Chip)
  {
    if (FindTool("qemu-system-arm").empty()) {
      GTEST_SKIP() << "qemu-system-arm is not installed; the monitor runs on QEMU";
    }
    Image = ZvFindMonitorImage(Chip, ZVMON_KIND_INT);
    ASSERT_NE(Image, nullptr);
    Machine = std::make_unique<QemuMachine>(MachineName, "", Temp.Path());
    std::string error;
    ASSERT_TRUE(Machine->Start(&error)) << error;
    ASSERT_TRUE(Rsp.Connect(Machine->Socket()));
    ASSERT_TRUE(Rsp.ReadTargetXml());
    StartMonitor();
  }

  void End()
  {
    if (Machine) Machine->Stop();
  }

  // What the host's start does: write the image, set xPSR, MSP and PC from
  // its vector table, run, and wait for the mailbox to appear.
  void StartMonitor()
  {
    ASSERT_TRUE(Rsp.WriteMemory(Image->LoadAddress, Image->Image, Image->ImageSize));
    const uint8_t* v = Image->Image;
    uint32_t sp = v[0] | v[1] << 8 | v[2] << 16 | uint32_t(v[3]) << 24;
    uint32_t pc = v[4] | v[5] << 8 | v[6] << 16 | uint32_t(v[7]) << 24;
    ASSERT_TRUE(Rsp.WriteRegister(kRegXpsr, 0x01000000));
    ASSERT_TRUE(Rsp.WriteRegister(kRegSp, sp));
    ASSERT_TRUE(Rsp.WriteRegister(kRegPc, pc & ~1u));
    ASSERT_TRUE(Rsp.Continue());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Mailbox == ZVMON_INFO_UNPUBLISHED && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_FALSE(Rsp.Interrupt().empty());
      ASSERT_TRUE(Rsp.ReadWord(Image->InfoAddress + ZVMON_INFO_MAILBOX, &Mailbox));
      ASSERT_TRUE(Rsp.Continue());
    }
    ASSERT_NE(Mailbox, ZVMON_INFO_UNPUBLISHED) << "the monitor never published its mailbox";
    DataSize = Image->MailboxSize - ZVMON_MB_HEADER;
  }

 public:
  virtual ~MonitorSession() = default;

 protected:

  // Halts the VM, runs F, resumes.
  template <typename F>
  void WhileHalted(F f)
  {
    ASSERT_FALSE(Rsp.Interrupt().empty());
    f();
    ASSERT_TRUE(Rsp.Continue());
  }

  // The host side of one command: Status = 0, arguments and data, Command;
  // then poll Status until it leaves PENDING.
  MonitorResult Command(uint8_t op, uint32_t a1, uint32_t a2, const std::vector<uint8_t>& data = {},
                 uint8_t command = 0)
  {
    if (command == 0) command = static_cast<uint8_t>(ZVMON_KIND_INT + op);
    MonitorResult result;
    WhileHalted([&] {
      uint8_t zero = 0;
      ASSERT_TRUE(Rsp.WriteMemory(Mailbox + ZVMON_MB_STATUS, &zero, 1));
      ASSERT_TRUE(Rsp.WriteWord(Mailbox + ZVMON_MB_ARG1, a1));
      ASSERT_TRUE(Rsp.WriteWord(Mailbox + ZVMON_MB_ARG2, a2));
      if (!data.empty()) {
        ASSERT_TRUE(Rsp.WriteMemory(Mailbox + ZVMON_MB_DATA, data.data(), static_cast<uint32_t>(data.size())));
      }
      ASSERT_TRUE(Rsp.WriteMemory(Mailbox + ZVMON_MB_COMMAND, &command, 1));
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::vector<uint8_t> header;
      WhileHalted([&] { ASSERT_TRUE(Rsp.ReadMemory(Mailbox + ZVMON_MB_COMMAND, 4, &header)); });
      if (header.size() == 4 && header[1] != ZVMON_STATUS_IDLE && header[1] != ZVMON_STATUS_PENDING) {
        result.Status = header[1];
        result.Error = header[3];
        return result;
      }
    }
    return result;
  }

  std::vector<uint8_t> Flash(uint32_t address, uint32_t length)
  {
    std::vector<uint8_t> bytes;
    WhileHalted([&] { EXPECT_TRUE(Rsp.ReadMemory(address, length, &bytes)); });
    return bytes;
  }

  std::vector<uint8_t> Data(uint32_t length) { return Flash(Mailbox + ZVMON_MB_DATA, length); }

  uint32_t Counter()
  {
    uint32_t value = 0;
    WhileHalted([&] { EXPECT_TRUE(Rsp.ReadWord(Mailbox + ZVMON_MB_ALIVE, &value)); });
    return value;
  }

  TempDir Temp;
  std::unique_ptr<QemuMachine> Machine;
  RspClient Rsp;
  const ZvMonitorImage* Image = nullptr;
  uint32_t Mailbox = ZVMON_INFO_UNPUBLISHED;
  uint32_t DataSize = 0;
};

// The nRF5x image on the microbit machine, whose NVMC QEMU models.
class MonitorOnQemu : public MonitorSession, public ::testing::Test {
 protected:
  void SetUp() override { Begin("microbit", kNrf5xChip); }
  void TearDown() override { End(); }
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return ::Le32(b.data() + at); }

TEST_F(MonitorOnQemu, PublishesItsMailboxAndKeepsCounting)
{
  std::vector<uint8_t> info = Flash(Image->InfoAddress, ZVMON_INFO_SIZE);
  EXPECT_EQ(Le32(info, ZVMON_INFO_MAILBOX), Mailbox);
  EXPECT_EQ(Le32(info, ZVMON_INFO_MAILBOX2), 0u) << "one mailbox";
  EXPECT_EQ(Le32(info, ZVMON_INFO_MAILBOX_SIZE), Image->MailboxSize);
  EXPECT_GE(Mailbox, Image->LoadAddress + Image->ImageSize) << "mailbox outside the image";
  EXPECT_LE(Mailbox + Image->MailboxSize, 0x20004000u) << "mailbox inside the 16 KB of RAM";
  // The host's alive test: more than three changes within 2 s.
  int changes = 0;
  uint32_t last = Counter();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (changes <= 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint32_t now = Counter();
    changes += now != last;
    last = now;
  }
  EXPECT_GT(changes, 3);
}

TEST_F(MonitorOnQemu, IdentifiesTheFlashFromFicr)
{
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_IDENTIFY, 0, 0), ZVMON_STATUS_DONE, 0);
  std::vector<uint8_t> id = Data(ZVMON_ID_SIZE);
  EXPECT_EQ(Le32(id, ZVMON_ID_TOTAL_SIZE), 0x40000u);  // CODEPAGESIZE 0x400 x CODESIZE 0x100
  EXPECT_EQ(Le32(id, ZVMON_ID_MIN_SECTOR), 0x400u);
  EXPECT_EQ(Le32(id, ZVMON_ID_MAX_SECTOR), 0x400u);
}

TEST_F(MonitorOnQemu, ErasesWritesChecksAndReadsThroughTheNvmc)
{
  const uint32_t page = 0x3E000;
  // Erase one page: it reads 0xFF, its neighbours keep the never-written 0x00.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, page + 0x10, 4), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Flash(page, 0x400), std::vector<uint8_t>(0x400, 0xFF));
  EXPECT_EQ(Flash(page - 4, 4), std::vector<uint8_t>(4, 0x00));
  EXPECT_EQ(Flash(page + 0x400, 4), std::vector<uint8_t>(4, 0x00));

  // A plain write at an unaligned address.
  std::vector<uint8_t> data = Pattern(0x3F0, 1);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, page + 3, static_cast<uint32_t>(data.size()), data),
                ZVMON_STATUS_DONE, 0);
  std::vector<uint8_t> expected(0x400, 0xFF);
  std::memcpy(expected.data() + 3, data.data(), data.size());
  EXPECT_EQ(Flash(page, 0x400), expected);

  // CHECK computes the suite's CRC on the target.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_CHECK, page, 0x400), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Le32(Data(4), 0), SuiteCrc(expected.data(), expected.size()));

  // READ returns the flash bytes in the data area.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_READ, page + 1, 0x100), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Data(0x100), std::vector<uint8_t>(expected.begin() + 1, expected.begin() + 0x101));

  // Writing other bytes without an erase is refused and changes nothing.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE, page + 3, 4, {0xFF, 0xFF, 0xFF, 0xFF}), ZVMON_STATUS_ERROR,
                ZVMON_E_NOT_ERASED);
  EXPECT_EQ(Flash(page, 0x400), expected);
}

TEST_F(MonitorOnQemu, ExpandsCompressedWritesFromLiblzf)
{
  const uint32_t start = 0x3C000;
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, start, 0x1000), ZVMON_STATUS_DONE, 0);
  std::vector<uint8_t> text(DataSize);
  for (size_t i = 0; i < text.size(); i++) text[i] = "mailbox flash monitor "[i % 22];
  std::vector<uint8_t> stream(DataSize);
  unsigned n = lzf_compress(text.data(), static_cast<unsigned>(text.size()), stream.data(),
                            static_cast<unsigned>(stream.size()));
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, text.size());
  stream.resize(n);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE_LZF, start, n, stream), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Flash(start, DataSize), text);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_CHECK, start, DataSize), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Le32(Data(4), 0), SuiteCrc(text.data(), text.size()));

  // A stream longer than the data area is refused before anything happens.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_WRITE_LZF, start, DataSize + 1), ZVMON_STATUS_BAD_CMD,
                ZVMON_E_LENGTH);
  EXPECT_MONITOR_RESULT(Command(0, 0, 0, {}, 0x55), ZVMON_STATUS_BAD_CMD, ZVMON_E_COMMAND);
}

TEST_F(MonitorOnQemu, LoadsTheSampleFirmwareIntoFlashAndBootsIt)
{
  ElfFile elf;
  ASSERT_TRUE(ReadElf32(SourceDir() + "/firmware/sample/microbit/sample.elf", &elf));
  uint32_t end = 0;
  for (const auto& s : elf.Segments) end = std::max(end, s.Address + static_cast<uint32_t>(s.Bytes.size()));
  ASSERT_GT(end, 0x1000u) << "the sample spans several pages";

  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, 0, end), ZVMON_STATUS_DONE, 0);
  for (const auto& s : elf.Segments) {
    for (uint32_t done = 0; done < s.Bytes.size(); done += DataSize) {
      uint32_t n = std::min<uint32_t>(DataSize, static_cast<uint32_t>(s.Bytes.size()) - done);
      std::vector<uint8_t> block(s.Bytes.begin() + done, s.Bytes.begin() + done + n);
      std::vector<uint8_t> stream(DataSize);
      unsigned packed = lzf_compress(block.data(), n, stream.data(), n - 1);
      MonitorResult r = packed != 0
                     ? Command(ZVMON_OP_WRITE_LZF, s.Address + done, packed,
                               std::vector<uint8_t>(stream.begin(), stream.begin() + packed))
                     : Command(ZVMON_OP_WRITE, s.Address + done, n, block);
      EXPECT_MONITOR_RESULT(r, ZVMON_STATUS_DONE, 0);
      EXPECT_MONITOR_RESULT(Command(ZVMON_OP_CHECK, s.Address + done, n), ZVMON_STATUS_DONE, 0);
      EXPECT_EQ(Le32(Data(4), 0), SuiteCrc(block.data(), block.size()));
    }
    EXPECT_EQ(Flash(s.Address, static_cast<uint32_t>(s.Bytes.size())), s.Bytes);
  }

  // BOOT is not waited for: DONE means taken; then the application runs.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_BOOT, 0, 0), ZVMON_STATUS_DONE, 0);
  uint32_t counter = 0, pc = 0;
  ASSERT_TRUE(elf.Symbol("g_counter", &counter));
  // The application counts on; wait (bounded) for two different non-zero values.
  uint32_t first = 0, value = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((first == 0 || value == first) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(Rsp.Interrupt().empty());
    ASSERT_TRUE(Rsp.ReadWord(counter, &value));
    ASSERT_TRUE(Rsp.ReadRegister(kRegPc, &pc));
    EXPECT_LT(pc, end) << "the CPU runs the application from flash";
    if (first == 0) first = value;
    ASSERT_TRUE(Rsp.Continue());
  }
  EXPECT_NE(first, 0u);
  EXPECT_GT(value, first);
}

}  // namespace

namespace {

// The Cortex-M3 builds of the EFM32 rows on lm3s6965evb. That machine has no
// EFM32 flash controller, so the images can show only that they start,
// publish, answer, and report an erase that did not take as a failure.
class Efm32ImageOnCortexM3 : public MonitorSession, public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { Begin("lm3s6965evb", GetParam()); }
  void TearDown() override { End(); }
};

TEST_P(Efm32ImageOnCortexM3, StartsAnswersAndReportsAnEraseThatDidNotTake)
{
  // No device information page here: the sizes are the defaults, said so.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_IDENTIFY, 0, 0), ZVMON_STATUS_PARTIAL, 0);
  std::vector<uint8_t> identity = Data(ZVMON_ID_SIZE);
  EXPECT_EQ(Le32(identity, ZVMON_ID_TOTAL_SIZE), 0x20000u);

  std::vector<uint8_t> flash = Flash(0, 0x1000);
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_READ, 0x40, 0x100), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Data(0x100), std::vector<uint8_t>(flash.begin() + 0x40, flash.begin() + 0x140));
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_CHECK, 0, 0x1000), ZVMON_STATUS_DONE, 0);
  EXPECT_EQ(Le32(Data(4), 0), SuiteCrc(flash.data(), flash.size()));

  // The erase goes to a controller that is not there: the read-back catches it.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_ERASE, 0x1000, 4), ZVMON_STATUS_ERROR, ZVMON_E_BLANK);
  // The monitor still answers.
  EXPECT_MONITOR_RESULT(Command(ZVMON_OP_CHECK, 0, 0x1000), ZVMON_STATUS_DONE, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, Efm32ImageOnCortexM3, ::testing::Values(17741u, 17742u));

}  // namespace
