// CY4xxx flash through the SROM calls of the chip model (test mode, silicon id, latch, row
// program, erase all), the meta-data area that is never written, the test-mode time-out;
// the DA1458x RAM area and debug-reset recipes; "qd".
#include <QProcess>

#include <cstring>
#include <fstream>

#include "Da14xxxFixture.h"
#include "Da1458xCy4xxx.h"
#include "Da14xxxPower.h"
#include "Faults.h"
#include "PvProtocol.h"
#include "FrameTestApp.h"
#include "Sdb.h"
#include "TargetSeams.h"
#include "ZvHelpers.h"
#include "ZvConfig.h"
#include "ZvFlashTypes.h"
#include "ZvPreferences.h"
#include "ZvlLoad.h"

namespace {
constexpr uint32_t kWriteAll = kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify;

class Cy4xxxTest : public Da14xxxTest {
 protected:
  void SetUp() override {
    FrameTestApp();
    Da14xxxTest::SetUp();
    RestoreDefaultLoadSeams();
    ZvPreferences.Flags = 0xFFFF0273;
    for (LoadSet& s : ZvConfig.Files) s = LoadSet{{}, 0xFF, 0, 0, 0};
    ConnectSoc("cy4xxx", 0);
    SocCreateDefaultMaps();
  }
  void TearDown() override {
    RestoreDefaultLoadSeams();
    ClearLoadFiles();
    SdbTerminate();
    Da14xxxTest::TearDown();
  }
  // Bytes at Address as an Intel HEX file written by objcopy, in load set Index.
  void SetHex(int Index, const std::vector<uint8_t>& Bytes, uint32_t Address) {
    const std::string stem = Folder.Path() + "/piece" + std::to_string(Index);
    std::ofstream(stem + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
    QProcess objcopy;
    objcopy.start("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses",
                              QString::number(Address), QString::fromStdString(stem + ".bin"),
                              QString::fromStdString(stem + ".hex")});
    ASSERT_TRUE(objcopy.waitForFinished(20000));
    ASSERT_EQ(objcopy.exitCode(), 0);
    LoadSet& s = ZvConfig.Files[Index];
    std::snprintf(s.Name, sizeof s.Name, "%s.hex", stem.c_str());
    s.Flags = kWriteAll | kLoadEnabled;
  }
  std::vector<uint8_t> FlashBytes(uint32_t Length) {
    return WithSoc([&](pvsim::Da14xxxTarget& t) {
      return t.Memory(pvsim::MemSpace::Swd).Peek(0, Length);
    });
  }
  // SROM calls started, by opcode.
  size_t Calls(uint32_t Opcode) {
    size_t n = 0;
    for (const auto& [address, value] : WritesIn(kCy4xxxSysReq, kCy4xxxSysReq + 4))
      if (value == (0x80000000u | Opcode)) ++n;
    return n;
  }
  void Protect(bool On) {
    Probes.at(0)->With([&](pvsim::ProbeModel& m) { pvsim::Cy4xxxProtect(m.Target(), On); });
  }
};
}  // namespace

TEST_F(Cy4xxxTest, IdentifyEntersTestModeAndReportsTheSiliconId) {
  IdentifyFlash(false);
  EXPECT_EQ(Output.Text(),
            "CY4xx:\n  Family: 93\n  Revision: 1.1\n  ID: 4c8\n  Protection: Open\n"
            "  Chip: 9311c804\n");
  EXPECT_EQ(Peek32(kCy4xxxLoop), 0xE7FD3001u);
  EXPECT_EQ(WritesIn(kCy4xxxTestCtrl, kCy4xxxTestCtrl + 4).size(), 1u);
  // The loop ran for the calls; the end of the command stops it.
  EXPECT_FALSE(CpuHooks.CpuIsRunning());
  EXPECT_EQ(Calls(0x15), 1u);
  EXPECT_EQ(Calls(0x00), 2u);  // at the open and for the report
}

// Test mode runs its loop in Thumb state whatever state the core stopped in: a core halted
// out of a blank flash's reset (T clear) would fault at the loop and lock up (PC FFFFFFFE).
TEST_F(Cy4xxxTest, TestModeRunsItsLoopInThumbState) {
  ASSERT_TRUE(CpuHooks.CpuWriteRegister);
  CpuHooks.CpuWriteRegister(16, 0);  // xPSR: T clear
  ZvMap* area = MapFindByType(MapTypeCy4xxxInt);
  ASSERT_TRUE(area);
  MapGeometry geometry{};
  ASSERT_TRUE(area->Control(MapOpen, &geometry, nullptr)) << Output.Text();
  area->Control(MapDone, &geometry, nullptr);
  ASSERT_FALSE(CpuHooks.CpuIsRunning());
  const uint32_t pc = CpuHooks.CpuReadRegister(15);
  EXPECT_TRUE(pc >= kCy4xxxLoop && pc < kCy4xxxLoop + 4) << std::hex << pc;
  EXPECT_NE(CpuHooks.CpuReadRegister(16) & 0x01000000u, 0u);
}

TEST_F(Cy4xxxTest, ALoadProgramsRowsSkipsZeroRowsAndNeverWritesMetaData) {
  std::vector<uint8_t> image = SampleBytes(0x200, 3);
  std::fill(image.begin() + 0x80, image.begin() + 0x100, 0);  // an erased row
  SetHex(0, image, 0);
  // Meta data the target does not hold: verified against the image, never written.
  SetHex(1, SampleBytes(0x40, 9), 0x90500000);
  ClearAccesses();
  ASSERT_TRUE(RunLoadHeadless()) << Output.Text();
  EXPECT_EQ(FlashBytes(0x200), image);
  EXPECT_EQ(Calls(0x0A), 1u);  // erase all
  EXPECT_EQ(Calls(0x06), 3u);  // rows 0, 2 and 3
  EXPECT_EQ(Calls(0x04), 3u);
  EXPECT_TRUE(WritesIn(0x90000000, 0xA0000000).empty());
  EXPECT_EQ(Output.Text().find("error"), std::string::npos) << Output.Text();
  // The CPU is halted at the end of the load.
  EXPECT_FALSE(CpuHooks.CpuIsRunning());
  // The meta data's check value comes from the image; bytes it does not hold give none.
  ZvMap* meta = MapFindAt(1, 0x90500000);
  ASSERT_TRUE(meta && meta->Type == MapTypeCy4xxxMeta);
  uint32_t crc = 0;
  EXPECT_TRUE(meta->Check(1, 0x90500000, 0x40, &crc));
  const std::vector<uint8_t> metaBytes = SampleBytes(0x40, 9);
  EXPECT_EQ(crc, Crc32(metaBytes.data(), 0x40));
  EXPECT_FALSE(meta->Check(1, 0x90500000, 0x80, &crc));
}

// A row whose latch data the probe did not confirm (the verdict of its write, the debug
// port's sticky flags, answered without them) is neither loaded into the latch nor
// programmed: the latch would hold what the part held before (the row before's block), and
// the row would be programmed with it and counted as written. The load fails in its line,
// and no row is programmed after it.
TEST_F(Cy4xxxTest, ARowWhoseLatchDataWasNotConfirmedIsNotProgrammed) {
  SetHex(0, SampleBytes(0x100, 5), 0);
  struct {
    int LatchWrites = 0;
    bool Armed = false;
  } seen;
  Probes[0]->SetReplyFilter([&seen](const pvsim::SimPacket& Request, pvsim::ShapedReply& Reply) {
    uint32_t Address = 0;
    if (Request.Command == kPvCmdSwdWriteMem && Request.Payload.size() >= 4) {
      std::memcpy(&Address, Request.Payload.data(), 4);
      if (Address == kCy4xxxParams + 8 && ++seen.LatchWrites == 2) seen.Armed = true;  // row 1's data
    } else if (seen.Armed && Request.Command == kPvCmdSwdAction && !Reply.Messages.empty()) {
      seen.Armed = false;
      std::vector<uint8_t>& Packet = Reply.Messages.front().Transfer;  // {command, sequence, length, payload}
      Packet.resize(4);
      Packet[2] = Packet[3] = 0;
    }
  });
  ClearAccesses();
  const bool Loaded = RunLoadHeadless();
  Probes[0]->SetReplyFilter(nullptr);
  EXPECT_FALSE(Loaded);
  EXPECT_NE(Output.Text().find("CY4xxx load latch failed.\n"), std::string::npos) << Output.Text();
  EXPECT_EQ(Calls(0x04), 1u) << "row 0's latch only";
  EXPECT_EQ(Calls(0x06), 1u) << "row 0 only";
}

TEST_F(Cy4xxxTest, EraseClearsTheFlashToZeros) {
  WithSoc([](pvsim::Da14xxxTarget& t) {
    t.Memory(pvsim::MemSpace::Swd).Load(0x100, std::vector<uint8_t>(0x80, 0x5A));
  });
  EraseFlash(false);
  EXPECT_EQ(FlashBytes(0x200), std::vector<uint8_t>(0x200, 0));
  EXPECT_EQ(Calls(0x0A), 1u);
}

// A part that refuses the debug halt cannot enter test mode: the entry reports failure
// (not success) and a load stops before anything is erased or written.
TEST_F(Cy4xxxTest, ATestModeTimeOutFailsTheOpen) {
  CpuRunControl(1);
  Protect(true);
  EXPECT_FALSE(Cy4xxxEnterTestMode());
  // The blank part locked up when it was let go (and said so); run control says why it
  // could not start the loop; the entry reports its failure.
  EXPECT_EQ(Output.Text(),
            "The CPU is locked up: it met a fault it could not take (a blank vector table?). A stop (g-) or a reset "
            "(r, rd) ends the lockup.\nCannot start CPU (already running).\nCY4xxx enter testmode failed.\n");

  WithSoc([](pvsim::Da14xxxTarget& t) {
    t.Memory(pvsim::MemSpace::Swd).Load(0, std::vector<uint8_t>(0x80, 0x11));
  });
  SetHex(0, SampleBytes(0x100, 4), 0);
  ClearAccesses();
  Output.Clear();
  EXPECT_FALSE(RunLoadHeadless());
  EXPECT_EQ(FlashBytes(0x80), std::vector<uint8_t>(0x80, 0x11));
  EXPECT_EQ(Calls(0x0A) + Calls(0x06), 0u);
  EXPECT_NE(Output.Text().find("CY4xxx enter testmode failed.\n"), std::string::npos)
      << Output.Text();

  // "fe" asks the core first: a running one is refused before the test mode is tried.
  Output.Clear();
  ClearAccesses();
  EraseFlash(false);
  EXPECT_EQ(Output.Text().rfind("Cannot access external flash while target CPU is running.\nErase failed (", 0), 0u)
      << Output.Text();
  EXPECT_EQ(Calls(0x0A) + Calls(0x06), 0u);
  EXPECT_EQ(FlashBytes(0x80), std::vector<uint8_t>(0x80, 0x11));
  Protect(false);
}

TEST_F(Cy4xxxTest, SromCallsFailWithTheirMessagesOutsideTestMode) {
  // No test mode, CPU halted: the call never ends and the wait gives up.
  EXPECT_EQ(Cy4xxxSromWait(10), 0u);
  EXPECT_FALSE(Cy4xxxSetTestClock());
  EXPECT_FALSE(Cy4xxxEraseAll());
  uint32_t chip = 1;
  EXPECT_FALSE(Cy4xxxGetSiliconId(&chip));
  EXPECT_EQ(Output.Text(),
            "CY4xxx set test clock failed.\nCY4xxx erase all failed.\nCY4xxx get silicon ID failed.\n");
  char buffer[24];
  EXPECT_STREQ(Cy4xxxProtectionName(3, buffer), "Kill");
  EXPECT_STREQ(Cy4xxxProtectionName(9, buffer), "Unknown (9)");
}

// ---- DA1458x -----------------------------------------------------------------------------

TEST_F(Da14xxxTest, Da1458xRamAreaConfiguresTheChipWhenOpened) {
  ConnectSoc("da1458x", 580);
  SocCreateDefaultMaps();
  ZvMap* ram = MapFindByType(MapTypeDa1458xRam);
  ASSERT_TRUE(ram);
  Poke16(0x50000012, 0x0001);
  Poke16(0x50003308, 0x0010);
  ClearAccesses();
  MapGeometry geometry{};
  EXPECT_TRUE(ram->Control(MapOpen, &geometry, nullptr));
  EXPECT_EQ(WritesIn(0x50000000, 0x60000000),
            (std::vector<std::pair<uint32_t, uint32_t>>{{0x50000012, 0x22}, {0x50003308, 0x2E}}));
  EXPECT_EQ(geometry.Size, 0u);
  ClearAccesses();
  EXPECT_TRUE(ram->Control(MapDone, &geometry, nullptr));
  EXPECT_TRUE(WritesIn(0x50000000, 0x60000000).empty());
}

// The RAM area's set-up and the power set-up write nothing built on a register they could
// not read (the probe's reply to the read cut short): the area does not open, the power
// sequence stops at that read, and the line names the register.
TEST_F(Da14xxxTest, SetUpsThatCannotReadARegisterWriteNothingBuiltOnIt) {
  const auto CutNextRead = [this] {
    pvsim::Fault f;
    f.Kind = pvsim::FaultKind::ShortReply;
    f.Command = kPvCmdSwdReadMem;
    f.Param = 0;
    Probes[0]->Faults().Add(f);
  };
  ConnectSoc("da1458x", 580);
  SocCreateDefaultMaps();
  ZvMap* ram = MapFindByType(MapTypeDa1458xRam);
  ASSERT_TRUE(ram);
  Poke16(0x50000012, 0x0001);
  ClearAccesses();
  CutNextRead();
  MapGeometry geometry{};
  EXPECT_FALSE(ram->Control(MapOpen, &geometry, nullptr));
  EXPECT_TRUE(WritesIn(0x50000000, 0x60000000).empty());
  EXPECT_EQ(Peek16(0x50000012), 0x0001);
  EXPECT_NE(Output.Text().find("Error: Cannot read the register at 50000012 (0x"), std::string::npos) << Output.Text();
  DisconnectTarget();
  Probes.clear();

  // The power sequence: the RC clock is set first, then the PLL control is read to clear a
  // bit of it; that read fails, and nothing after it is written.
  ConnectSoc("da14xxx", 195);
  ASSERT_EQ(GetDa14xxxChip(false), 195u);  // identified before: its reads are not the sequence's
  ClearAccesses();
  CutNextRead();
  ApplyDa14xxxPower(true);
  EXPECT_EQ(WritesIn(0x40000000, 0x60000000), (std::vector<std::pair<uint32_t, uint32_t>>{{0x40100014, 0x0018}}));
  EXPECT_NE(Output.Text().find("Error: Cannot read the register at 40100010 (0x"), std::string::npos) << Output.Text();
}

TEST_F(Da14xxxTest, Da1458xDebugResetRecipe) {
  ConnectSoc("da1458x", 681);
  SocDetect(true);
  const struct {
    uint16_t Before;
    std::vector<std::pair<uint32_t, uint32_t>> Writes;
  } kCases[] = {{0x0027, {{0x5000000A, 0x0023}, {0x5000000A, 0x0020}}},
                {0x0023, {{0x5000000A, 0x0020}}},
                {0x0007, {}}};
  for (const auto& c : kCases) {
    Poke16(0x5000000A, c.Before);
    ClearAccesses();
    SocHooks.PrepareDebugReset(1);
    EXPECT_EQ(WritesIn(0x50000000, 0x60000000), c.Writes) << c.Before;
  }
}

TEST_F(Da14xxxTest, QuitAndDetachClearsTheDebuggerPresentMarker) {
  ConnectSoc("da14xxx", 195);
  Poke32(0x20000400, 0xA4A4A4A4);
  TargetSeams.GetSymbolAddress = [](const char* Name, int, CpuLocation* Out) {
    if (std::string(Name) != "VtDebuggerPresent") return 0;
    *Out = {1, 0x20000401};
    return 2;
  };
  ClearVtDebuggerPresent();
  EXPECT_EQ(Peek32(0x20000400), 0xA4A400A4u);
}
