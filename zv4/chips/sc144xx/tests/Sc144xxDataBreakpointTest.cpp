// Data breakpoints and the automatic guards on a virtual SC14480 whose core executes code
// (the SDI+ model with the part's blocks, sim/sc144xx), through Zv4's breakpoint engine, run
// control and CR16 module and the real MirkApi.so: the CR16C sample built for the part, in
// its internal flash as a load leaves it, and a small program of our own that writes where
// it must not.
#include <algorithm>
#include <string>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "Cr16Cpu.h"
#include "ElfImage.h"
#include "RunControl.h"
#include "Sc144xxFixture.h"
#include "Sc144xxIntFlashModel.h"
#include "Sdb.h"
#include "TargetMemory.h"

namespace {

const std::string kSample = std::string(ZV_SOURCE_DIR) + "/firmware/sample/cr16c/sample-sc14480.elf";
constexpr uint32_t kFlash = 0xF0000;

class Sc14480Breakpoints : public Sc144xxTest {
 protected:
  void SetUp() override {
    Sc144xxTest::SetUp();
    pvsim::Sc144xxOptions Part;
    Part.Chip = 480;
    Part.Execute = true;
    StartChip(Part);
    // The sample's image in the program flash (erased around it), its .data's load image behind
    // the code, where start.S copies it from.
    pvsim::SparseMemory Image;
    Image.Load(kFlash, std::vector<uint8_t>(0x10000, 0xFF));
    std::string Error;
    ASSERT_TRUE(pvsim::LoadElfImage(kSample, Image, &Error)) << Error;
    std::vector<uint8_t> Bytes(0x10000);
    Image.Read(kFlash, Bytes.data(), uint32_t(Bytes.size()));
    Model([&](pvsim::Sc144xxTarget& T) {
      std::vector<uint8_t>& Program = pvsim::Sc144xxIntFlash::Of(T)->Program();
      std::copy(Bytes.begin(), Bytes.end(), Program.begin());
      T.SetRealTime(true);
      return 0;
    });
    SdbInit();
    ASSERT_EQ(SdbLoadFile(kSample.c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    ZvConfig.Cpu = kCpuCr16cPlus;
    SelectCpuModule();
    InitBreakpoints();
    CpuRunControl(kRunHalt, 0, 0);
    ASSERT_EQ(GetSc144xxChip(true), 480u);
    Cr16WritePc(1, kFlash);
  }
  void TearDown() override {
    DeleteAllBreakpoints();
    SetAutomaticBreakpoints(false);
    Sc144xxTest::TearDown();
    SdbTerminate();
  }
  uint32_t Symbol(const char* Name) {
    const SdbSymbol* S = SdbFindSymbolByName(Name, nullptr).Get<SdbSymbol>();
    EXPECT_NE(S, nullptr) << Name;
    return S ? S->Value : 0;
  }
  // A go, and what it printed up to the stop (the stop line last).
  std::string Go() {
    Events.Clear();
    CpuRunControl(kRunGo);
    EXPECT_TRUE(WaitForRunStop(10000)) << "the core ran on";
    return Events.Printed();
  }
  void RunTo(uint32_t Address) {
    ASSERT_TRUE(AddBreakpoint(kBptCode, 1, Address, 0));
    Go();
    DeleteAllBreakpoints();
    ASSERT_EQ(Cr16ReadPc(), Address);
  }
  static bool DataStop(const std::string& Line) { return Line.find(": data breakpoint (") != std::string::npos; }
};

// A write and a read breakpoint on the counter and a write breakpoint over the whole state
// (a range), each set at the start of a round of sample_step, stop the sample after the
// round's first access of that kind: the counter's load before the increment is stored, its
// store, the total that accumulate returned.
TEST_F(Sc14480Breakpoints, DataBreakpointsStopTheSampleAfterTheFirstAccessOfTheirKind) {
  const uint32_t Counter = Symbol("g_counter"), State = Symbol("g_state");
  const struct {
    uint32_t Type;
    uint32_t Address, Size;
    uint32_t CounterStep;  // how much the counter moved at the stop
    bool TotalWritten;
  } Cases[] = {
      {kBptRead, Counter, 4, 0, false},
      {kBptWrite, Counter, 4, 1, false},
      {kBptWrite, State, 0x1C, 1, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(BreakpointTypeName(C.Type) + std::string(" of ") + std::to_string(C.Size) + " bytes");
    RunTo(Symbol("sample_step"));
    const uint32_t Count = ReadTarget32(1, Counter), Total = ReadTarget32(1, State);
    SetDataBreakpoint(C.Type, 1, C.Address, C.Size);
    const std::string Line = Go();
    EXPECT_TRUE(DataStop(Line)) << Line;
    EXPECT_EQ(ReadTarget32(1, Counter), Count + C.CounterStep);
    EXPECT_EQ(ReadTarget32(1, State), C.TotalWritten ? Total + 3 * (Count + 1) : Total);
    const uint32_t Pc = Cr16ReadPc(), Step = Symbol("sample_step");
    EXPECT_TRUE(Pc > Step && Pc < Step + 120) << std::hex << Pc << ": in sample_step";
    DeleteAllBreakpoints();
  }
}

// With the automatic breakpoints on, the SC14480's guard over 0..0x7FFF (read or write)
// stops a program that writes where it must not: a loop that fills a buffer downwards from
// 0x8010 and runs past its start. The stop comes right after the first store into the guard,
// with the engine's stop line for a data breakpoint; a go stops at the next one.
//   1C000 movd $0x8010, (r1,r0)
//   1C004 movw $0, r2
//   1C008 addw $1, r2
//   1C00A storw r2, 0(r1,r0)
//   1C00C addd $-1, (r1,r0)
//   1C00E addd $-1, (r1,r0)
//   1C010 br 1C008
TEST_F(Sc14480Breakpoints, TheAutomaticGuardStopsAStrayWrite) {
  SetAutomaticBreakpoints(true);
  ResolveBreakpoints();
  bool Guard = false;
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    const BptEntry& E = BptTable.Entries[i];
    Guard = Guard || (E.Origin == 1 && E.Type == kBptData && E.Address == 0 && E.Size == 0x8000);
  }
  ASSERT_TRUE(Guard) << "no automatic guard over 0..7FFF";
  const uint16_t Words[] = {0x0500, 0x8010, 0x5AB2, 0x0000, 0x3212, 0xD020, 0x6090, 0x6090, 0x1FEC};
  uint8_t Code[sizeof Words];
  for (size_t i = 0; i < std::size(Words); ++i) {
    Code[2 * i] = uint8_t(Words[i]);
    Code[2 * i + 1] = uint8_t(Words[i] >> 8);
  }
  ASSERT_TRUE(WriteTargetMemory(1, 0x1C000, Code, sizeof Code));
  Cr16WritePc(1, 0x1C000);
  for (uint32_t Stop = 0; Stop < 2; ++Stop) {
    SCOPED_TRACE(Stop);
    const std::string Line = Go();
    EXPECT_NE(Line.find("CPU stopped at 1C00C: data breakpoint ("), std::string::npos) << Line;
    EXPECT_EQ(Cr16ReadPc(), 0x1C00Cu) << "right after the store";
    const uint32_t Into = 0x7FFE - 2 * Stop;
    EXPECT_EQ(Cr16ReadRegister(0), Into) << "the pointer on the store's word";
    EXPECT_EQ(Cr16ReadRegister(2), 10 + Stop);
    EXPECT_EQ(ReadTarget16(1, Into), 10 + Stop) << "the stray store was made";
    EXPECT_EQ(ReadTarget16(1, 0x8000), 9u);
  }
}

}  // namespace
