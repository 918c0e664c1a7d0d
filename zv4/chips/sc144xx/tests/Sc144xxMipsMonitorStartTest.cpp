// A flash-monitor start that fails on a MIPS SC14xxx part whose core runs in QEMU (an
// M14Kc behind the chip's registers, SPI controller and NOR flash, pvsim's --mips-chip): the
// image runs but never publishes its mailbox, a load or the SPI chip erase fails at the
// area's opening, and the core is left halted with the registers it had before the start, as the module reads them,
// as QEMU's stub holds them and as the register window shows them, so that the next run goes
// on in the user's program.
#include <span>

#include "Sc144xxMipsMonitorFixture.h"
#include "ZvErase.h"

namespace {

using pvsim::qemu::MipsQemuTarget;

// The user's program in QEMU's RAM (kseg0): "1: nop; nop; b 1b; nop".
constexpr uint32_t kUserCode = 0x80001000;
constexpr uint32_t kUserLoop[] = {0x00000000, 0x00000000, 0x1000FFFD, 0x00000000};
// An image that starts as the monitor does (interrupts off, a stack, then calls) and never
// publishes its mailbox; its loop counts in QEMU's RAM, so that the start is seen to have
// run: "di; ehb; lui sp, 0xBFC9; addiu sp, sp, 0x3000; lui t1, 0x8000; mtlo sp; mthi t1;
// 1: addiu t0, t0, 1; sw t0, 0x2000(t1); bal 1b; nop".
constexpr uint32_t kSilentEntry[] = {0x41606000, 0x000000C0, 0x3C1DBFC9, 0x27BD3000,
                                     0x3C098000, 0x03A00013, 0x01200011, 0x25080001,
                                     0xAD282000, 0x0411FFFD, 0x00000000};
constexpr uint32_t kSilentCount = 0x80002000;
constexpr uint32_t kStatusIe = 1;
// The words compared: the register block in its order (r0 to r31, Status, LO, HI, BadVAddr,
// Cause, PC), then EPC; and where the window's snapshot keeps each of them.
// Cause counts in the fields a program writes (DC, IV, WP, IP1..0): the core's timer and
// interrupt lines set the others while it runs, and no write takes them back.
constexpr uint8_t kCp0Epc = 14;
constexpr uint32_t kCauseWritten = 0x08C00300;
constexpr size_t kWords = kMipsBlockCount + 1;
constexpr int kShownWordOf[kWords - 32] = {kMipsSnapStatus,    kMipsSnapLo,    kMipsSnapHi, kMipsSnapBadVAddr,
                                           kMipsSnapCause,     kMipsSnapPc,    kMipsSnapEpc};

void PutWords(std::vector<uint8_t>& Bytes, size_t At, std::span<const uint32_t> Words) {
  for (const uint32_t w : Words) {
    for (int i = 0; i < 4; ++i) Bytes[At + size_t(i)] = uint8_t(w >> (8 * i));
    At += 4;
  }
}

class Sc144xxMipsMonitorStart : public Sc144xxMipsMonitorLoadTest {
 protected:
  void TearDown() override {
    SetMonitorImage(kChip, kFlashKindSpi, nullptr, 0);
    Sc144xxMipsMonitorLoadTest::TearDown();
  }
  // The silent image at the row's load address, its information block unpublished with a
  // clock word (the MIPS start runs the image only when the block names one).
  static std::vector<uint8_t> SilentImage(const MonitorAlgorithm& Row) {
    const size_t info = Row.InfoAddress - Row.LoadAddress;
    std::vector<uint8_t> image(info + sizeof(MonitorInfo) + 4, 0);
    const uint32_t block[] = {kMonitorUnpublished, 0, kMbHeader + 0x1000,
                              Row.InfoAddress + uint32_t(sizeof(MonitorInfo)), 0};
    PutWords(image, 0, kSilentEntry);
    PutWords(image, info, block);
    return image;
  }
  // The user's program in RAM, the halted core at its start with registers of its own and
  // interrupts enabled (none unmasked).
  void PlaceUserProgram() {
    std::vector<uint8_t> code(sizeof kUserLoop);
    PutWords(code, 0, kUserLoop);
    EjtagAccess.EjtagWriteMem(kUserCode, code.data(), uint32_t(code.size()));
    for (int r = 1; r < 32; ++r) CpuHooks.CpuWriteRegister(r, 0xA5000000u | uint32_t(r) << 12 | uint32_t(r));
    CpuHooks.CpuWriteRegister(kMipsBlockStatus, 0x00400000 | kStatusIe);  // BEV, IE
    CpuHooks.CpuWriteRegister(kMipsBlockLo, 0x10203040);
    CpuHooks.CpuWriteRegister(kMipsBlockHi, 0x50607080);
    EjtagAccess.EjtagWriteCp0(kCp0Epc, 0, 0x80001234);
    CpuHooks.CpuWritePc(1, kUserCode);
  }
  static std::vector<uint32_t> ThroughModule() {
    std::vector<uint32_t> words;
    for (int r = 0; r < kMipsBlockCount; ++r) words.push_back(CpuHooks.CpuReadRegister(r));
    words.push_back(EjtagAccess.EjtagReadCp0(kCp0Epc, 0));
    words[kMipsBlockCause] &= kCauseWritten;
    return words;
  }
  // The same words from QEMU's stub, past the probe library and the module.
  std::vector<uint32_t> ThroughQemu() {
    return Part([](MipsQemuTarget& T) {
      std::vector<uint32_t> words;
      for (uint32_t r = 0; r < kMipsBlockCount; ++r) words.push_back(T.ReadRegister(pvsim::RegFile::EjtagCpu, r));
      words.push_back(T.ReadRegister(pvsim::RegFile::EjtagCp0, uint32_t(kCp0Epc) << 8));
      words[kMipsBlockCause] &= kCauseWritten;
      return words;
    });
  }
  // What the register window shows, in the order of ThroughModule.
  static std::vector<uint32_t> Shown() {
    std::vector<uint32_t> words(MipsShownRegisters, MipsShownRegisters + 32);
    words[0] = 0;  // r0 has no line
    for (const int w : kShownWordOf) words.push_back(MipsShownRegisters[w]);
    words[kMipsBlockCause] &= kCauseWritten;
    return words;
  }
  static uint32_t Word(uint32_t Address) {
    uint8_t b[4] = {};
    EXPECT_EQ(0u, EjtagAccess.EjtagReadMem(Address, b, 4));
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
};

// The commands that start the monitor: a load of a file into the SPI flash, whose end shows
// the registers again, and the SPI chip erase, which only opens the area.
enum class Command { Load, ChipErase };
class Sc144xxMipsFailedStart : public Sc144xxMipsMonitorStart, public testing::WithParamInterface<Command> {};
INSTANTIATE_TEST_SUITE_P(Commands, Sc144xxMipsFailedStart, testing::Values(Command::Load, Command::ChipErase),
                         [](const auto& Info) { return Info.param == Command::Load ? "Load" : "ChipErase"; });

// The command fails at the area's opening with one line about the core; the core is halted
// with every register it had before the start (the image did run and change them), the
// window shows them, the flash keeps its bytes, and a run to a breakpoint in the user's
// program stops there.
TEST_P(Sc144xxMipsFailedStart, LeavesTheCoreHaltedAsItWas) {
  InitBreakpoints();
  ZvMap* area = MapCreate(MapTypeMipsSpi, {6, 0}, {6, 0x1FFFFF});
  ASSERT_TRUE(area);
  const MonitorAlgorithm* row = FindMonitorAlgorithm(kChip, kFlashKindSpi);
  ASSERT_TRUE(row);
  const std::vector<uint8_t> silent = SilentImage(*row);
  SetMonitorImage(kChip, kFlashKindSpi, silent.data(), uint32_t(silent.size()));

  PlaceUserProgram();
  // The user's bytes where the image goes: they are there again after the failed start.
  std::vector<uint8_t> ram(silent.size());
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(0x5A ^ (i * 7));
  EjtagAccess.EjtagWriteMem(row->LoadAddress, ram.data(), uint32_t(ram.size()));
  const std::vector<uint32_t> before = ThroughModule();
  ASSERT_EQ(before.size(), kWords);
  ASSERT_EQ(ThroughQemu(), before);
  ASSERT_EQ(before[kMipsBlockPc], kUserCode);
  ASSERT_TRUE(before[kMipsBlockStatus] & kStatusIe) << "the image's di must have something to change";
  ASSERT_EQ(Word(kSilentCount), 0u);
  const std::vector<uint8_t> flash = Flash().Bytes;

  if (GetParam() == Command::Load) {
    LoadHex({{0x100, PatternBytes(0x100, kChip)}}, 6);
    EXPECT_FALSE(RunLoadHeadless());
  } else {
    EraseCommand job("external flash");
    EXPECT_FALSE(EraseSc144xxMipsSpiFlash(area, job));
    EXPECT_FALSE(job.AnyErased());
  }
  const std::string out = Loads.Printed();
  EXPECT_NE(out.find("Monitor failed to start"), std::string::npos) << out;
  EXPECT_NE(out.find("The CPU is halted with the registers it had before the monitor start.\n"), std::string::npos)
      << out;
  EXPECT_NE(Word(kSilentCount), 0u) << "the image ran on the core";
  std::vector<uint8_t> after(ram.size());
  EXPECT_EQ(0u, EjtagAccess.EjtagReadMem(row->LoadAddress, after.data(), uint32_t(after.size())));
  EXPECT_EQ(after, ram) << "the RAM under the image";
  EXPECT_EQ(Flash().Bytes, flash);
  EXPECT_TRUE(Part([](MipsQemuTarget& T) { return T.Halted(); }));
  EXPECT_FALSE(CpuHooks.CpuIsRunning());
  EXPECT_EQ(ThroughModule(), before);
  EXPECT_EQ(ThroughQemu(), before);
  EXPECT_EQ(Shown(), before);
  EXPECT_EQ(MipsRegisterSnapshot[kMipsSnapPc], kUserCode);
  EXPECT_EQ(CpuHooks.CpuPc.Address, kUserCode);

  BptLoadEnable = 1;  // as after the connect of a session
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, kUserCode + 4, 0));
  ASSERT_TRUE(CpuRunControl(kRunGo));
  EXPECT_TRUE(WaitForRunStop()) << Loads.Printed();
  EXPECT_EQ(Part([](MipsQemuTarget& T) { return T.ReadRegister(pvsim::RegFile::EjtagCpu, kMipsBlockPc); }),
            kUserCode + 4);
}

}  // namespace
