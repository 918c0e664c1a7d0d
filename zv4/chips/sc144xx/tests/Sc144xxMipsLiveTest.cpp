// The MIPS SC14xxx parts through MirkApi.so and the virtual probe's chip model (the plain
// target with the "sc14xxx-mips" register blocks, sim/sc144xx): identification and its
// cache, the DDR2 set-up against the model's ordered access log, external RAM that only
// answers once the set-up ran (also through the load pipeline), the register reset
// before a reset in debug mode, the EJTAG bit rate, and "8c" and "8r" on the model.
#include "Sc144xxViewHarness.h"  // first: the application object

#include "Clock.h"
#include "EjtagModule.h"
#include "EventRecorder.h"
#include "Faults.h"
#include "MipsCpu.h"
#include "PvProtocol.h"
#include "Sc144xxDefaultMaps.h"
#include "Sc144xxMips.h"
#include "Sc144xxViewSupport.h"
#include "Sc14xxxMipsTarget.h"
#include "TargetSeams.h"
#include "TempDir.h"
#include "ZvAddressExpr.h"
#include "ZvCommandTable.h"
#include "ZvFlashMonitor.h"
#include "ZvFlashTypes.h"
#include "ZvPoll.h"
#include "ZvlTestSupport.h"

using pvsim::AccessOp;
using pvsim::MemSpace;
using pvsim::SparseTarget;

namespace {

class Sc144xxMipsLive : public LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    // The load fixture's probe gives way to the chip's.
    DisconnectTarget();
    Probes.clear();
    ResetRegistries();
    InstallComponents();
    InstallMapSeams();
    ZvConfig.Cpu = kCpuM14k;
    ZvConfig.DebugModule = kModuleEjtag;
    ZvConfig.JtagIf = 0;
    StartProbe("pvsim1", std::make_unique<pvsim::Sc14xxxMipsTarget>(463));
    // The core halted in debug mode (the EJTAG control register's BrkSt).
    WithTarget([](SparseTarget& t) { t.SetRegister(pvsim::RegFile::EjtagJtag, kEjtagControlRegister, 0x0000C008); });
    ConnectTarget();
    SelectCpuModule();
    MipsIsRunning();
    ClearAccesses();
  }
  void TearDown() override {
    Views.reset();
    LoadTest::TearDown();
  }
  void Digits(const char* Text) {
    WithTarget([&](SparseTarget& t) { t.Memory(MemSpace::Ejtag).Load(kSc14xxxMipsIdAddress, (const uint8_t*)Text, 3); });
  }
  // The memory accesses of the log as "R|W address length [value]", without the reads of
  // the identification digits.
  std::vector<std::string> MemoryLog() {
    std::vector<std::string> Out;
    WithTarget([&](SparseTarget& t) {
      for (const pvsim::AccessRecord& R : t.Log()) {
        if (R.Op != AccessOp::MemRead && R.Op != AccessOp::MemWrite) continue;
        if (R.Op == AccessOp::MemRead && R.Address - kSc14xxxMipsIdAddress < 3) continue;
        char Line[64];
        if (R.Op == AccessOp::MemRead)
          std::snprintf(Line, sizeof Line, "R %08X %u", R.Address, R.Length);
        else
          std::snprintf(Line, sizeof Line, "W %08X %u %X", R.Address, R.Length, R.Value);
        Out.push_back(Line);
      }
    });
    return Out;
  }
  size_t IdReads() {
    size_t N = 0;
    for (const pvsim::AccessRecord& R : Accesses(AccessOp::MemRead)) N += R.Address - kSc14xxxMipsIdAddress < 3;
    return N;
  }
  void Poke16(uint32_t Address, uint16_t Value) { Sc14xxxMipsWrite16(Address, Value); }
  std::vector<uint8_t> ReadBytes(uint32_t Address, uint32_t Length) {
    std::vector<uint8_t> B(Length);
    for (uint32_t Done = 0; Done < Length; Done += 256)  // in pieces the probe carries
      EXPECT_EQ(0u, EjtagAccess.EjtagReadMem(Address + Done, B.data() + Done, std::min(256u, Length - Done)));
    return B;
  }
  ZvViewForm* OnlyView() { return Views->Only(); }
  static std::string Line(ZvViewForm* View, uint32_t N) { return sc144xxtest::ViewArea::Line(View, N); }
  void OpenArea() { Views = std::make_unique<sc144xxtest::ViewArea>(); }
  std::unique_ptr<sc144xxtest::ViewArea> Views;
};

TEST_F(Sc144xxMipsLive, IdentificationAcceptsTheMipsPartsAndCachesForTwoSeconds) {
  zvclock::ManualSource Clock;
  zvclock::ScopedSource Use(&Clock);
  EventRecorder Status;
  const auto Labels = [&] {
    std::vector<std::string> Texts = Status.TextsOf(kZvDeviceStatus);
    Status.Clear();
    return Texts;
  };
  EXPECT_EQ(GetSc144xxMipsChip(true), 463u);
  EXPECT_EQ(Labels(), (std::vector<std::string>{" SC14463 "}));
  struct Case {
    const char* Digits;
    uint32_t Chip;
  } Cases[] = {{"453", 453}, {"455", 455}, {"464", 0}, {"452", 0}, {"\0\0\0", 0}, {"\xFF\xFF\xFF", 0}};
  for (const Case& C : Cases) {
    Digits(C.Digits);
    EXPECT_EQ(GetSc144xxMipsChip(true), C.Chip) << C.Digits;
  }
  // An identified part gets the debugger's marker in the program's VtDebuggerPresent.
  TargetSeams.GetSymbolAddress = [](const char* Name, int, CpuLocation* Out) {
    if (std::string(Name) != "VtDebuggerPresent") return 0;
    *Out = {1, 0xBFC10010};
    return 2;
  };
  Digits("464");
  EXPECT_EQ(GetSc144xxMipsChip(true), 0u);
  EXPECT_EQ(ReadBytes(0xBFC10010, 1)[0], 0u);
  Digits("453");
  EXPECT_EQ(GetSc144xxMipsChip(false), 453u);
  EXPECT_EQ(ReadBytes(0xBFC10010, 1)[0], 0xA4);
  ClearAccesses();
  Digits("458");
  Clock.Advance(1999'000'000ull);
  EXPECT_EQ(GetSc144xxMipsChip(false), 453u) << "answered from the cache";
  EXPECT_EQ(IdReads(), 0u);
  Clock.Advance(1'000'000ull);
  EXPECT_EQ(GetSc144xxMipsChip(false), 458u);
  EXPECT_EQ(IdReads(), 3u);
  Labels();
  EXPECT_EQ(GetSc144xxMipsChip(true), 458u);
  EXPECT_EQ(Labels(), (std::vector<std::string>{" SC14458 "})) << "Force shows the label again";

  // Another debug module or CPU: no MIPS part, the target untouched.
  ClearAccesses();
  ZvConfig.Cpu = kCpuCr16cPlus;
  EXPECT_EQ(GetSc144xxMipsChip(true), 0u);
  ZvConfig.Cpu = kCpuM14k;
  ZvConfig.DebugModule = kModuleSwd;
  EXPECT_EQ(GetSc144xxMipsChip(true), 0u);
  EXPECT_EQ(IdReads(), 0u);
}

// The register block of an identified part, uncached and cached, is no place for code;
// its RAMs are. The check answers from what the identification knows, reading nothing.
TEST_F(Sc144xxMipsLive, NoCodeAddressInTheRegisterBlockOfAnIdentifiedPart) {
  std::string error;
  EXPECT_TRUE(CheckCodeAddress(1, 0xBFE00000, nullptr, &error)) << error;
  EXPECT_EQ(GetSc144xxMipsChip(true), 463u);
  ClearAccesses();
  const struct {
    uint32_t Address;
    const char* Error;  // null: taken
  } cases[] = {
      {0xBFE00000, "Code address BFE00000 is in the SC144xx register block BFE00000..BFFFFFFF, where the M14K runs "
                   "no code"},
      {0xBFFFFFFC, "Code address BFFFFFFC is in the SC144xx register block BFE00000..BFFFFFFF, where the M14K runs "
                   "no code"},
      {0x9FE05000, "Code address 9FE05000 is in the SC144xx register block (kseg0) 9FE00000..9FFFFFFF, where the "
                   "M14K runs no code"},
      {0xBFC10000, nullptr},
      {0xBFCA8008, nullptr},
      {0xBFDFFFFC, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckCodeAddress(1, c.Address, nullptr, &error), c.Error == nullptr) << std::hex << c.Address;
    if (c.Error) {
      EXPECT_EQ(error, c.Error);
    }
  }
  EXPECT_TRUE(MemoryLog().empty()) << ::testing::PrintToString(MemoryLog());
  EXPECT_EQ(IdReads(), 0u);
}

// The DDR2 set-up as the chip requires it: every write in order, each read-modify-write
// reading first.
const std::vector<std::string> kDdr2Recipe = {
    "R BFE02022 2", "W BFE02022 2 1",  "W BFE02010 2 0",        "W BFE02010 2 0",
    "R BFE02000 2", "W BFE02000 2 9",  "W BFE01C14 2 0",        "W BFE01C14 2 0",
    "R BFE01C00 2", "W BFE01C00 2 9",  "W BFE01C0E 2 0",        "W BFE02012 2 8",
    "W BFE02010 2 852", "W BFE02010 2 85A", "R BFE0505A 2",     "W BFE0505A 2 8001",
    "W BFE05020 2 A", "W BFE02022 2 3", "R BFE0201A 2",         "W BFE0201A 2 200",
    "W BFE0201A 2 0", "R BFE02414 2",  "W BFE02414 2 1",        "W BFE06020 4 B",
    "W BFE06000 4 339A4424", "W BFE06004 4 22162333", "W BFE06008 4 40000633", "W BFE0600C 4 448",
    "W BFE06010 4 E800007", "W BFE05020 2 11FF"};

TEST_F(Sc144xxMipsLive, Ddr2AreaSetsUpTheControllerOnEveryControlCall) {
  Poke16(0xBFE02022, 0x0001);  // the other clock gates stay as they are
  Poke16(0xBFE02000, 0x0016);  // the bus bits to clear
  ClearAccesses();
  auto* Ddr = MapCreate(MapTypeMipsDdr2, {1, 0x80000000}, {1, 0x81FFFFFF});
  ASSERT_NE(Ddr, nullptr);
  MapGeometry G{};
  EXPECT_TRUE(Ddr->Control(MapOpen, &G, nullptr));
  EXPECT_EQ(MemoryLog(), kDdr2Recipe);
  EXPECT_EQ(G.Size, 0u) << "the geometry stays untouched";
  for (uint32_t Code : {uint32_t(MapWriteBegin), uint32_t(MapDone), 77u}) {
    ClearAccesses();
    EXPECT_TRUE(Ddr->Control(Code, &G, nullptr)) << Code;
    EXPECT_EQ(MemoryLog(), kDdr2Recipe) << Code;
  }
  // A part without DDR2 set-up: false, and no register touched.
  Digits("455");
  GetSc144xxMipsChip(true);
  ClearAccesses();
  EXPECT_FALSE(Ddr->Control(MapOpen, &G, nullptr));
  EXPECT_TRUE(MemoryLog().empty());
}

TEST_F(Sc144xxMipsLive, ExternalRamAnswersOnlyAfterTheSetUp) {
  const std::vector<uint8_t> Pattern = PatternBytes(64, 3);
  EjtagAccess.EjtagWriteMem(0xA0001000, Pattern.data(), uint32_t(Pattern.size()));
  EXPECT_EQ(ReadBytes(0xA0001000, 64), std::vector<uint8_t>(64, 0)) << "no RAM before the set-up";
  SetupSc144xxMipsDdr2();
  EjtagAccess.EjtagWriteMem(0xA0001000, Pattern.data(), uint32_t(Pattern.size()));
  EXPECT_EQ(ReadBytes(0xA0001000, 64), Pattern);
  EXPECT_EQ(ReadBytes(0x80001000, 64), Pattern) << "kseg0 and kseg1 are the same RAM";
  SetupSc144xxMipsDdr2();  // again: the contents stay
  EXPECT_EQ(ReadBytes(0xA0001000, 64), Pattern);
}

TEST_F(Sc144xxMipsLive, ALoadIntoDdr2RamSetsItUpFirstAndReadsBackEqual) {
  const std::vector<uint8_t> Image = PatternBytes(3000, 9);
  TempDir Dir;
  const std::string Hex = Dir.Write("ddr.hex", IntelHex({{0x80010000, Image}}));
  MapCreate(MapTypeMipsDdr2, {1, 0x80000000}, {1, 0x81FFFFFF});
  SetFile(0, Hex, kLoadCode | kLoadWrite | kLoadVerify);
  ClearAccesses();
  ASSERT_TRUE(Load()) << Output();
  EXPECT_EQ(ReadBytes(0x80010000, uint32_t(Image.size())), Image);
  // Nothing reached the RAM before the controller was started.
  const std::vector<std::string> Log = MemoryLog();
  const auto Start = std::find(Log.begin(), Log.end(), "W BFE06010 4 E800007");
  ASSERT_NE(Start, Log.end());
  for (auto It = Log.begin(); It != Start; ++It) EXPECT_NE(It->substr(0, 4), "W 80") << *It;
}

TEST_F(Sc144xxMipsLive, FlashCommandsServeOnlyTheMipsPartsWithSpiFlash) {
  MapCreate(MapTypeMipsSpi, {6, 0}, {6, 0xFFFFFF});
  Digits("458");
  GetSc144xxMipsChip(true);
  ScopedPrintCapture Capture;
  ClearAccesses();
  IdentifyFlash(false);
  EXPECT_EQ(Capture.Text(), "This command is not available on 458.\n");
  Capture.Clear();
  EraseFlash(true);
  EXPECT_EQ(Capture.Text().rfind("This command is not available on 458.\nErase failed (", 0), 0u) << Capture.Text();
  EXPECT_TRUE(MemoryLog().empty()) << "no monitor started";
}

TEST_F(Sc144xxMipsLive, StartFromSpiFlashHaltsFirstAndPutsTheBitRateBack) {
  ZvMap* Spi = MapCreate(MapTypeMipsSpi, {6, 0}, {6, 0xFFFFFF});
  ZvConfig.EjtagFlags = kEjtagSpeedOption;
  ZvConfig.EjtagBaudrate = 1000000;
  ZvConfig.EjtagMonBps = 8000000;
  CpuHooks.CpuRunning = 1;
  // No monitor runs on this model: the start fails, and reports it to the reset.
  EXPECT_FALSE(BootSc144xxMipsFromSpiFlash(Spi));
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  EXPECT_TRUE(PollsEnabled());
  EXPECT_EQ(MipsEjtagLastBitRate(), 0u);
  std::vector<uint32_t> Rates;
  for (const pvsim::RequestRecord& R : Requests())
    if (R.Command == kPvCmdSetBps) Rates.push_back(R.Prefix);
  ASSERT_FALSE(Rates.empty());
  EXPECT_EQ(Rates.back(), 1000000u) << "the normal rate again";
}

TEST_F(Sc144xxMipsLive, ResetInDebugModePutsTheChipRegistersBackFirst) {
  GetSc144xxMipsChip(true);
  ClearAccesses();
  MipsResetTarget(1);
  std::vector<std::string> Writes;
  for (const std::string& L : MemoryLog())
    if (L[0] == 'W') Writes.push_back(L);
  std::vector<std::string> Expected = {"W BFE02406 2 0", "W BFE02430 2 18", "W BFE02432 2 4200"};
  for (uint32_t At = 0xBFE02434; At <= 0xBFE0244E; At += 2) Expected.push_back(FormatText("W %08X 2 0", At));
  Expected.push_back("W BFE02416 2 0");
  ASSERT_GE(Writes.size(), Expected.size());
  EXPECT_EQ(std::vector<std::string>(Writes.begin(), Writes.begin() + long(Expected.size())), Expected);
}

TEST_F(Sc144xxMipsLive, EjtagBitRateChangesOnlyWithTheSpeedOption) {
  auto SetBps = [&] {
    std::vector<uint32_t> Rates;
    for (const pvsim::RequestRecord& R : Requests())
      if (R.Command == kPvCmdSetBps) Rates.push_back(R.Prefix);
    return Rates;
  };
  ZvConfig.EjtagBaudrate = 1000000;
  ZvConfig.EjtagFlags = 0;
  EXPECT_FALSE(SetMipsEjtagBitRate(true, 8000000));
  EXPECT_FALSE(SetMipsEjtagBitRate(false, 1000000));
  EXPECT_TRUE(SetBps().empty());
  ZvConfig.EjtagFlags = kEjtagSpeedOption;
  EXPECT_TRUE(SetMipsEjtagBitRate(true, 8000000));
  EXPECT_EQ(MipsEjtagLastBitRate(), 8000000u);
  EXPECT_TRUE(SetMipsEjtagBitRate(false, 1000000));
  EXPECT_EQ(MipsEjtagLastBitRate(), 0u) << "the normal rate is remembered as none";
  EXPECT_EQ(SetBps(), (std::vector<uint32_t>{8000000, 1000000}));
  ZvConfig.Box = kProbeExternal;  // no real probe
  EXPECT_FALSE(SetMipsEjtagBitRate(false, 1000000));
  ZvConfig.Box = kProbeMirk;
  ZvConfig.Cpu = kCpuCr16cPlus;
  EXPECT_FALSE(SetMipsEjtagBitRate(false, 1000000));
}

TEST_F(Sc144xxMipsLive, ClocksAndPortsCommandsShowTheModelsRegisters) {
  OpenArea();
  ResetCommandTable();
  BuildCommandTable();
  ZvConfig.XtalFreq = 12000000;
  Poke16(0xBFE02400, 0x0008);                  // WDOG frozen
  Poke16(0xBFE05030 + 0x40 + 0xC, 2 << 12);    // P4_13 "SCL"
  Poke16(0xBFE05022, 0x0010);                  // SCL and SDA open drain
  Poke16(0xBFE05030 + 0x40, 1 << 13);          // P4_13 high
  ScopedPrintCapture Capture;
  ExecuteCommandLine("8c");
  ZvViewForm* View = OnlyView();
  ASSERT_NE(View, nullptr) << Capture.Text();
  EXPECT_EQ(View->windowTitle(), "SC14463 Clocks");
  EXPECT_EQ(Line(View, 0), "\x15" "FREEZE=WDOG,");
  EXPECT_EQ(Line(View, 1), "XTAL=12.000 MHz ") << "the crystal setting";
  ExecuteCommandLine("8c 10368000");  // the open view only comes to the front
  EXPECT_EQ(ViewFormCount(), 1);
  Views->Close(View);

  ExecuteCommandLine("8c 10368000");
  View = OnlyView();
  ASSERT_NE(View, nullptr);
  EXPECT_EQ(Line(View, 1), "XTAL=10.368 MHz ");
  Views->Close(View);

  ExecuteCommandLine("8r");
  View = OnlyView();
  ASSERT_NE(View, nullptr);
  EXPECT_EQ(View->windowTitle(), "SC14463 Ports");
  EXPECT_EQ(Line(View, 4 * 19 + 2 + 13), "P4_13 SCL      in      OD     H ");
  Poke16(0xBFE05030 + 0x40, 0);  // the pin falls: marked from the next refresh on
  ZvViewForm::Refresh(View, 5);  // a refresh that keeps the reference
  EXPECT_EQ(Line(View, 4 * 19 + 2 + 13), "P4_13 SCL      in      OD     \x15L ");
  Views->Close(View);

  // Other MIPS parts: the not-available line, no view.
  Digits("455");
  GetSc144xxMipsChip(true);
  Capture.Clear();
  ExecuteCommandLine("8r");
  EXPECT_EQ(Capture.Text(), ">8r\nThis command is not available on 455.\n");
  EXPECT_EQ(ViewFormCount(), 0);
  ResetCommandTable();
}

// A refresh whose register reads the probe answers short shows what it could not read as
// "??": no clock and no pin's function, direction, drive or level from a fill.
TEST_F(Sc144xxMipsLive, ClocksAndPortsViewsShowRegistersTheyCouldNotReadAsNotRead) {
  OpenArea();
  ResetCommandTable();
  BuildCommandTable();
  ZvConfig.XtalFreq = 12000000;
  Poke16(0xBFE05030 + 0x40 + 0xC, 2 << 12);  // P4_13 "SCL"
  Poke16(0xBFE05030 + 0x40, 1 << 13);        // P4_13 high
  for (const char* Command : {"8c", "8r"}) {
    SCOPED_TRACE(Command);
    ExecuteCommandLine(Command);
    ZvViewForm* View = OnlyView();
    ASSERT_NE(View, nullptr);
    FailEveryReply(kPvCmdEjtagReadMem, pvsim::FaultKind::ShortReply, 0);
    ZvViewForm::Refresh(View, 5);
    Probes[0]->Faults().Clear();
    uint32_t Shown = 0;
    for (uint32_t i = 0; i < View->LineCount(); ++i) {
      const std::string L = Line(View, i);
      if (L.empty() || L.rfind("PORT", 0) == 0 || L[0] == '-') continue;
      ++Shown;
      EXPECT_NE(L.find("??"), std::string::npos) << "a value from no register read: " << L;
    }
    EXPECT_GT(Shown, 20u);
    if (std::string(Command) == "8r") {
      EXPECT_EQ(Line(View, 4 * 19 + 2 + 13), "P4_13 ??       ??      ??     ??");
      ZvViewForm::Refresh(View, 5);  // read again: the level as it is, no change marked
      EXPECT_EQ(Line(View, 4 * 19 + 2 + 13), "P4_13 SCL      in      4mA    H ");
    }
    Views->Close(View);
  }
  ResetCommandTable();
}

}  // namespace
