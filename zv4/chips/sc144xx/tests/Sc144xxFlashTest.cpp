// SC144xx internal flash and SPI flash, and the LMX510x flash, on the virtual parts: the
// host erase commands against the flash controller model (pages erased, information block
// 1 rewritten with its markers, the rest of the block kept), the erased-page record, the
// host write of single bytes, time-outs that do not stop a sequence, the SC14452's host
// SPI read (7 bytes: three byte transfers and one 32-bit transfer; a stalled link leaves
// no byte unset and raises chip select), the protection word of the LMX510x.
#include <algorithm>
#include <cstring>
#include <map>

#include "Faults.h"
#include "Lmx510xFlash.h"
#include "RamTest.h"
#include "Lmx510xFlashModel.h"
#include "PvProtocol.h"
#include "Sc144xxSpiModel.h"
#include "Sc144xxFixture.h"
#include "Sc144xxIntFlash.h"
#include "Sc144xxIntFlashModel.h"
#include "Sc144xxSpiFlash.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvFlashTypes.h"
#include "ZvMap.h"

namespace {

// A tick count that moves one millisecond each time it is read, so that time-outs end
// after a known number of polls without waiting.
class SteppingClock : public zvclock::Source {
 public:
  uint64_t NowNs() override { return Ns += 1'000'000; }
  void SleepNs(uint64_t N) override { Ns += N; }
  uint64_t Ns = 1'000'000'000;
};

class Sc144xxFlashTest : public Sc144xxTest {
 protected:
  void TearDown() override {
    Sc14452SpiLink = false;
    MapDeleteAll();
    Sc144xxTest::TearDown();
  }
  template <typename F>
  auto Flash(F&& Fn) {
    return WithTarget([&](pvsim::SparseTarget& T) { return Fn(*pvsim::Sc144xxIntFlash::Of(T)); });
  }
  template <typename F>
  auto Spi(F&& Fn) {
    return WithTarget([&](pvsim::SparseTarget& T) { return Fn(*pvsim::Sc144xxSpi::Of(T)); });
  }
  // A part with internal flash whose operations take a few polls only.
  void StartFlashChip(uint32_t Chip) {
    StartChip(Chip);
    Flash([](pvsim::Sc144xxIntFlash& F) {
      F.PageEraseNs = 4'000;
      F.ProgramNs = 1'000;
      for (size_t i = 0; i < F.Program().size(); ++i) F.Program()[i] = uint8_t(i * 7);
      for (size_t b = 0; b < F.Layout().InfoBlocks.size(); ++b)
        for (size_t i = 0; i < F.Info(b).size(); ++i) F.Info(b)[i] = uint8_t(0x40 + b + i);
      return 0;
    });
  }
  void Run(const char* Command) {
    const ZvCommandHandler* handler = FindCommandHandler(Command);
    ASSERT_TRUE(handler) << Command;
    (*handler)({});
  }
};

TEST_F(Sc144xxFlashTest, InformationBlockEraseLeavesTheProgramFlash) {
  StartFlashChip(430);
  const auto before = Flash([](pvsim::Sc144xxIntFlash& F) { return F.Program(); });
  Run("8i");
  Flash([&](pvsim::Sc144xxIntFlash& F) {
    EXPECT_EQ(F.InfoErases, (std::vector<uint32_t>{0x80000, 0xC0000, 0x100000, 0x140000}));
    EXPECT_TRUE(F.PageErases.empty());
    EXPECT_EQ(F.Program(), before);
    for (size_t b = 0; b < 4; ++b) EXPECT_EQ(F.Info(b), std::vector<uint8_t>(0x100, 0xFF)) << b;
    EXPECT_EQ(F.ControllerValue(), 0);
    return 0;
  });
  const std::string out = Events.Printed();
  EXPECT_NE(out.find("Erasing SC14430 information blocks\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Done ("), std::string::npos) << out;
  EXPECT_EQ(out.find("timeout"), std::string::npos) << out;
}

// "8e": every page of the program flash once, then information block 1 says "not
// programmed" with its other bytes as they were.
TEST_F(Sc144xxFlashTest, ProgramFlashEraseRewritesTheMarkers) {
  struct Case {
    uint32_t Chip, Start, Size;
    std::map<size_t, uint8_t> Markers;  // bytes of block 1 the rewrite sets
  };
  const Case cases[] = {
      {430, 0x80000, 0x100000, {{2, 0xFF}, {3, 0xFF}, {8, 0x7A}, {9, 0x5A}, {10, 0x08}, {11, 0x00}}},
      {480, 0xF0000, 0xA0000, {{4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}, {8, 0xFF}, {9, 0xFF}, {10, 0xFF},
                               {11, 0xFF}, {12, 0xFF}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Chip);
    StartFlashChip(c.Chip);
    const auto block1 = Flash([](pvsim::Sc144xxIntFlash& F) { return F.Info(0); });
    Run("8e");
    Flash([&](pvsim::Sc144xxIntFlash& F) {
      std::vector<uint32_t> pages;
      for (uint32_t a = c.Start; a < c.Start + c.Size; a += 0x400) pages.push_back(a);
      EXPECT_EQ(F.PageErases, pages);
      EXPECT_EQ(F.Program(), std::vector<uint8_t>(c.Size, 0xFF));
      std::vector<uint8_t> expected = block1;
      for (auto [at, value] : c.Markers) expected[at] = value;
      EXPECT_EQ(F.Info(0), expected);
      // Information block 1: its pages of 1 KB.
      EXPECT_EQ(F.InfoErases, c.Chip == 480 ? (std::vector<uint32_t>{0xF0000, 0xF0400}) : std::vector<uint32_t>{0x80000});
      return 0;
    });
    // After a load the same rewrite marks the flash programmed: the markers only clear
    // bits, so they are programmed in place, the block is not erased again and its other
    // bytes stay.
    const auto erasedBlock = Flash([](pvsim::Sc144xxIntFlash& F) { return F.Info(0); });
    const size_t infoErases = Flash([](pvsim::Sc144xxIntFlash& F) { return F.InfoErases.size(); });
    MarkSc144xxFlashProgrammed();
    Flash([&](pvsim::Sc144xxIntFlash& F) {
      EXPECT_EQ(F.InfoErases.size(), infoErases);
      const size_t from = c.Chip == 480 ? 4 : 2, to = c.Chip == 480 ? 8 : 4;  // FPROG's bytes
      for (size_t i = 0; i < erasedBlock.size(); ++i)
        if (i < from || i >= to) EXPECT_EQ(F.Info(0)[i], erasedBlock[i]) << i;
      if (c.Chip == 480)
        EXPECT_EQ(std::vector<uint8_t>(F.Info(0).begin() + 4, F.Info(0).begin() + 8),
                  (std::vector<uint8_t>{0x70, 0x50, 0, 0}));
      else
        EXPECT_EQ(std::string(F.Info(0).begin() + 2, F.Info(0).begin() + 4), "pP");
      return 0;
    });
    EXPECT_EQ(Events.Printed().find("timeout"), std::string::npos);
    Probes.clear();
    Events.Clear();
  }
}

TEST_F(Sc144xxFlashTest, WriteProtectedProgramFlashStaysAsItIs) {
  StartFlashChip(430);
  Flash([](pvsim::Sc144xxIntFlash& F) {
    F.Info(0)[0] = 'w';
    F.Info(0)[1] = 'W';
    return 0;
  });
  const auto before = Flash([](pvsim::Sc144xxIntFlash& F) { return F.Program(); });
  Run("8e");
  Flash([&](pvsim::Sc144xxIntFlash& F) {
    EXPECT_EQ(F.Program(), before);
    EXPECT_TRUE(F.PageErases.empty());
    EXPECT_EQ(std::string(F.Info(0).begin(), F.Info(0).begin() + 2), "wW");
    EXPECT_EQ(F.Info(0)[2], 0xFF);
    return 0;
  });
}

// The record: a page is erased once while the record holds; pages outside its 1 MB every
// time.
TEST_F(Sc144xxFlashTest, ErasedPageRecordErasesEachPageOnce) {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  auto eraser = [&](int32_t, uint32_t Address, uint32_t Size) {
    calls.push_back({Address, Size});
    return true;
  };
  ClearSc144xxErasedPages();
  Sc144xxErased.Base = 0x80000;
  EXPECT_TRUE(EraseSc144xxPages(1, 0x80100, 0x200, eraser));  // inside one page
  EXPECT_TRUE(EraseSc144xxPages(1, 0x80300, 0x10, eraser));   // the same page again
  EXPECT_TRUE(EraseSc144xxPages(1, 0x80300, 0x900, eraser));  // that page and two more
  EXPECT_TRUE(EraseSc144xxPages(1, 0x180000, 0x10, eraser));  // beyond the record
  EXPECT_TRUE(EraseSc144xxPages(1, 0x180000, 0x10, eraser));
  EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{
                       {0x80100, 0x200}, {0x80400, 0x400}, {0x80800, 0x400}, {0x180000, 0x10}, {0x180000, 0x10}}));
  // A failing erase ends the walk.
  calls.clear();
  ClearSc144xxErasedPages();
  EXPECT_FALSE(EraseSc144xxPages(1, 0x80000, 0x1000, [&](int32_t, uint32_t A, uint32_t S) {
    calls.push_back({A, S});
    return A < 0x80800;
  }));
  EXPECT_EQ(calls.size(), 3u);
}

TEST_F(Sc144xxFlashTest, HostWriteProgramsSingleBytesInTheirHalfword) {
  StartFlashChip(430);
  Flash([](pvsim::Sc144xxIntFlash& F) {
    std::fill(F.Info(0).begin(), F.Info(0).end(), 0xFF);
    std::fill(F.Program().begin(), F.Program().end(), 0xFF);
    return 0;
  });
  Sc144xxErased.InfoBlockMode = true;
  const uint8_t one = 0x12;
  WriteSc144xxFlashByHost(1, 0x80001, &one, 1);
  Sc144xxErased.InfoBlockMode = false;
  bool halfword = false;
  for (const auto& r : BusAccesses())
    if (r.Op == pvsim::AccessOp::MemWrite && r.Address == 0x80000 && r.Length == 2 && (r.Value & 0xFFFF) == 0x12FF)
      halfword = true;
  EXPECT_TRUE(halfword);
  // An unaligned run in program mode: bytes, a halfword and words as the bus allows.
  const uint8_t data[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  WriteSc144xxFlashByHost(1, 0x90003, data, sizeof data);
  Flash([&](pvsim::Sc144xxIntFlash& F) {
    EXPECT_EQ(F.Info(0)[0], 0xFF);
    EXPECT_EQ(F.Info(0)[1], 0x12);
    EXPECT_EQ(F.Info(0)[2], 0xFF);
    EXPECT_EQ(std::vector<uint8_t>(F.Program().begin() + 0x10003, F.Program().begin() + 0x1000E),
              std::vector<uint8_t>(data, data + sizeof data));
    EXPECT_EQ(F.Program()[0x10002], 0xFF);
    EXPECT_EQ(F.Program()[0x1000E], 0xFF);
    EXPECT_EQ(F.ControllerValue(), 0);
    return 0;
  });
}

TEST_F(Sc144xxFlashTest, BusyThatNeverEndsTimesOutEachStepAndGoesOn) {
  StartFlashChip(430);
  Flash([](pvsim::Sc144xxIntFlash& F) {
    F.StuckBusy = true;
    return 0;
  });
  SteppingClock clock;
  zvclock::ScopedSource use(&clock);
  EXPECT_FALSE(EraseSc144xxPageByHost(1, 0x80400));
  const std::string out = Events.Printed();
  size_t count = 0;
  for (size_t at = 0; (at = out.find("SC144xx: WaitFlashReady: timeout.\n", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 3u) << out;
  // The controller is back to program enable, erase enable off.
  EXPECT_EQ(Flash([](pvsim::Sc144xxIntFlash& F) { return F.ControllerValue(); }) & 0x3, 0x1);
}

// A rewrite whose read of the block fails erases nothing: the block keeps its settings.
// The markers must be erased here, so the rest of the block is read after its marker
// fields; that read fails.
TEST_F(Sc144xxFlashTest, RewriteThatCannotReadTheBlockLeavesIt) {
  StartFlashChip(430);
  const auto block1 = Flash([](pvsim::Sc144xxIntFlash& F) { return F.Info(0); });
  pvsim::Fault f;
  f.Kind = pvsim::FaultKind::ShortReply;
  f.Command = kPvCmdSdiReadMem;
  f.Param = 0;
  // The write-disable poll and the marker fields come first; then the rest of the block
  // (the chip number is known by then).
  ASSERT_EQ(GetSc144xxChip(false), 430u);
  f.After = 2;
  Probes[0]->Faults().Add(f);
  RewriteSc144xxInfoBlock1(true);
  Flash([&](pvsim::Sc144xxIntFlash& F) {
    EXPECT_TRUE(F.InfoErases.empty());
    EXPECT_EQ(F.Info(0), block1);
    return 0;
  });
  EXPECT_NE(Events.Printed().find("information block 1"), std::string::npos) << Events.Printed();
}

// ---- SPI flash ---------------------------------------------------------------------

TEST_F(Sc144xxFlashTest, Sc14452HostReadMovesWordsOnceTheCountAllows) {
  StartChip(452);
  Spi([](pvsim::Sc144xxSpi& S) {
    for (size_t i = 0; i < S.Nor().Contents().size(); ++i) S.Nor().Contents()[i] = uint8_t(i * 13 + (i >> 8));
    return 0;
  });
  uint8_t buffer[7];
  EXPECT_TRUE(ReadSc14452SpiByHost(0x1234, buffer, 7));  // sets the link up first
  EXPECT_TRUE(Sc14452SpiLink);
  const auto counts = Spi([](pvsim::Sc144xxSpi& S) { return std::pair(S.Transfers, S.Transfers32); });
  const auto before = counts.first, before32 = counts.second;
  EXPECT_TRUE(ReadSc14452SpiByHost(0x1234, buffer, 7));
  Spi([&](pvsim::Sc144xxSpi& S) {
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(buffer[i], S.Nor().Contents()[0x1234 + i]) << i;
    EXPECT_EQ(S.Transfers - before, 4u + 3u + 1u);  // command and address, three bytes, one word
    EXPECT_EQ(S.Transfers32 - before32, 1u);
    EXPECT_TRUE(S.ChipSelectHigh());
    return 0;
  });
}

TEST_F(Sc144xxFlashTest, Sc14452HostReadThatTimesOutFillsTheRestAndReleasesTheFlash) {
  StartChip(452);
  uint8_t buffer[16];
  EXPECT_TRUE(ReadSc14452SpiByHost(0, buffer, 4));
  ASSERT_TRUE(Sc14452SpiLink);
  Spi([](pvsim::Sc144xxSpi& S) {
    S.Stalled = true;
    return 0;
  });
  SteppingClock clock;
  zvclock::ScopedSource use(&clock);
  std::memset(buffer, 0x55, sizeof buffer);
  EXPECT_FALSE(ReadSc14452SpiByHost(0x100, buffer, sizeof buffer));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), std::vector<uint8_t>(16, 0xEE));
  EXPECT_FALSE(Sc14452SpiLink);
  EXPECT_TRUE(Spi([](pvsim::Sc144xxSpi& S) { return S.ChipSelectHigh(); }));
}

// The SC14452's SPI clock as its clock tables give it: Fsys (the crystal the core runs
// from, 10.368 MHz) divided by the SPI2 source divider (0xFF401E bits 10..15, 64 while the
// register is below 1024; further by the low-power divider when select-B bit 9 is set) and
// by the controller's (8, 4, 2, 14 by control bits 3..4). A byte takes eight such clocks;
// with the clock off (0xFF4020 bit 14 clear) the transfer never ends.
TEST_F(Sc144xxFlashTest, Sc14452SpiTransferTakesEightClocksOfItsDividers) {
  struct Case {
    uint16_t Source, Enable, Control, LowPower;
    uint64_t ByteNs;  // 0: never ends
  };
  const Case cases[] = {
      {0x0400, 0x4000, 0x4017, 0, 1543},      // Fsys / 1 / 2: the fastest
      {0x0800, 0x4000, 0x4017, 0, 3086},      // source / 2
      {0x2024, 0x4000, 0x4017, 0, 12345},     // the debugger's set-up: source / 8
      {0x0024, 0x4000, 0x4017, 0, 98765},     // below 1024: / 64
      {0x0400, 0x4000, 0x4007, 0, 6172},      // controller / 8
      {0x0400, 0x4000, 0x400F, 0, 3086},      // controller / 4
      {0x0400, 0x4000, 0x401F, 0, 10802},     // controller / 14
      {0x0400, 0x4000, 0x4017, 4, 6172},      // low-power divider 4
      {0x0400, 0x0090, 0x4017, 0, 0},         // no clock
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Source << " " << c.Enable << " " << c.Control);
    StartChip(452);
    Model([](pvsim::Sc144xxTarget& T) { T.SetCosts(0, 0); });  // the accesses take no time
    Sc144xxWrite16(0xFF401E, c.Source);
    Sc144xxWrite16(0xFF4020, c.Enable);
    Sc144xxWrite16(0xFF404A, c.LowPower);
    Sc144xxWrite16(0xFF4048, c.LowPower ? 0x200 : 0);
    Sc144xxWrite16(0xFF4950, c.Control);
    const uint64_t start = Model([](pvsim::Sc144xxTarget& T) { return T.NowNs(); });
    Sc144xxWrite16(0xFF4952, 0x05);
    const uint64_t started = Model([](pvsim::Sc144xxTarget& T) { return T.NowNs(); });
    ASSERT_EQ(started, start);
    const uint64_t wait = c.ByteNs ? c.ByteNs : 1'000'000'000;
    Model([&](pvsim::Sc144xxTarget& T) { T.AdvanceNs(wait - 1); });
    EXPECT_EQ(ProbeRead16(0xFF4950) & 0x2000, 0);
    Model([](pvsim::Sc144xxTarget& T) { T.AdvanceNs(1); });
    EXPECT_EQ(ProbeRead16(0xFF4950) & 0x2000, c.ByteNs ? 0x2000 : 0);
    MapDeleteAll();
    Probes.clear();
  }
}

// While a 32-bit transfer is on the wire its two data words are the controller's shift
// register: the bits still to go out on top, the bits come in so far below them. Code that
// takes the words before the end flag gets that, not the flash's answer.
TEST_F(Sc144xxFlashTest, Sc14452DataWordsAreTheShiftRegisterUntilTheTransferEnds) {
  StartChip(452);
  Model([](pvsim::Sc144xxTarget& T) { T.SetCosts(0, 0); });
  Sc144xxWrite16(0xFF401E, 0x0400);
  Sc144xxWrite16(0xFF4020, 0x4000);
  Sc144xxWrite16(0xFF4950, 0x4117);  // 32 bits a transfer, Fsys / 2: 6172 ns
  Sc144xxWrite16(0xFF4834, 0x0008);  // chip select low
  Sc144xxWrite16(0xFF4954, 0x9F12);
  Sc144xxWrite16(0xFF4952, 0x3456);  // identification, then three bytes of no account
  const auto words = [] { return uint32_t(ProbeRead16(0xFF4954)) << 16 | ProbeRead16(0xFF4952); };
  const uint32_t sent = 0x9F123456;
  EXPECT_EQ(words(), sent);
  Model([](pvsim::Sc144xxTarget& T) { T.AdvanceNs(1543); });  // 8 bits moved
  const uint32_t quarter = words();
  Model([](pvsim::Sc144xxTarget& T) { T.AdvanceNs(1543); });  // 16
  const uint32_t half = words();
  Model([](pvsim::Sc144xxTarget& T) { T.AdvanceNs(6172 - 2 * 1543); });
  ASSERT_EQ(ProbeRead16(0xFF4950) & 0x2000, 0x2000);
  const uint32_t received = words();
  EXPECT_EQ(received & 0xFFFFFF, 0xEF4015u) << std::hex << received;  // maker and device after the command byte
  EXPECT_EQ(quarter, sent << 8 | received >> 24) << std::hex << quarter;
  EXPECT_EQ(half, sent << 16 | received >> 16) << std::hex << half;
}

TEST_F(Sc144xxFlashTest, SpiAreaReadsThroughTheHostOnlyOnTheSc14452) {
  StartChip(452);
  Spi([](pvsim::Sc144xxSpi& S) {
    S.Nor().Contents()[0x20] = 0xA5;
    return 0;
  });
  ZvMap* area = MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
  ASSERT_TRUE(dynamic_cast<ZvSc144xxSpiMap*>(area));
  uint8_t byte = 0;
  EXPECT_TRUE(area->Read(6, 0x20, &byte, 1));
  EXPECT_EQ(byte, 0xA5);
  MapDeleteAll();
  Probes.clear();

  StartChip(441);
  area = MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
  uint8_t bytes[4] = {};
  EXPECT_FALSE(area->Read(6, 0x20, bytes, 4));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(4, 0xEE));
  for (const auto& r : BusAccesses()) EXPECT_NE(r.Address & 0xFFFF00, 0xFF4900u) << r.Address;
}

// A host read whose transfers never end (the model's stall: the controller's busy flag
// never clears) is no read: the area says so, and what the views read through the memory
// layer is unread (??), not 0xEE bytes of the flash.
TEST_F(Sc144xxFlashTest, Sc14452HostReadThatTimesOutIsNoRead) {
  StartChip(452);
  Spi([](pvsim::Sc144xxSpi& S) {
    S.Nor().Contents()[0x20] = 0xA5;
    return 0;
  });
  ZvMap* area = MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
  uint8_t byte = 0;
  ASSERT_TRUE(area->Read(6, 0x20, &byte, 1));
  ASSERT_EQ(byte, 0xA5);
  Spi([](pvsim::Sc144xxSpi& S) {
    S.Stalled = true;
    return 0;
  });
  SteppingClock clock;
  zvclock::ScopedSource use(&clock);
  uint8_t bytes[4] = {};
  EXPECT_FALSE(area->Read(6, 0x20, bytes, 4));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(4, 0xEE));
  EXPECT_FALSE(ReadTargetMemoryChecked(6, 0x20, bytes, 4));
  TargetRange range;
  ASSERT_TRUE(CheckTargetRange(6, 0x20, 4, RangeRules{}, &range, nullptr));
  TargetReader reader;
  uint8_t unread[4] = {};
  EXPECT_FALSE(reader.Read(range, bytes, unread));
  EXPECT_EQ(std::vector<uint8_t>(unread, unread + 4), std::vector<uint8_t>(4, 1));
  EXPECT_EQ(reader.UnreadBytes(), 4u);
}

TEST_F(Sc144xxFlashTest, FlashCommandsOnAPartWithoutSpiFlashSaySo) {
  StartChip(110);
  MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x3FFFFF});
  IdentifyFlash(false);
  EXPECT_NE(Events.Printed().find("This command is not available on 110.\n"), std::string::npos) << Events.Printed();
}

// ---- LMX510x -----------------------------------------------------------------------

TEST(Lmx510xProtectionWordTest, NewWordFromTheArguments) {
  struct Case {
    uint16_t Current;
    uint32_t Boot;
    bool Empty;
    int32_t Isp;
    uint16_t Expected;
  } const cases[] = {
      {0xFFFF, 0, true, 0, 0xFFFF},       // erased part: no change
      {0xFFFF, 1024, false, -1, 0xFF8D},  // ISP kept, 1 KB boot area (field 13)
      {0xFC0F, 1024, false, -1, 0xFC0D},
      {0xFFFF, 600, true, 5, 0xFC7D},     // 2 units, ISP cleared
      {0xFC00, 0, false, 0, 0xFF8F},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Lmx510xProtectionWord(c.Current, c.Boot, c.Empty, c.Isp), c.Expected) << std::hex << c.Current;
}

class Lmx510xTest : public Sc144xxFlashTest {
 protected:
  template <typename F>
  auto Lmx(F&& Fn) {
    return WithTarget([&](pvsim::SparseTarget& T) { return Fn(*pvsim::Lmx510xFlash::Of(T)); });
  }
  void StartLmx(uint32_t Chip = 5100) {
    StartProbe("pvsim0", std::make_unique<pvsim::Lmx510xTarget>(Chip));
    Connect();
    Lmx([](pvsim::Lmx510xFlash& F) {
      F.PageEraseNs = F.InfoEraseNs = 4'000;
      F.WordNs = 1'000;
      for (uint32_t i = 0; i < 127; ++i) F.SetInfoWord(i, uint16_t(0x1000 + i));
      for (size_t i = 0; i < F.Flash().size(); ++i) F.Flash()[i] = uint8_t(i);
      return 0;
    });
    ClearAccesses();
    Events.Clear();
  }
  void Run(const char* Command, ZvCommandArgs Args = {}) {
    const ZvCommandHandler* handler = FindCommandHandler(Command);
    ASSERT_TRUE(handler) << Command;
    (*handler)(Args);
  }
};

TEST_F(Lmx510xTest, RamTestRangeOfTheLmx5102IsFoundByProbing) {
  // The identification gives every LMX510x the LMX5100's RAM; the LMX5102 has its own.
  StartLmx(5102);
  TargetAddress Start{1, 0xEC000}, End{1, 0xEE7FF};
  RamTestDefaultRange(&Start, &End);
  EXPECT_EQ(Start, (TargetAddress{1, 0xE4000}));
  EXPECT_EQ(End, (TargetAddress{1, 0xE7FFF}));
}

TEST_F(Lmx510xTest, ProtectionWordUpdateKeepsTheBlockAndSkipsNoChange) {
  StartLmx();
  Run("xb", {0u, 1u, 0u});  // already 0xFFFF
  EXPECT_TRUE(Lmx([](pvsim::Lmx510xFlash& F) { return F.InfoErases.empty(); }));
  EXPECT_EQ(Events.Printed().find("NOTE"), std::string::npos) << "nothing was erased: " << Events.Printed();
  Run("xb", {0x400u, 0u, 0xFFFFFFFFu});
  Lmx([](pvsim::Lmx510xFlash& F) {
    EXPECT_EQ(F.InfoErases, std::vector<uint32_t>{1});
    EXPECT_EQ(F.InfoWord(127), 0xFF8D);
    for (uint32_t i = 0; i < 127; ++i) EXPECT_EQ(F.InfoWord(i), 0x1000 + i) << i;
    return 0;
  });
  const std::string out = Events.Printed();
  EXPECT_NE(out.find("Flash protection word: FF8D\n"
                     "  Boot area.......: 1024 bytes (code area start at 0x0400)\n"
                     "  Empty bits......: 0x0\n"
                     "  In-system prog..: 0x7\n"
                     "  Read protection.: 0x7\n"
                     "  Write protection: 0x7\n"
                     "Environment:\n"
                     "  ENV2..0: 0x7\n"
                     "  Internal ROM Enabled (IRE)\n"
                     "LMX5100 starts in IRE/ERE mode from Code Area start address (0x400)\n"
                     "\nNOTE: Information block 1 (128 bytes) was erased and written again with the new "
                     "protection word; the program flash was not erased.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Detected chip:\n  LMX5100\n"), std::string::npos) << out;
}

// The line "xp" ends with: where the part starts, from the environment (only IRE or ERE
// have one), the empty bits, the ISP field and the boot area. ISP mode only while the empty
// bits say the flash holds no program; a programmed flash starts in IRE/ERE mode.
TEST_F(Lmx510xTest, ProtectionWordShowsWhereThePartStarts) {
  struct Case {
    uint16_t Word;
    uint8_t Env;
    const char* Last;  // the last line of the output
  };
  const Case cases[] = {
      {0xFFFF, 7, "LMX5100 starts in ISP mode and is kept in it's reset state\n"},  // erased: no boot area
      {0xFFFD, 7, "LMX5100 starts in ISP mode from address 0\n"},                    // erased, 1 KB boot area
      {0xFC7D, 7, "LMX5100 starts in ISP mode and is kept in it's reset state\n"},  // erased, ISP field clear
      {0xFF8F, 7, "LMX5100 starts in IRE/ERE mode from address 0\n"},               // after a load
      {0xFF8D, 3, "LMX5100 starts in IRE/ERE mode from Code Area start address (0x400)\n"},
      {0xFC0D, 7, "LMX5100 starts in IRE/ERE mode from address 0\n"},               // programmed, ISP clear
      {0xFFFD, 6, "  In-System-Programming (ISP)\n"},                                // the pins decide
      {0xFF8F, 0, "  Development System (DEV)\n"},
  };
  StartLmx();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Word);
    Lmx([&](pvsim::Lmx510xFlash& F) {
      F.SetInfoWord(127, c.Word);
      F.SetEnvironment(c.Env);
      return 0;
    });
    Events.Clear();
    Run("xp");
    const std::string out = Events.Printed();
    char word[40];
    std::snprintf(word, sizeof word, "Flash protection word: %04X\n", c.Word);
    EXPECT_NE(out.find(word), std::string::npos) << out;
    ASSERT_GE(out.size(), std::strlen(c.Last));
    EXPECT_EQ(out.substr(out.size() - std::strlen(c.Last)), c.Last) << out;
  }
}

// "xb" refuses, in one line and before any register of the part is written, a boot area
// above the 7680 bytes the field holds and a part that is no LMX510x; the word stays.
TEST_F(Lmx510xTest, ProtectionWordRefusalsWriteNothing) {
  StartLmx();
  Lmx([](pvsim::Lmx510xFlash& F) {
    F.SetInfoWord(127, 0xFFFF);
    return 0;
  });
  ClearAccesses();
  Run("xb", {0x2000u, 0u, 0u});
  EXPECT_EQ(Events.Printed(),
            "Error: Boot area size 0x2000 is above 0x1E00 (7680 bytes); the protection word is unchanged.\n");
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty()) << "no register written";
  EXPECT_TRUE(Lmx([](pvsim::Lmx510xFlash& F) { return F.InfoErases.empty() && F.InfoWord(127) == 0xFFFF; }));
  // The largest boot area is taken: 15 units of 512 bytes, field 0.
  Events.Clear();
  Run("xb", {0x1E00u, 0u, 0xFFFFFFFFu});
  EXPECT_TRUE(Lmx([](pvsim::Lmx510xFlash& F) { return F.InfoWord(127) == 0xFF80; }));
  EXPECT_NE(Events.Printed().find("NOTE: Information block 1 (128 bytes) was erased"), std::string::npos)
      << Events.Printed();
}

// On a CR16C that is no LMX510x (RAM where the LMX510x has its flash) "xb" is refused,
// and the places its detection tried hold what they held.
TEST_F(Lmx510xTest, TheProtectionWordIsRefusedOnAPartThatIsNoLmx510x) {
  StartProbe("pvsim0", std::make_unique<pvsim::SdiTarget>());
  Connect();
  const std::vector<uint8_t> marks = {0x11, 0x22, 0x33, 0x44};
  WithTarget([&](pvsim::SparseTarget& T) {
    for (uint32_t at : {0u, 0xE4000u, 0xEC000u}) T.Memory(pvsim::MemSpace::Sdi).Load(at, marks);
    return 0;
  });
  ClearAccesses();
  Events.Clear();
  Run("xb", {0u, 0u, 0u});
  EXPECT_EQ(Events.Printed(), "Error: No LMX510x found on this part; the protection word is unchanged.\n");
  for (const auto& r : Accesses(pvsim::AccessOp::MemWrite))
    EXPECT_LT(r.Address, 0xFFF900u) << "a register of the part written: " << std::hex << r.Address;
  for (uint32_t at : {0u, 0xE4000u, 0xEC000u})
    EXPECT_EQ(WithTarget([&](pvsim::SparseTarget& T) { return T.Memory(pvsim::MemSpace::Sdi).Peek(at, 4); }), marks)
        << std::hex << at;
}

TEST_F(Lmx510xTest, SuspiciousWordIsNeverRewritten) {
  StartLmx();
  Lmx([](pvsim::Lmx510xFlash& F) {
    F.SetInfoWord(127, 0x1FFF);  // write protection on
    return 0;
  });
  Lmx5100SetProtectionWord(0, true, 0);
  EXPECT_TRUE(Lmx([](pvsim::Lmx510xFlash& F) { return F.InfoErases.empty() && F.InfoWord(127) == 0x1FFF; }));
  EXPECT_NE(Events.Printed().find("Suspicious protection word 0x1FFF (update cancelled).\n"), std::string::npos);
}

TEST_F(Lmx510xTest, EraseCommandsEraseEveryPageAndBothBlocks) {
  StartLmx(5102);
  Lmx([](pvsim::Lmx510xFlash& F) {
    F.SetInfoWord(127, 0xFC0D);
    return 0;
  });
  Run("xe");
  Lmx([](pvsim::Lmx510xFlash& F) {
    EXPECT_EQ(F.PageErases.size(), 256u);
    EXPECT_EQ(F.Flash(), std::vector<uint8_t>(0x40000, 0xFF));
    EXPECT_EQ(F.InfoWord(127), 0xFFFF);  // unprotected, empty and ISP bits set
    EXPECT_EQ(F.InfoWord(64), 0x1040);
    return 0;
  });
  Run("xi");
  Lmx([](pvsim::Lmx510xFlash& F) {
    EXPECT_EQ(F.InfoErases, (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_EQ(F.InfoWord(3), 0xFFFF);
    EXPECT_EQ(F.Register8(0xFFF94C), 0);
    return 0;
  });
  Run("xp");
  EXPECT_NE(Events.Printed().find("Detected chip:\n  LMX5102\n"), std::string::npos) << Events.Printed();
  // The end of a load clears the empty bits without an erase.
  const auto erases = Lmx([](pvsim::Lmx510xFlash& F) { return F.InfoErases.size(); });
  Sc144xxWrite16(0xFFF944, 0xFFFF);
  Sc144xxWrite16(0xFFF946, 0xFFFF);
  Sc144xxWrite8(0xFFF94C, 0x22);
  Lmx510xClearEmptyBits();
  Lmx([&](pvsim::Lmx510xFlash& F) {
    EXPECT_EQ(F.InfoWord(127), 0xFF8F);
    EXPECT_EQ(F.InfoErases.size(), erases);
    return 0;
  });
}

// The status and the information block as the part answers them: a read the probe answers
// short is neither "ready" (the wait runs to its time-out) nor a word of the block.
TEST_F(Lmx510xTest, ReadsThePartDidNotAnswerAreNoStatusAndNoWords) {
  StartLmx();
  pvsim::Fault f;
  f.Kind = pvsim::FaultKind::ShortReply;
  f.Command = kPvCmdSdiReadMem;
  f.Param = 0;
  f.Times = -1;
  Probes[0]->Faults().Add(f);
  {
    SteppingClock clock;
    zvclock::ScopedSource use(&clock);
    EXPECT_FALSE(Lmx510xWaitFlashReady()) << "a status not read was taken for ready";
  }
  Probes[0]->Faults().Clear();
  f.Times = 1;
  f.After = 5;  // the sixth word
  Probes[0]->Faults().Add(f);
  uint16_t words[64];
  std::fill(std::begin(words), std::end(words), 0x5555);
  EXPECT_FALSE(Lmx510xInfoBlockAccess(true, 1, words));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(words[i], 0x1000 + 64 + i) << i;
  for (uint32_t i = 5; i < 64; ++i) EXPECT_EQ(words[i], 0x5555) << i;
  Probes[0]->Faults().Clear();
}

// The flash steps that switch the control register by reading it and writing it back stop
// when that read fails (the probe's reply cut short): nothing is written, no page or block
// is erased, the register and the flash hold what they held, and the line says which
// register could not be read.
TEST_F(Lmx510xTest, AStepThatCannotReadItsRegisterWritesNothing) {
  const struct {
    const char* Step;
    uint32_t Register;
    bool (*Run)();
  } cases[] = {
      {"page erase", 0xFFF94C, [] { return Lmx510xErasePage(1, 0x400, 0x400); }},
      {"information block erase", 0xFFF94C, [] { return Lmx510xEraseInfoBlock(1); }},
      {"clock output", 0xFFF910,
       [] {
         EnableLmx510xClockOutput();
         return false;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Step);
    StartLmx();
    const auto before = Lmx([&](pvsim::Lmx510xFlash& F) { return std::make_pair(F.Flash(), F.Register8(c.Register)); });
    pvsim::Fault f;
    f.Kind = pvsim::FaultKind::ShortReply;
    f.Command = kPvCmdSdiReadMem;
    f.Param = 0;
    Probes[0]->Faults().Add(f);
    EXPECT_FALSE(c.Run());
    EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty()) << "a write after the failed read";
    Lmx([&](pvsim::Lmx510xFlash& F) {
      EXPECT_TRUE(F.PageErases.empty());
      EXPECT_TRUE(F.InfoErases.empty());
      EXPECT_EQ(F.Flash(), before.first);
      EXPECT_EQ(F.Register8(c.Register), before.second);
      return 0;
    });
    const std::string out = Events.Printed();
    char line[64];
    std::snprintf(line, sizeof line, "Error: Cannot read the register at %X (0x", c.Register);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find("clock output on ENV1"), std::string::npos) << out;
    Probes[0]->Faults().Clear();
    DisconnectTarget();
    Probes.clear();
  }
}

TEST_F(Lmx510xTest, FrequencySettingsWriteTheirRow) {
  StartLmx();
  Run("!xf", {7u});
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty());
  EXPECT_EQ(Accesses(pvsim::AccessOp::MemRead).size(), 8u);  // a byte of each of the first 8 pages
  ClearAccesses();
  Run("!xf", {3u});
  std::vector<std::string> writes;
  for (const auto& r : Accesses(pvsim::AccessOp::MemWrite)) {
    char line[48];
    std::snprintf(line, sizeof line, "W %u %06X=%0*X", r.Length * 8, r.Address, int(r.Length * 2),
                  r.Length >= 4 ? r.Value : r.Value & ((1u << (8 * r.Length)) - 1));
    writes.push_back(line);
  }
  ASSERT_GE(writes.size(), 20u);
  EXPECT_EQ(writes[0], "W 8 FFF910=94");
  EXPECT_NE(std::find(writes.begin(), writes.end(), "W 8 FFF95C=F4"), writes.end());
  EXPECT_EQ(writes.back(), "W 8 FFF94E=FF");
}

}  // namespace
