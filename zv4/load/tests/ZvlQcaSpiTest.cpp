// The QCA SPI flash area (type 27) over the virtual probe's QCA SPI flash, through the
// XOCD module and MirkApi.so: the Xtensa sample's code loaded through the pipeline and
// read back, erases of one and of several blocks, the identify report, and reads that go
// straight to the probe.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "CpuHooks.h"
#include "Sdb.h"
#include "PvProtocol.h"
#include "QcaSpiFlash.h"
#include "TargetMemory.h"
#include "XtensaModule.h"
#include "ZvErase.h"
#include "ZvFlashTypes.h"
#include "ZvHelpers.h"
#include "ZvPreferences.h"
#include "ZvQcaSpiMap.h"
#include "ZvRegistry.h"
#include "ZvlTestSupport.h"

namespace {

using pvsim::monitor::QcaSpiTarget;

class QcaSpiTest : public LoadTest {
 protected:
  void SetUp() override {
    StartProbe("pvsim0", std::make_unique<QcaSpiTarget>());
    LoadTest::SetUp();
    ZvConfig.Cpu = kCpuXtensa;
    ZvConfig.DebugModule = kModuleXocd;
    InstallComponents();
    ConnectTarget();
    ASSERT_EQ(LastProbeError, 0u);
    SelectCpuModule();
    Area = MapCreate(MapTypeQcaSpi, {6, 0}, {6, 0x1FFFFF});
    ASSERT_NE(Area, nullptr);
  }
  template <typename F>
  auto WithFlash(F&& Fn) {
    return Probes.at(0)->With([&](pvsim::ProbeModel& M) { return Fn(*dynamic_cast<QcaSpiTarget*>(&M.Target())); });
  }
  std::vector<std::pair<uint32_t, uint32_t>> Erases() {
    return WithFlash([](QcaSpiTarget& T) { return T.Erases; });
  }
  std::string SampleBin() const { return SourceDir() + "/firmware/sample/xtensa/sample.bin"; }

  ZvMap* Area = nullptr;
};

TEST_F(QcaSpiTest, TheSampleLoadsIntoTheFlashAndReadsBackEqual) {
  std::ifstream in(SampleBin(), std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 64u);
  WithFlash([](QcaSpiTarget& T) { std::fill(T.Contents().begin(), T.Contents().begin() + 0x20000, 0x5A); });
  // The code at SPI:10000 (relocated into space 6).
  SetFile(0, SampleBin(), kLoadCode | kLoadWrite | kLoadVerify, kFmtRaw, 6, 0x10000);
  ASSERT_TRUE(Load()) << Output();
  const std::vector<uint8_t> flash =
      WithFlash([&](QcaSpiTarget& T) { return std::vector<uint8_t>(T.Contents().begin() + 0x10000, T.Contents().begin() + 0x10000 + image.size()); });
  EXPECT_EQ(flash, image);
  std::vector<uint8_t> back(image.size());
  ReadTargetMemory(6, 0x10000, back.data(), uint32_t(back.size()));
  EXPECT_EQ(back, image);
  // The erase before the write covered the image's 4 KB block, and nothing else.
  EXPECT_EQ(Erases(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x10000, 0x1000}}));
  EXPECT_TRUE(WithFlash([](QcaSpiTarget& T) { return T.Initialised; }));
}

TEST_F(QcaSpiTest, AnEraseCoversEveryBlockOfItsRange) {
  struct Case {
    uint32_t Address, Size, Flags;
    std::vector<std::pair<uint32_t, uint32_t>> Blocks;
  } cases[] = {
      {0x1000, 0x1000, 0, {{0x1000, 0x1000}}},
      {0x1000, 0x3000, 0, {{0x1000, 0x1000}, {0x2000, 0x1000}, {0x3000, 0x1000}}},
      // A range that starts inside a block takes that block and runs to its end.
      {0x1800, 0x1000, 0, {{0x1000, 0x1000}, {0x2000, 0x1000}}},
      {0x20000, 0x20000, MapErase64K, {{0x20000, 0x10000}, {0x30000, 0x10000}}},
  };
  for (const Case& c : cases) {
    WithFlash([](QcaSpiTarget& T) {
      T.Erases.clear();
      std::fill(T.Contents().begin(), T.Contents().begin() + 0x50000, 0);
    });
    EXPECT_TRUE(Area->Erase(6, c.Address, c.Size, c.Flags));
    EXPECT_EQ(Erases(), c.Blocks) << std::hex << c.Address << " " << c.Size;
    const std::vector<uint8_t> bytes = WithFlash([](QcaSpiTarget& T) { return T.Contents(); });
    for (const auto& b : c.Blocks)
      EXPECT_TRUE(std::all_of(bytes.begin() + b.first, bytes.begin() + b.first + b.second,
                              [](uint8_t v) { return v == 0xFF; }));
    const uint32_t after = c.Blocks.back().first + c.Blocks.back().second;
    EXPECT_EQ(bytes[after], 0) << "the block after the range stays";
  }
}

TEST_F(QcaSpiTest, OpenIdentifiesAndReadsGoStraightToTheProbe) {
  // A read without an open first: the probe's SPI read alone.
  ClearAccesses();
  uint8_t b[4] = {};
  ReadTargetMemory(6, 0x100, b, 4);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>(4, 0xFF));
  EXPECT_TRUE(Accesses(pvsim::AccessOp::QcaControl).empty());

  MapGeometry g{};
  FlashIdentity id{};
  ASSERT_TRUE(Area->Control(MapOpen, &g, &id));
  EXPECT_EQ(g.Size, 0x200000u);
  EXPECT_EQ(g.MinSector, 0x1000u);
  EXPECT_EQ(g.MaxSector, 0x10000u);
  EXPECT_EQ(g.WriteChunk, 0u);
  EXPECT_EQ(id.Maker, 0xEF);
  EXPECT_EQ(id.Device, 0x4015);
  EXPECT_TRUE(Area->Caps & MapCapErase64K);
  EXPECT_TRUE(Area->Control(MapWriteBegin, &g, nullptr)) << "nothing to do, nothing failed";
  bool erase64k = false, compression = false;
  GetLoadCapabilities(&erase64k, &compression);
  EXPECT_TRUE(erase64k);

  Capture->Clear();
  IdentifyQcaFlash(Area);
  EXPECT_EQ(Output(), "Area SPI:0..SPI:1FFFFF:\n  Manufacturer: EF (" + std::string(GetFlashMakerName(0xEF)) +
                          ")\n  Device ID...: 4015\nTotal size: 200000 (" + FormatSize(0x200000) + ")\n");
  // A setup that differs from the device is noted.
  ZvMap* small = MapCreate(MapTypeQcaSpi, {6, 0x400000}, {6, 0x4FFFFF});
  Capture->Clear();
  IdentifyQcaFlash(small);
  EXPECT_NE(Output().find("NOTE: Inaccurate setup:\n  Setup.: SPI:400000..SPI:4FFFFF (100000)\n"
                          "  Actual: SPI:400000..SPI:5FFFFF (200000)\n"),
            std::string::npos)
      << Output();
  Capture->Clear();
  EraseCommand job("external flash");
  EXPECT_FALSE(EraseQcaFlash(Area, job));
  EXPECT_FALSE(job.AnyErased());
  EXPECT_EQ(Output(), "Not implemented for QCAxxxx.\n");
  TargetAddress ramStart{}, ramEnd{};
  GetQcaRamRange(&ramStart, &ramEnd);
  EXPECT_EQ(ramStart, (TargetAddress{1, 0x420000}));
  EXPECT_EQ(ramEnd, (TargetAddress{1, 0x4FFFFF}));
  EXPECT_FALSE(IsQcaTarget());
}

// The probe's initialise of the SPI port fails (its reply is not read): the open says so,
// the identify report starts with the failure and still prints what was read, and a load
// stops at the area before anything is erased or written.
TEST_F(QcaSpiTest, AFailedInitialiseIsReportedAndStopsTheLoad) {
  pvsim::Fault failed;
  failed.Kind = pvsim::FaultKind::FailedRead;
  failed.Command = kPvCmdQcaCtlSpi;
  Probes.at(0)->Faults().Add(failed);
  Capture->Clear();
  IdentifyQcaFlash(Area);
  EXPECT_NE(Output().find("QCAxxxx SPI flash init failed.\nArea SPI:0..SPI:1FFFFF:\n  Manufacturer: "),
            std::string::npos)
      << Output();
  EXPECT_EQ(Probes.at(0)->Faults().Hits(pvsim::FaultKind::FailedRead), 1u);

  WithFlash([](QcaSpiTarget& T) {
    T.Erases.clear();
    T.ProgrammedBytes = 0;
  });
  Probes.at(0)->Faults().Add(failed);
  SetFile(0, SampleBin(), kLoadCode | kLoadWrite | kLoadVerify, kFmtRaw, 6, 0x10000);
  EXPECT_FALSE(Load()) << Output();
  EXPECT_NE(Output().find("SPI:0..SPI:1FFFFF: "), std::string::npos) << Output();
  EXPECT_TRUE(Erases().empty());
  EXPECT_EQ(WithFlash([](QcaSpiTarget& T) { return T.ProgrammedBytes; }), 0u);
}

}  // namespace
