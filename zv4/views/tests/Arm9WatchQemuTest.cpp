// The watches on an ARM9TDMI: the virtual probe's ARM9TDMI model whose core is an ARM926 in
// QEMU's versatilepb running the ARM9 sample firmware, its symbols loaded. A variable in a
// register, and one in a frame slot at the canonical frame address, show their values at a
// stop whose register read went through, and "??" at a stop whose register read lost a
// scan's reply (the virtual probe's short-reply fault): that stop's registers are no values.
#include <QTreeWidget>

#include "Arm9QemuFixture.h"
#include "FrameTestApp.h"
#include "Sdb.h"
#include "WatchItems.h"
#include "ZvAddressExpr.h"

namespace {

// The value text without its marks, trimmed.
std::string Arm9WatchText(const ZvWatchItem* Item) {
  std::string s;
  for (QChar c : Item->ValueText)
    if (c.unicode() >= 0x20) s += char(c.unicode());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class Arm9WatchQemu : public Arm9QemuFixture {
 protected:
  void SetUp() override {
    FrameTestApp();
    Arm9QemuFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SdbInit();
    ASSERT_EQ(SdbLoadFile(Arm9SamplePath().c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    InitBreakpoints();
  }
  void TearDown() override {
    Arm9QemuFixture::TearDown();
    SdbTerminate();
  }
  // g_counter's word at Location, an item of Tree.
  ZvWatchItem* CounterAt(QTreeWidget& Tree, const SdbLocation& Location) {
    SdbSymbol Symbol{};
    EXPECT_EQ(ResolveSymbolName(&Symbol, "g_counter", 2, nullptr, nullptr), 2);
    auto* Item = new ZvWatchItem(&Tree);
    Item->SymbolRecord = Symbol;
    Item->Symbol = &Item->SymbolRecord;
    Item->Location = Location;
    WatchSetType(Item, uint32_t(Symbol.Type));
    return Item;
  }
};

// At accumulate+0x14 (arm-none-eabi-objdump -d: after "str r1, [fp, #-12]") the argument
// value is in R1 and in its frame slot, 16 bytes below the canonical frame address
// (DW_OP_fbreg -16 with DW_OP_call_frame_cfa as the frame base): both hold g_counter, which
// sample_step passes. The first stop there shows that word in both items; at the next stop
// there the scan that brings R1 out of the register read is cut short, and both show "??",
// as does a watch of R13's slot; g_counter in memory still shows its word.
TEST_F(Arm9WatchQemu, VariablesInRegistersAndFrameSlotsOfAStopWhoseReadFailedShowNotRead) {
  constexpr uint32_t kAfterStore = 0x10054, kCounter = 0x10130;
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, kAfterStore, 0));
  QTreeWidget Tree;
  ZvWatchItem* InR1 = CounterAt(Tree, SdbLocation(kLocArmReg, 1));
  ZvWatchItem* InSlot = CounterAt(Tree, SdbLocation(kLocCfa, uint32_t(-16)));
  ZvWatchItem* AtSp = CounterAt(Tree, SdbLocation(kLocStack, 0));
  ZvWatchItem* InMemory = CounterAt(Tree, SdbLocation(kLocAddress, kCounter));
  char Word[16];

  ASSERT_TRUE(RunUntilQemuStops());
  const uint32_t Shifts = PollStopFindingRegisterScan(1);
  ASSERT_EQ(CpuHooks.CpuRunning, 0);
  ASSERT_EQ(CpuHooks.CpuReadPc(), kAfterStore);
  std::snprintf(Word, sizeof Word, "%08X", ReadTarget32(1, kCounter));
  for (ZvWatchItem* Item : {InR1, InSlot, InMemory}) {
    ReadWatchValue(Item, 1);
    EXPECT_EQ(Arm9WatchText(Item), Word) << Item->Location.Kind;
  }
  ReadWatchValue(AtSp, 1);
  EXPECT_NE(Arm9WatchText(AtSp), kUnreadText);

  ASSERT_TRUE(RunUntilQemuStops());
  Probes[0]->Faults().Add(ShortShiftReply(Shifts));
  PollRunStateNow(0);
  ASSERT_EQ(Probes[0]->Faults().Hits(pvsim::FaultKind::ShortReply), 1u);
  PollRunStateNow(0);
  ASSERT_EQ(CpuHooks.CpuRunning, 0);
  for (ZvWatchItem* Item : {InR1, InSlot, AtSp}) {
    ReadWatchValue(Item, 0);
    EXPECT_EQ(Arm9WatchText(Item), kUnreadText) << Item->Location.Kind;
  }
  std::snprintf(Word, sizeof Word, "%08X", ReadTarget32(1, kCounter));
  ReadWatchValue(InMemory, 0);
  EXPECT_EQ(Arm9WatchText(InMemory), Word);
}

}  // namespace
