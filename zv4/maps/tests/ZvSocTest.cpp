// SoC detection, the family hooks and the EFM32, Kinetis K2x and nRF5x support, against
// the chips of the monitor model behind the virtual probe's Cortex-M target.
#include <QCoreApplication>

#include "CpuHooks.h"
#include "DebugTrace.h"
#include "DeviceStatus.h"
#include "Faults.h"
#include "MapsTestSupport.h"
#include "PvProtocol.h"
#include "TargetAccess.h"
#include "ZvEvents.h"
#include "ZvPoll.h"

namespace {
// Debug-channel lines while the object lives.
class TraceLines {
 public:
  TraceLines() {
    SetDebugTraceHook([this](const std::string& Line) { Lines.push_back(Line); });
  }
  ~TraceLines() { SetDebugTraceHook(nullptr); }
  std::vector<std::string> Socs() const {
    std::vector<std::string> out;
    for (const std::string& l : Lines)
      if (l.rfind("SocDetect", 0) == 0) out.push_back(l);
    return out;
  }
  std::vector<std::string> Lines;
};

void Poke(pvsim::VirtualProbe* Probe, uint32_t Address, uint32_t Value) {
  Probe->With([&](pvsim::ProbeModel& m) {
    m.Sparse()->Memory(pvsim::MemSpace::Swd).Poke32(Address, Value);
  });
}
}  // namespace

class SocTest : public MapsTest {
 protected:
  size_t ReadsOf(uint32_t Address) {
    size_t n = 0;
    for (const auto& r : Accesses(pvsim::AccessOp::MemRead))
      if (r.Address <= Address && Address < r.Address + r.Length) ++n;
    return n;
  }
};

struct FamilyCase {
  const char* Name;
  pvsim::monitor::MonitorChip (*Make)();
  uint32_t Family, Chip;
  const char* Text;
  const char* Trace;
  std::vector<std::pair<uint32_t, TargetAddress>> Maps;  // default areas: type, end
  TargetAddress RamStart, RamEnd;
};

const FamilyCase kFamilies[] = {
    {"nrf51", pvsim::monitor::Nrf51Chip, kSocNordic, 20051,
     " nRF5x |HWID=0xFFFF0072 Flash=0x40000 RAM=0x4000", "SocDetect(1): Nordic 20051",
     {{MapTypeNrf5x, {1, 0x3FFFF}}}, {1, 0x1FFFE000}, {1, 0x20001FFF}},
    {"efm32g", pvsim::monitor::Efm32gChip, kSocEfm32, 0x47037A, " EFM32G890F128 |",
     "SocDetect(1): EFM32 4653946",
     {{MapTypeEfm32Int, {1, 0x1FFFF}}, {MapTypeAlign32, {1, 0xFFFFFFFF}}},
     {1, 0x20000000}, {1, 0x20003FFF}},
    // RAMSIZE 5: 32 KB, half below and half above 0x20000000.
    {"k2x", pvsim::monitor::K2xChip, kSocKinetis, 0x12,
     " K2x128 |FAMID=0x1 NVMSIZE=0x0 PFSIZE=0x7 EESIZE=0xF", "SocDetect(1): Kinetis 18",
     {{MapTypeK2xFtfa, {1, 0x1FFFF}}, {MapTypeAlign32, {1, 0x4001EFFF}},
      {MapTypeAlign8, {1, 0x40023FFF}}, {MapTypeAlign32, {1, 0x40051FFF}},
      {MapTypeAlign16, {1, 0x4005FFFF}}, {MapTypeAlign8, {1, 0x4007FFFF}},
      {MapTypeAlign32, {1, 0x400CBFFF}}, {MapTypeAlign8, {1, 0x400FEFFF}},
      {MapTypeAlign32, {1, 0xFFFFFFFF}}},
     {1, 0x1FFFC000}, {1, 0x20003FFF}},
};

class SocFamilyTest : public SocTest, public testing::WithParamInterface<FamilyCase> {};
INSTANTIATE_TEST_SUITE_P(Families, SocFamilyTest, testing::ValuesIn(kFamilies),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_P(SocFamilyTest, DetectedWithItsChipNumberTextAndHooks) {
  const FamilyCase& c = GetParam();
  ConnectChip(c.Make());
  ResetSocDetection();  // the SWD connect asked for the chip already
  DeviceStatus status;
  TraceLines trace;
  EXPECT_EQ(SocDetect(true), c.Family);
  EXPECT_EQ(SocState.Chip, c.Chip);
  EXPECT_EQ(status.Taken(), std::vector<std::string>{c.Text});
  EXPECT_EQ(trace.Socs(), std::vector<std::string>{c.Trace});
  // The same pair again: no second report.
  EXPECT_EQ(SocDetect(true), c.Family);
  EXPECT_EQ(trace.Socs().size(), 1u);
}

// Every identification word answered short (half its bytes, the rest the reader's fill):
// no part is named from such words (a Kinetis took the mixed device id for its own), and
// answered in full again the part is found.
TEST_P(SocFamilyTest, IdentificationWordsAnsweredShortNameNoPart) {
  const FamilyCase& c = GetParam();
  ConnectChip(c.Make());
  ResetSocDetection();
  FailEveryReply(kPvCmdSwdReadMem, pvsim::FaultKind::ShortReply);
  EXPECT_EQ(SocDetect(true), kSocAuto);
  EXPECT_EQ(SocState.Chip, 0u);
  EXPECT_GT(FaultHits(pvsim::FaultKind::ShortReply), 0u);
  Probes[0]->Faults().Clear();
  EXPECT_EQ(SocDetect(true), c.Family);
  EXPECT_EQ(SocState.Chip, c.Chip);
}

TEST_P(SocFamilyTest, DefaultMapsAndRamRange) {
  const FamilyCase& c = GetParam();
  ConnectChip(c.Make());
  SocCreateDefaultMaps();
  std::vector<std::pair<uint32_t, TargetAddress>> areas;
  for (const ZvMap* m : MapRegistry) areas.push_back({m->Type, m->End});
  EXPECT_EQ(areas, c.Maps);
  TargetAddress s{1, 0}, e{1, 0};
  SocHooks.GetRamRange(&s, &e);
  EXPECT_EQ(s, c.RamStart);
  EXPECT_EQ(e, c.RamEnd);
  // A project that defines any area keeps its own layout.
  MapDeleteAll();
  MapCreate(MapTypeAlign32, {1, 0x50000000}, {1, 0x5000FFFF});
  SocCreateDefaultMaps();
  EXPECT_EQ(MapRegistry.size(), 1u);
}

TEST_F(SocTest, ChipQueriesAndMonitorKeys) {
  ConnectChip(pvsim::monitor::K2xChip());
  EXPECT_EQ(GetK2xChip(true), 0x12u);
  EXPECT_EQ(GetEfm32Chip(false), 0u);
  EXPECT_EQ(GetNrf5xChip(false), 0u);
  // FAMID 1: 19220 for FTFE flash, 19221 for FTFA flash.
  ZvMap* ftfe = MapCreate(MapTypeK2xFtfe, {1, 0}, {1, 0xFFFF});
  ZvMap* ftfa = MapCreate(MapTypeK2xFtfa, {1, 0x10000}, {1, 0x1FFFF});  // two flash areas share no byte
  ASSERT_NE(ftfa, nullptr);
  EXPECT_EQ(MonitorKeyOf(ftfe).Chip, 19220u);
  EXPECT_STREQ(MonitorKeyOf(ftfe).Text, "FTFE");
  EXPECT_EQ(MonitorKeyOf(ftfa).Chip, 19221u);
  EXPECT_EQ(MonitorKeyOf(ftfa).Kind, kFlashKindInt);
  EXPECT_EQ(K2xMonitorKey(0), 0u);
  EXPECT_EQ(K2xMonitorKey(0x70), 19280u);  // FAMID 7

  EXPECT_EQ(Efm32MonitorKey(0), 0u);
  EXPECT_EQ(Efm32MonitorKey(0x4803DE), 17741u);  // 'H'
  EXPECT_EQ(Efm32MonitorKey(0x4903DE), 17742u);  // 'I'
  EXPECT_EQ(Efm32MonitorKey(0x4903FF), 17746u);  // low byte 0xFF first

  const uint32_t kFlash[16] = {0, 0, 0, 0x8000, 0, 0x10000, 0, 0x20000, 0, 0x40000, 0, 0x80000, 0, 0x100000, 0, 0x100000};
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(K2xFlashSize(i), kFlash[i]) << i;
  const uint32_t kRam[16] = {0, 8192, 0, 0x4000, 0x6000, 0x8000, 0xC000, 0x10000, 0x18000, 0x20000};
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(K2xRamSize(i), kRam[i]) << i;
}

TEST_F(SocTest, TheEfm32FamilyLetterNamesThePart) {
  ConnectChip(pvsim::monitor::Efm32gChip());
  DeviceStatus status;
  // EFM32GG990F1024: family 'H', part 990, 1024 KB of flash.
  Poke(Probes[0].get(), 0x0FE081FC, 0x104803DE);
  Poke(Probes[0].get(), 0x0FE081F8, 0x00800400);
  EXPECT_EQ(SocDetect(true), kSocEfm32);
  EXPECT_EQ(status.Taken(), std::vector<std::string>{" EFM32GG990F1024 |"});
  EXPECT_EQ(MonitorKeyOf(MapCreate(MapTypeEfm32Int, {1, 0}, {1, 0xFFFFF})).Chip, 17741u);
  // An unlisted letter, or an unreadable word, is no EFM32.
  for (uint32_t word : {0x104A03DEu, 0u, 0xFFFFFFFFu}) {
    Poke(Probes[0].get(), 0x0FE081FC, word);
    EXPECT_EQ(SocDetect(true), kSocAuto) << std::hex << word;
  }
}

TEST_F(SocTest, TheSocSettingRunsOnlyItsOwnDetector) {
  ConnectChip(pvsim::monitor::Efm32gChip());
  ZvConfig.Soc = kSocKinetis;
  ClearAccesses();
  EXPECT_EQ(SocDetect(true), kSocAuto);
  EXPECT_EQ(ReadsOf(0x0FE081FC), 0u);  // the EFM32 detector was not asked
  ZvConfig.Soc = kSocEfm32;
  EXPECT_EQ(SocDetect(true), kSocEfm32);
}

// The SIM's device-id address holds a word on many Cortex-M3/M4 parts (another block of
// theirs lies there): only a part whose access port 1 is the MDM-AP is taken for a Kinetis;
// any other gets no family and no chip text.
struct MdmApCase {
  const char* Name;
  std::vector<pvsim::cortexm::ExtraAccessPort> Ports;
  uint32_t Family;
};

const MdmApCase kMdmApCases[] = {
    {"no_port_1", {}, kSocAuto},
    {"ahb_ap_of_another_maker_at_port_1", {{1, 0x24770011, 0xE00FF003}}, kSocAuto},
    {"mdm_ap_idr_at_port_2", {{2, 0x001C0000, 0}}, kSocAuto},
    {"mdm_ap_of_a_later_series", {{1, 0x001C0020, 0}}, kSocKinetis},
};

class SocMdmApTest : public SocTest, public testing::WithParamInterface<MdmApCase> {};
INSTANTIATE_TEST_SUITE_P(Ports, SocMdmApTest, testing::ValuesIn(kMdmApCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_P(SocMdmApTest, AKinetisIsTakenOnlyWithItsMdmAp) {
  const MdmApCase& c = GetParam();
  pvsim::monitor::MonitorChip chip = pvsim::monitor::K2xChip();
  chip.AccessPorts = c.Ports;
  ConnectChip(chip);
  ResetSocDetection();
  DeviceStatus status;
  EXPECT_EQ(SocDetect(true), c.Family);
  EXPECT_EQ(GetK2xChip(false), c.Family == kSocKinetis ? 0x12u : 0u);
  const std::vector<std::string> texts = status.Taken();
  if (c.Family == kSocKinetis)
    EXPECT_EQ(texts, std::vector<std::string>{" K2x128 |FAMID=0x1 NVMSIZE=0x0 PFSIZE=0x7 "
                                              "EESIZE=0xF"});
  else
    EXPECT_TRUE(texts.empty()) << texts.front();
  SocCreateDefaultMaps();
  EXPECT_EQ(MapRegistry.empty(), c.Family != kSocKinetis);
}

TEST_F(SocTest, TimedDetectionsWithin2000MsReadNothing) {
  ConnectChip(pvsim::monitor::Nrf51Chip());
  ASSERT_EQ(SocDetect(false), kSocNordic);  // family 0: detects at once
  ClearAccesses();
  EXPECT_EQ(SocDetect(false), kSocNordic);
  zvclock::SleepMs(1500);
  EXPECT_EQ(SocDetect(false), kSocNordic);
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemRead).empty());
  zvclock::SleepMs(600);
  EXPECT_EQ(SocDetect(false), kSocNordic);
  EXPECT_GT(ReadsOf(0x1000005C), 0u);
  // A chip query that forces goes to the target every time.
  ClearAccesses();
  EXPECT_EQ(GetNrf5xChip(true), 20051u);
  EXPECT_GT(ReadsOf(0xE000ED00), 0u);
}

TEST_F(SocTest, TheFirstDetectionAlwaysReportsEvenWhenNothingIsFound) {
  TraceLines trace;
  Connect();  // the plain sparse target: no Cortex-M identification answers
  SocDetectInit();
  EXPECT_TRUE(FindPollEntry(nullptr, SocPoll));
  SocHooks.CreateDefaultMaps = [] { MapCreate(MapTypeForbidden, {1, 0}, {1, 0}); };
  EXPECT_EQ(SocDetect(true), kSocAuto);
  EXPECT_EQ(trace.Socs(), std::vector<std::string>{"SocDetect(1): Auto 0"});
  // The defaults are back: no default maps, no range change.
  SocCreateDefaultMaps();
  EXPECT_TRUE(MapRegistry.empty());
  TargetAddress s{1, 5}, e{1, 6};
  SocHooks.GetRamRange(&s, &e);
  EXPECT_EQ(s, (TargetAddress{1, 5}));
  // Registered once only, however often start-up runs.
  SocDetectInit();
  EXPECT_EQ(PollEntryCount(), 1);
}

// A Cortex-M of no known family: the detectors read identification words the chip does
// not map, which fault on the bus; the link itself is fine and stays so.
TEST_F(SocTest, FaultingIdentificationReadsLeaveNoProbeError) {
  pvsim::monitor::MonitorChip unknown = pvsim::monitor::Nrf51Chip();
  unknown.Regions.clear();
  unknown.Words.clear();
  ConnectChip(unknown);
  ResetSocDetection();
  ASSERT_EQ(LastProbeError, 0u);
  EXPECT_EQ(SocDetect(true), kSocAuto);
  EXPECT_EQ(LastProbeError, 0u);
  EXPECT_EQ(SocDetect(false), kSocAuto);  // the poll's detection runs again while none is found
  EXPECT_EQ(LastProbeError, 0u);
  // A failed read of the program's own is still reported.
  ReadTarget32(1, 0x10000000);
  EXPECT_NE(LastProbeError, 0u);
}

TEST_F(SocTest, DetectorsNeedACortexMOverSwd) {
  ConnectChip(pvsim::monitor::Nrf51Chip());
  ZvConfig.Cpu = kCpuCr16c;
  ClearAccesses();
  EXPECT_EQ(SocDetect(true), kSocAuto);
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemRead).empty());
  ZvConfig.Cpu = kCpuCortexM;
  EXPECT_EQ(SocDetect(true), kSocNordic);
}

TEST_F(SocTest, AFoundFamilyMarksTheDebuggerPresent) {
  ConnectChip(pvsim::monitor::Nrf51Chip());
  TargetSeams.GetSymbolAddress = [](const char* Name, int, CpuLocation* Out) {
    if (std::string(Name) != "VtDebuggerPresent") return 0;
    *Out = {1, 0x20000200};
    return 2;
  };
  EXPECT_EQ(SocDetect(true), kSocNordic);
  EXPECT_EQ(ReadTarget8(1, 0x20000200), 0xA4);
}

TEST_F(SocTest, TheKinetisResetStepAndMassErase) {
  ConnectChip(pvsim::monitor::K2xChip());
  ASSERT_EQ(SocDetect(true), kSocKinetis);
  WithTarget([](pvsim::SparseTarget& t) { t.SetQueryResult(kPvCmdSwdAction, 0x0032); });
  ClearAccesses();
  SocHooks.FinishDebugReset(0);
  SocHooks.FinishDebugReset(1);
  K2xMassErase();
  std::vector<uint32_t> actions;
  for (const auto& r : Accesses(pvsim::AccessOp::Query))
    if (r.Unit == kPvCmdSwdAction) actions.push_back(r.Address);
  EXPECT_EQ(actions, (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(Output.Text(),
            "Keep reset pin low/active while this command is executed.\n"
            "K2x mass erase executed, MDM-AP Status Register=0x00000032.\n");
}

// An nRF51 whose FICR leaves the hardware id unset (as QEMU's microbit does) is only taken
// when the Soc setting names the family; an unset RAM size changes no RAM range.
TEST_F(SocTest, AnNrf5xWithoutHardwareIdNeedsTheSetting) {
  ConnectChip(pvsim::monitor::Nrf51Chip());
  Poke(Probes[0].get(), 0x1000005C, 0xFFFFFFFF);
  Poke(Probes[0].get(), 0x10000034, 0xFFFFFFFF);
  Poke(Probes[0].get(), 0x1000010C, 0xFFFFFFFF);
  EXPECT_EQ(SocDetect(true), kSocAuto);
  ZvConfig.Soc = kSocNordic;
  EXPECT_EQ(SocDetect(true), kSocNordic);
  EXPECT_EQ(GetNrf5xChip(false), 20051u);
  EXPECT_EQ(Nrf5x.Flash, 0x40000u);
  TargetAddress s{1, 7}, e{1, 8};
  SocHooks.GetRamRange(&s, &e);
  EXPECT_EQ(s, (TargetAddress{1, 7}));
  // Without a plausible flash the setting does not help.
  Poke(Probes[0].get(), 0x10000010, 0x300);
  EXPECT_EQ(SocDetect(true), kSocAuto);
  // A hardware id that is set must be a valid one, whatever the setting.
  Poke(Probes[0].get(), 0x10000010, 0x400);
  Poke(Probes[0].get(), 0x1000005C, 0xFFFF0300);
  EXPECT_EQ(SocDetect(true), kSocAuto);
}
