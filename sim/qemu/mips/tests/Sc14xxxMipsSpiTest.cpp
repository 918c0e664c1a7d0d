// The MIPS SC14xxx parts' SPI controller and the NOR flash behind it, on the plain chip
// target (no core): the host's 16-bit register accesses select the flash on P4_12, shift
// bytes and bursts, and see each transfer end and the flash's program time pass on the
// virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Sc14xxxMipsSpi.h"
#include "Sc14xxxMipsTarget.h"

namespace {

using namespace pvsim;

class Sc14xxxMipsSpiTest : public ::testing::Test {
 protected:
  Sc14xxxMipsTarget Target{453};
  Sc14xxxMipsSpi& Spi() { return *Sc14xxxMipsSpi::Of(Target); }
  void W16(uint32_t A, uint16_t V) {
    const uint8_t b[2] = {uint8_t(V), uint8_t(V >> 8)};
    Target.WriteMemory(MemSpace::Ejtag, A, b, 2, 2);
  }
  uint16_t R16(uint32_t A) {
    uint8_t b[2] = {};
    Target.ReadMemory(MemSpace::Ejtag, A, b, 2, 2);
    return uint16_t(b[0] | b[1] << 8);
  }
  void Select(bool On) { W16(kSc14xxxMipsPort4Data, On ? 0x0000 : 0x1000); }
  // One byte out and in; whether the transfer had ended before the byte time passed.
  uint8_t Shift(uint8_t Out, bool* EarlyDone = nullptr) {
    W16(kSc14xxxMipsSpiData, Out);
    if (EarlyDone) *EarlyDone = R16(kSc14xxxMipsSpiControl) & 0x2000;
    Target.AdvanceNs(Spi().ByteNs);
    EXPECT_TRUE(R16(kSc14xxxMipsSpiControl) & 0x2000) << "the transfer ended";
    W16(kSc14xxxMipsSpiClear, 1);
    EXPECT_FALSE(R16(kSc14xxxMipsSpiControl) & 0x2000) << "cleared";
    return uint8_t(R16(kSc14xxxMipsSpiData));
  }
  uint8_t Status() {
    Select(true);
    Shift(0x05);
    const uint8_t s = Shift(0);
    Select(false);
    return s;
  }
};

TEST_F(Sc14xxxMipsSpiTest, IdentificationThroughTheControllerOnlyWhileEnabledAndSelected) {
  W16(kSc14xxxMipsSpiData, 0x9F);
  EXPECT_EQ(Spi().Transfers, 0u) << "disabled: nothing shifted";
  W16(kSc14xxxMipsSpiControl, 1);
  Spi().ByteNs = 100'000;  // a slow SPI clock: longer than the probe's register accesses
  Select(true);
  EXPECT_TRUE(Spi().Selected());
  bool early = true;
  Shift(0x9F, &early);
  EXPECT_FALSE(early) << "a byte takes its 8 clocks";
  EXPECT_EQ(Shift(0), 0xEF);
  EXPECT_EQ(Shift(0), 0x40);
  EXPECT_EQ(Shift(0), 0x15);
  Select(false);
  EXPECT_EQ(Shift(0), 0xFF) << "deselected: the line floats high";
}

TEST_F(Sc14xxxMipsSpiTest, APageProgramIsBusyForItsTimeThenHoldsTheBytes) {
  W16(kSc14xxxMipsSpiControl, 1);
  Select(true);
  Shift(0x06);
  Select(false);
  Select(true);
  for (uint8_t b : {0x02, 0x00, 0x01, 0x10, 0xA5, 0x3C}) Shift(b);
  Select(false);
  EXPECT_EQ(Status() & 1, 1) << "programming";
  Target.AdvanceNs(Spi().Nor().PageProgramNs);
  EXPECT_EQ(Status() & 3, 0) << "done, write enable gone";
  EXPECT_EQ(Spi().Nor().Contents()[0x110], 0xA5);
  EXPECT_EQ(Spi().Nor().Contents()[0x111], 0x3C);
}

// A burst moves the flash's bytes into the core's memory (and page data out of it) and ends
// after the bytes' time.
TEST_F(Sc14xxxMipsSpiTest, BurstsMoveBytesBetweenMemoryAndFlashAndEndAfterTheirTime) {
  constexpr uint32_t kBuffer = 0x10000000;  // plain RAM of the target
  W16(kSc14xxxMipsSpiControl, 1);
  std::vector<uint8_t> page(64);
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 7 + 1);
  Target.Memory(MemSpace::Ejtag).Load(kBuffer, page);
  auto Burst = [&](uint16_t Direction, uint32_t Length) {
    W16(kSc14xxxMipsSpiBurstAddress, uint16_t(kBuffer));
    W16(kSc14xxxMipsSpiBurstAddress + 2, uint16_t(kBuffer >> 16));
    W16(kSc14xxxMipsSpiBurstLength, uint16_t(Length));
    W16(kSc14xxxMipsSpiBurstStart, Direction);
    EXPECT_FALSE(R16(kSc14xxxMipsSpiControl) & 0x2000) << "not before its bytes' time";
    Target.AdvanceNs(Length * Spi().ByteNs);
    EXPECT_TRUE(R16(kSc14xxxMipsSpiControl) & 0x2000);
    W16(kSc14xxxMipsSpiClear, 1);
  };
  Spi().ByteNs = 100'000;
  Select(true);
  Shift(0x06);
  Select(false);
  Select(true);
  for (uint8_t b : {0x02, 0x00, 0x20, 0x00}) Shift(b);
  Burst(2, uint32_t(page.size()));
  Select(false);
  Target.AdvanceNs(Spi().Nor().PageProgramNs);
  EXPECT_EQ(std::vector<uint8_t>(Spi().Nor().Contents().begin() + 0x2000, Spi().Nor().Contents().begin() + 0x2040), page);

  Target.Memory(MemSpace::Ejtag).Load(kBuffer, std::vector<uint8_t>(page.size(), 0));
  Select(true);
  for (uint8_t b : {0x03, 0x00, 0x20, 0x00}) Shift(b);
  Burst(1, uint32_t(page.size()));
  Select(false);
  EXPECT_EQ(Target.Memory(MemSpace::Ejtag).Peek(kBuffer, uint32_t(page.size())), page);
  EXPECT_EQ(Spi().Bursts, 2u);
}

// A burst whose buffer covers the controller's own registers is refused: a receive burst
// over the burst registers would otherwise write the flash's bytes into them and start a
// burst inside the burst, again for every copy of those bytes in the flash. The flash here
// holds eight copies of the register image that starts a receive burst over itself.
TEST_F(Sc14xxxMipsSpiTest, ABurstOverTheControllersOwnRegistersIsRefused) {
  constexpr uint32_t kSelf = kSc14xxxMipsSpiClear - 2, kSelfLength = 12;
  const uint8_t Image[kSelfLength] = {0x00, 0x00,  // (the byte before the clear register)
                                      0x00, 0x00,  // clear
                                      uint8_t(kSelf), uint8_t(kSelf >> 8), uint8_t(kSelf >> 16), uint8_t(kSelf >> 24),
                                      uint8_t(kSelfLength), 0x00,  // length
                                      0x01, 0x00};                 // start: receive
  struct Case {
    const char* What;
    uint32_t Address, Length;
    uint16_t Direction;
  } Cases[] = {
      {"receive over the burst registers", kSelf, kSelfLength, 1},
      {"receive over all of them", kSc14xxxMipsSpiControl, 16, 1},
      {"receive ending in the control register", kSc14xxxMipsSpiControl - 0x100, 0x101, 1},
      {"receive starting in the last register", kSc14xxxMipsSpiBurstStart + 1, 0x100, 1},
      {"receive at the kseg0 address of the registers", kSelf - 0x20000000, kSelfLength, 1},
      {"transmit from the registers", kSc14xxxMipsSpiControl, 16, 2},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Sc14xxxMipsTarget Fresh{453};
    Sc14xxxMipsSpi& S = *Sc14xxxMipsSpi::Of(Fresh);
    auto W = [&](uint32_t A, uint16_t V) {
      const uint8_t b[2] = {uint8_t(V), uint8_t(V >> 8)};
      Fresh.WriteMemory(MemSpace::Ejtag, A, b, 2, 2);
    };
    auto R = [&](uint32_t A) {
      uint8_t b[2] = {};
      Fresh.ReadMemory(MemSpace::Ejtag, A, b, 2, 2);
      return uint16_t(b[0] | b[1] << 8);
    };
    for (size_t Copy = 0; Copy < 8; ++Copy)
      std::copy(std::begin(Image), std::end(Image), S.Nor().Contents().begin() + long(Copy * kSelfLength));
    W(kSc14xxxMipsSpiControl, 1);
    W(kSc14xxxMipsPort4Data, 0x0000);
    for (uint8_t b : {0x03, 0x00, 0x00, 0x00}) W(kSc14xxxMipsSpiData, b);
    Fresh.AdvanceNs(S.ByteNs);
    ASSERT_TRUE(R(kSc14xxxMipsSpiControl) & 0x2000) << "the read command has gone";
    const uint32_t Shifted = S.Transfers;
    W(kSc14xxxMipsSpiBurstAddress, uint16_t(C.Address));
    W(kSc14xxxMipsSpiBurstAddress + 2, uint16_t(C.Address >> 16));
    W(kSc14xxxMipsSpiBurstLength, uint16_t(C.Length));
    W(kSc14xxxMipsSpiClear, 1);
    ASSERT_FALSE(R(kSc14xxxMipsSpiControl) & 0x2000);
    W(kSc14xxxMipsSpiBurstStart, C.Direction);
    EXPECT_EQ(S.Bursts, 0u);
    EXPECT_EQ(S.Transfers, Shifted) << "no byte moved";
    EXPECT_EQ(R(kSc14xxxMipsSpiBurstLength), uint16_t(C.Length)) << "the registers keep their values";
    EXPECT_EQ(R(kSc14xxxMipsSpiBurstAddress), uint16_t(C.Address));
    Fresh.AdvanceNs(64 * S.ByteNs);
    EXPECT_FALSE(R(kSc14xxxMipsSpiControl) & 0x2000) << "no transfer started, none ended";
    // The controller goes on: a burst into plain RAM moves the flash's next bytes.
    constexpr uint32_t kBuffer = 0x10000000;
    W(kSc14xxxMipsSpiBurstAddress, uint16_t(kBuffer));
    W(kSc14xxxMipsSpiBurstAddress + 2, uint16_t(kBuffer >> 16));
    W(kSc14xxxMipsSpiBurstLength, kSelfLength);
    W(kSc14xxxMipsSpiBurstStart, 1);
    EXPECT_EQ(S.Bursts, 1u);
    EXPECT_EQ(Fresh.Memory(MemSpace::Ejtag).Peek(kBuffer, kSelfLength), std::vector<uint8_t>(std::begin(Image), std::end(Image)));
  }
}

}  // namespace
