// The breakpoint table and the loaders of the four debug modules: the Cortex-M FPB, DWT
// and patched break instructions through MirkApi.so and the virtual probe, and the SDI+,
// EJTAG and XOCD register-write sequences as the virtual probe records them.
#include <functional>

#include "CodePatches.h"
#include "DataComparators.h"
#include "EventRecorder.h"
#include "Faults.h"
#include "PvProtocol.h"
#include "TargetFixture.h"
#include "TargetSteps.h"

using pvsim::AccessOp;
using pvsim::MemSpace;
using pvsim::RegFile;

namespace {
uint16_t InstrLength = 2;
uint32_t CodeTopValue = 0;
uint32_t ChipValue = 0;

class BreakpointTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    InstrLength = 2;
    CodeTopValue = 0;
    ChipValue = 0;
    TargetSeams.InstructionLength = [](int32_t, uint32_t) { return InstrLength; };
    TargetSeams.CodeTop = [] { return CodeTopValue; };
    AttachedChipNumber.Set([] { return ChipValue; });
    CpuHooks.CpuBreakSize = 2;
    CpuHooks.CpuBreakOpcode = 0xBE00;
    BptLoadEnable = 1;
  }
  uint32_t Count() const { return BptTable.Count; }
  const BptEntry& Entry(uint32_t N) const { return BptTable.Entries[N]; }
  EventRecorder Events;
};

TEST_F(BreakpointTest, TheTableHoldsTwenty) {
  for (uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(AddBreakpoint(kBptCode, 1, 0x1000 + 4 * i, 0));
  Events.Clear();
  EXPECT_FALSE(AddBreakpoint(kBptCode, 1, 0x2000, 0));
  EXPECT_EQ(Events.Printed(), "Cannot add breakpoint (list full, max. 20)\n");
  EXPECT_EQ(Count(), 20u);
  EXPECT_EQ(Entry(0).Size, 1u);
  EXPECT_EQ(Entry(0).Enabled, 1);
  EXPECT_EQ(Entry(0).Resolved, 1);
}

// A change the table refuses, or a number or place it lacks, gets one line saying so and
// no line claiming the change.
TEST_F(BreakpointTest, EachRefusalIsTheOnlyAnswer) {
  ZvConfig.Cpu = kCpuCr16c;
  ZvConfig.DebugModule = kModuleSdi;
  CodeTopValue = 0x30000;
  SetAutomaticBreakpoints(true);
  ResolveBreakpoints();
  SetOrRemoveBreakpoint(true, 1, 0x1000, 0);
  SetDataBreakpoint(kBptWrite, 1, 0x6000, 4);
  ASSERT_EQ(Count(), 3u);
  ASSERT_EQ(Entry(2).Origin, 1u);  // the automatic entry stays last
  struct Case {
    std::function<void()> Command;
    const char* Answer;
  };
  const Case kCases[] = {
      {[] { SetOrRemoveBreakpoint(true, 1, 0x1000, 0); }, "Breakpoint at 1000 already set.\n"},
      {[] { SetOrRemoveBreakpoint(true, 1, 0x1001, 0); },
       "Breakpoint at 1001 is too close to breakpoint at 1000\n"},
      {[] { SetDataBreakpoint(kBptWrite, 1, 0x6000, 4); }, "Breakpoint at 6000 already set.\n"},
      {[] { SetOrRemoveBreakpoint(false, 1, 0x2000, 0); }, "No breakpoint at 2000\n"},
      {[] { ToggleBreakpointEnabled(0x14); }, "No breakpoint number 14\n"},
      {[] { ToggleBreakpointEnabled(2); }, "Breakpoint number 2 is automatic (see ba+, ba-)\n"},
      // Where no entry is, a small number names the entry.
      {[] { SetOrRemoveBreakpoint(false, 1, 1, 0); }, "Remove breakpoint at 6000\n"},
  };
  for (const Case& c : kCases) {
    Events.Clear();
    c.Command();
    EXPECT_EQ(Events.Printed(), c.Answer);
  }
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(Entry(0).Address, 0x1000u);
  EXPECT_EQ(Entry(0).Enabled, 1);
  EXPECT_EQ(Entry(1).Origin, 1u);
}

TEST_F(BreakpointTest, AutomaticEntriesCountAndFollowTheManualOnes) {
  ZvConfig.Cpu = kCpuCr16c;
  ZvConfig.DebugModule = kModuleSdi;
  CodeTopValue = 0x30000;
  SetAutomaticBreakpoints(true);
  ResolveBreakpoints();
  ASSERT_EQ(Count(), 1u);
  EXPECT_EQ(Entry(0).Origin, 1u);
  EXPECT_EQ(Entry(0).Address, 0x30000u);
  EXPECT_EQ(Entry(0).Size, 0x1000000u - 0x30000u);
  for (uint32_t i = 0; i < 19; ++i) ASSERT_TRUE(AddBreakpoint(kBptCode, 1, 0x100 + 4 * i, 0));
  EXPECT_EQ(Entry(19).Origin, 1u);  // still last
  EXPECT_EQ(Entry(0).Origin, 0u);
  Events.Clear();
  EXPECT_FALSE(AddBreakpoint(kBptCode, 1, 0x400, 0));
  EXPECT_EQ(Events.Printed(), "Cannot add breakpoint (list full, max. 20)\n");
  // Deleting the automatic entry turns the option off and drops every automatic entry.
  DeleteBreakpoint(19);
  EXPECT_FALSE(ZvConfig.DebugFlags & 0x02);
  EXPECT_EQ(Count(), 19u);
  for (uint32_t i = 0; i < Count(); ++i) EXPECT_EQ(Entry(i).Origin, 0u);
  // "ba" reports the option and resolves.
  Events.Clear();
  ReportAutomaticBreakpoints();
  EXPECT_EQ(Events.Printed(), "Automatic breakpoints: Disabled.\n");
}

TEST_F(BreakpointTest, AutomaticRequestsByChip) {
  ZvConfig.Cpu = kCpuCr16cPlus;
  ZvConfig.DebugModule = kModuleSdi;
  DataSpace = 1;
  SetAutomaticBreakpoints(true);
  struct Case {
    uint32_t Chip, Top, Flags;
    std::vector<AutoRequest> Want;
  };
  const std::vector<Case> cases = {
      {488, 0, 0, {{2, 1, 0, 0x8000, 1}, {4, 1, 0xF0000, 0x15000, 1}}},
      {480, 0x20000, 0, {{1, 1, 0x20000, 0xFFFE0000u, 1}, {2, 1, 0, 0x8000, 1}}},
      {481, 0, 0, {{1, 1, 0xFEF000, 0xFF010FFFu + 1, 1}, {2, 1, 0, 0x6000, 1}}},
      {0, 0, 0, {{1, 1, 0xFEF000, 0xFF011000u, 1}, {2, 1, 0x2000000, 0xFE000000u, 1}}},
      {480, 0, 0x40, {{1, 1, 0xFEF000, 0x500, 2}}},
  };
  for (const Case& c : cases) {
    ChipValue = c.Chip;
    CodeTopValue = c.Top;
    ZvConfig.DebugFlags = 0x02 | c.Flags;
    ResolveBreakpoints();
    ASSERT_EQ(Count(), c.Want.size()) << c.Chip;
    for (size_t i = 0; i < c.Want.size(); ++i) {
      const BptEntry& e = Entry(uint32_t(i));
      const AutoRequest& w = c.Want[i];
      EXPECT_EQ(e.Type, w.Type) << c.Chip << " " << i;
      EXPECT_EQ(e.Address, w.Address) << c.Chip << " " << i;
      EXPECT_EQ(e.Size, w.Size) << c.Chip << " " << i;
      EXPECT_EQ(e.Origin, w.Origin) << c.Chip << " " << i;
    }
  }
  // The message of "delete all" names the "ba" command while the option is on.
  Events.Clear();
  DeleteAllBreakpoints();
  EXPECT_EQ(Events.Printed(),
            "Breakpoints deleted (use \"ba\" command to control automatic breakpoints)\n");
  EXPECT_EQ(Count(), 1u);  // the automatic entry came back
  ZvConfig.Cpu = kCpuCortexM;
  ZvConfig.DebugFlags = 0;
  Events.Clear();
  DeleteAllBreakpoints();
  EXPECT_EQ(Events.Printed(), "Breakpoints deleted\n");
  EXPECT_EQ(Count(), 0u);
}

TEST_F(BreakpointTest, InsertRefusals) {
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, 0x1000, 0));
  Events.Clear();
  // One byte after a 2-byte instruction: too close.
  EXPECT_FALSE(AddBreakpoint(kBptCode, 1, 0x1001, 0));
  EXPECT_EQ(Events.Printed(), "Breakpoint at 1001 is too close to breakpoint at 1000\n");
  // Behind the instruction it fits; another type may share the location.
  EXPECT_TRUE(AddBreakpoint(kBptCode, 1, 0x1002, 0));
  EXPECT_TRUE(AddBreakpoint(kBptData, 1, 0x1000, 4));
  // The same type again re-enables.
  EnableBreakpoint(0, false);
  Events.Clear();
  EXPECT_FALSE(AddBreakpoint(kBptCode, 1, 0x1000, 0));
  EXPECT_EQ(Events.Printed(), "Breakpoint at 1000 already set.\n");
  EXPECT_EQ(Entry(0).Enabled, 1);
  // A stepping breakpoint over a code breakpoint is not needed.
  Events.Clear();
  EXPECT_FALSE(AddBreakpoint(kBptStep1, 1, 0x1000, 0));
  EXPECT_EQ(Events.Printed(), "Breakpoint at 1000 already set (debug breakpoint ignored).\n");
  // The instructions' rule binds no data breakpoint: the byte beside a watched byte, or one
  // inside the instruction of a code breakpoint, is watched.
  Events.Clear();
  EXPECT_TRUE(AddBreakpoint(kBptData, 1, 0x2801C, 1));
  EXPECT_TRUE(AddBreakpoint(kBptData, 1, 0x2801D, 1));
  EXPECT_TRUE(AddBreakpoint(kBptWrite, 1, 0x1001, 1));
  EXPECT_EQ(Events.Printed(), "");
  // The same place and type over other bytes: the entry stays as it is, and the line says
  // which bytes it watches.
  ASSERT_TRUE(AddBreakpoint(kBptWrite, 1, 0x20000300, 8));
  EXPECT_FALSE(AddBreakpoint(kBptWrite, 1, 0x20000300, 0x10));
  EXPECT_EQ(Events.Printed(),
            "Breakpoint at 20000300 already set for 20000300..20000307; no breakpoint set for 20000300..2000030F.\n");
  EXPECT_EQ(FindBreakpointContaining(1, 0x2000030F), nullptr);
  // Without a known instruction length the break instruction's size counts.
  InstrLength = 0;
  CpuHooks.CpuBreakSize = 4;
  Events.Clear();
  EXPECT_FALSE(AddBreakpoint(kBptCode, 1, 0x1005, 0));
  // Without a debug module only code breakpoints exist: both codes that name none (0, and 3,
  // the second ARM path without access operations) refuse the others alike.
  for (uint32_t None : {uint32_t(kModuleNone), uint32_t(kModuleArm2)}) {
    ZvConfig.DebugModule = None;
    Events.Clear();
    EXPECT_FALSE(AddBreakpoint(kBptWrite, 1, 0x3000, 4)) << None;
    EXPECT_FALSE(AddBreakpoint(kBptProfStart, 1, 0x3000, 0)) << None;
    EXPECT_EQ(Events.Printed(), "This breakpoint type is not supported for current debug module.\n"
                                "This breakpoint type is not supported for current debug module.\n") << None;
  }
  EXPECT_TRUE(AddBreakpoint(kBptCode, 1, 0x3000, 0));
}

TEST_F(BreakpointTest, RemovalAndSearch) {
  AddBreakpoint(kBptCode, 1, 0x1000, 0);
  AddBreakpoint(kBptWrite, 1, 0x2000, 8);
  AddBreakpoint(kBptStep1, 1, 0x3000, 0);
  AddBreakpoint(kBptProfStart, 1, 0x4000, 0);
  EXPECT_TRUE(IsBreakpointAt(1, 0x2000));
  EXPECT_FALSE(IsBreakpointAt(2, 0x2000));
  EXPECT_EQ(FindBreakpointContaining(1, 0x2007), &BptTable.Entries[1]);
  EXPECT_EQ(FindBreakpointContaining(1, 0x2008), nullptr);
  EXPECT_EQ(FindBreakpointContaining(1, 0x1001), &BptTable.Entries[0]);  // InstrSize 2
  EXPECT_EQ(FindBreakpointContaining(2, 0x1000), nullptr);
  EXPECT_EQ(FindBreakpointOfType(kBptProfStart), &BptTable.Entries[3]);
  EXPECT_EQ(FindBreakpointOfType(kBptAny), &BptTable.Entries[0]);
  // Stepping and profiling types match any location.
  RemoveBreakpoint(kBptStep1, 0, 0);
  RemoveBreakpoint(kBptProfStart, 7, 7);
  EXPECT_EQ(Count(), 2u);
  // "any type" with no entry at the location deletes by number.
  RemoveBreakpoint(kBptAny, 1, 1);
  ASSERT_EQ(Count(), 1u);
  EXPECT_EQ(Entry(0).Address, 0x1000u);
  Events.Clear();
  SetOrRemoveBreakpoint(false, 1, 0x1000, 0);
  EXPECT_EQ(Events.Printed(), "Remove breakpoint at 1000\n");
  EXPECT_EQ(Count(), 0u);
  SetOrRemoveBreakpoint(true, 1, 0x5000, 0x10);
  SetDataBreakpoint(kBptRead, 1, 0x6000, 0);
  EXPECT_EQ(Events.Printed(),
            "Remove breakpoint at 1000\nSet breakpoint at 5000..500F\nSet data breakpoint at 6000\n");
  EXPECT_EQ(Entry(0).Size, 0x10u);
  EXPECT_STREQ(BreakpointTypeName(kBptStepOff2), "code");
  EXPECT_STREQ(BreakpointTypeName(kBptProfEnd), "profiling end");
  EXPECT_STREQ(BreakpointTypeName(99), "<unknown>");
  // Before a symbol load only the temporary entries go.
  AddBreakpoint(kBptStep2, 1, 0x7000, 0);
  AddBreakpoint(kBptStepOff1, 1, 0x7100, 0);
  RemoveTemporaryBreakpoints();
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(BptLoadEnable, 0);
}

TEST_F(BreakpointTest, SymbolicEntriesFollowTheirSymbols) {
  TargetSeams.FindSymbolAt = [](int32_t, uint32_t Address, char* Name, uint32_t Size,
                                uint32_t* Offset, SdbDatabase**) {
    std::snprintf(Name, Size, "{main.c}loop");
    *Offset = Address - 0x1000;
    return true;
  };
  AddBreakpoint(kBptCode, 1, 0x1008, 0);
  EXPECT_STREQ(Entry(0).Symbol, "{main.c}loop");
  EXPECT_EQ(Entry(0).Offset, 8u);
  static int answer = 2;
  TargetSeams.ResolveSymbolName = [](const char* Name, int, CpuLocation* Out) {
    EXPECT_STREQ(Name, "{main.c}loop");
    *Out = {1, 0x2000};
    return answer;
  };
  ResolveBreakpoints();
  EXPECT_EQ(Entry(0).Address, 0x2008u);
  EXPECT_EQ(Entry(0).Resolved, 1);
  answer = 1;  // gone or ambiguous
  ResolveBreakpoints();
  EXPECT_EQ(Entry(0).Resolved, 0);
  EXPECT_EQ(BptLoadEnable, 1);
}

// ---- the Cortex-M loader through the virtual probe

class SwdLoaderTest : public BreakpointTest {
 protected:
  void SetUp() override {
    BreakpointTest::SetUp();
    Connect();
    WithTarget([](pvsim::SparseTarget& t) {
      auto& m = t.Memory(MemSpace::Swd);
      m.Poke32(0xE0002000, 0x00000260);  // FP_CTRL: 6 code comparators, KEY
      m.Poke32(0xE0001000, 0x40000000);  // DWT_CTRL: 4 comparators
      m.Load(0x20000100, {0x01, 0x46, 0x02, 0x47});
    });
    CpuHooks.CpuPc = {1, 0x1100};
    ClearAccesses();
  }
  // (address, value) of every word written through SWD.
  std::vector<std::pair<uint32_t, uint32_t>> Writes() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& r : Accesses(AccessOp::MemWrite))
      if (r.Unit == uint8_t(MemSpace::Swd)) out.emplace_back(r.Address, r.Value);
    return out;
  }
  uint32_t Word(uint32_t Address) {
    return WithTarget([&](pvsim::SparseTarget& t) { return t.Memory(MemSpace::Swd).Peek32(Address); });
  }
};

TEST_F(SwdLoaderTest, ComparatorsWatchpointsAndPatches) {
  AddBreakpoint(kBptCode, 1, 0x1002, 0);       // upper halfword
  AddBreakpoint(kBptCode, 1, 0x2000, 4);       // both halfwords
  AddBreakpoint(kBptCode, 1, 0x20000100, 0);   // above the code region: patched
  AddBreakpoint(kBptWrite, 1, 0x20000400, 4);  // DWT
  AddBreakpoint(kBptData, 1, 0x20000500, 4);
  AddBreakpoint(kBptCode, 1, 0x1100, 0);       // at the stopped PC: left out
  AddBreakpoint(kBptCode, 1, 0x3000, 0);
  EnableBreakpoint(6, false);                  // disabled: left out
  EXPECT_EQ(LoadBreakpoints(), 5u);
  EXPECT_EQ(BptLoaded, 1);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {0xE0002000, 0x262},                                   // key, unit off
      {0x20000100, 0xBE00},                                  // the break instruction
      {0xE0002008, 0x80001001}, {0xE000200C, 0xC0002001},    // address field only
      {0xE0002010, 0}, {0xE0002014, 0}, {0xE0002018, 0}, {0xE000201C, 0},
      {0xE0001020, 0x20000400}, {0xE0001024, 2}, {0xE0001028, 6},  // MASK 2: the four bytes
      {0xE0001030, 0x20000500}, {0xE0001034, 2}, {0xE0001038, 7},
      {0xE0001040, 0}, {0xE0001044, 0}, {0xE0001048, 0},
      {0xE0001050, 0}, {0xE0001054, 0}, {0xE0001058, 0},
      {0xE0002000, 0x263},                                   // unit on
  };
  EXPECT_EQ(Writes(), want);
  EXPECT_EQ(Entry(2).Software, 1);
  EXPECT_EQ(Entry(2).Saved, 0x4601u);
  EXPECT_EQ(Entry(5).Loaded, 0);
  EXPECT_EQ(Entry(0).Loaded, 1);
  // A second load while loaded does nothing.
  ClearAccesses();
  EXPECT_EQ(LoadBreakpoints(), 0u);
  EXPECT_TRUE(Writes().empty());
  // The stop unloads: unit off, the instruction put back.
  UnloadBreakpoints();
  EXPECT_EQ(Writes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0xE0002000, 2}, {0x20000100, 0x4601}}));
  EXPECT_EQ(Word(0x20000100), 0x47024601u);
  EXPECT_EQ(Entry(2).Software, 0);
  EXPECT_EQ(Entry(0).Loaded, 0);
}

TEST_F(SwdLoaderTest, ShortageIsReportedPerEntry) {
  WithTarget([](pvsim::SparseTarget& t) {
    t.Memory(MemSpace::Swd).Poke32(0xE0002000, 0x00000020);  // 2 comparators
    t.Memory(MemSpace::Swd).Poke32(0xE0001000, 0);           // no watchpoints
  });
  AddBreakpoint(kBptCode, 1, 0x1000, 0);
  AddBreakpoint(kBptCode, 1, 0x1010, 0);
  AddBreakpoint(kBptCode, 1, 0x1020, 0);
  AddBreakpoint(kBptRead, 1, 0x20000000, 4);
  AddBreakpoint(kBptProfEnd, 1, 0x1030, 0);
  Events.Clear();
  EXPECT_EQ(LoadBreakpoints(), 5u);
  EXPECT_EQ(Events.Printed(),
            "<font color=red>WARNING</font>: Cannot load SWD breakpoint at 1020.<br>"
            "<font color=red>WARNING</font>: Cannot load SWD breakpoint at 20000000.<br>"
            "<font color=red>WARNING</font>: Cannot load SWD breakpoint at 1030.<br>");
  EXPECT_EQ(Word(0xE0002000), 0x23u);
}

TEST_F(SwdLoaderTest, DeletingAPatchedEntryRestoresTheCode) {
  AddBreakpoint(kBptCode, 1, 0x20000100, 0);
  LoadBreakpoints();
  EXPECT_EQ(Word(0x20000100), 0x4702BE00u);
  DeleteBreakpoint(0);
  EXPECT_EQ(Word(0x20000100), 0x47024601u);
  UnloadBreakpoints();
  EXPECT_EQ(Word(0x20000100), 0x47024601u);
}

// While a break instruction is patched in, Zv4 owns those bytes and only those: every read
// through the memory layer shows the program's bytes in its place (a read that covers part
// of it too), and a write over it goes into the program's copy while the break instruction
// stays in the target, so that the write says the memory holds what was written and the
// unload puts back what was written, not what the patch found.
TEST_F(SwdLoaderTest, APatchReadsAsTheProgramAndTakesTheWritesMadeOverIt) {
  AddBreakpoint(kBptCode, 1, 0x20000100, 0);
  LoadBreakpoints();
  ASSERT_EQ(Word(0x20000100), 0x4702BE00u);
  const struct {
    uint32_t Address, Length;
    std::vector<uint8_t> Shown;
  } reads[] = {
      {0x20000100, 4, {0x01, 0x46, 0x02, 0x47}},
      {0x200000FF, 2, {0x00, 0x01}},  // the patch's first byte only
      {0x20000101, 2, {0x46, 0x02}},  // its second byte only
  };
  for (const auto& r : reads) {
    std::vector<uint8_t> raw(r.Length), mapped(r.Length);
    EXPECT_TRUE(ReadTargetMemoryRaw(1, r.Address, raw.data(), r.Length));
    EXPECT_TRUE(ReadTargetMemoryChecked(1, r.Address, mapped.data(), r.Length));
    EXPECT_EQ(raw, r.Shown) << std::hex << r.Address;
    EXPECT_EQ(mapped, r.Shown) << std::hex << r.Address;
  }
  // Writes over the patch and its neighbours, by each writer of the layer: the break
  // instruction stays, and they read back as written.
  const struct {
    const char* Writer;
    bool (*Write)(int32_t, uint32_t, const void*, uint32_t);
    uint8_t First;
  } writers[] = {
      {"mapped", &WriteTargetMemory, 0x10},
      {"raw", &WriteTargetMemoryRaw, 0x50},
      {"posted", &PostTargetMemoryRaw, 0xAA},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.Writer);
    const uint8_t data[4] = {w.First, uint8_t(w.First + 0x11), uint8_t(w.First + 0x22), uint8_t(w.First + 0x33)};
    ASSERT_TRUE(w.Write(1, 0x200000FF, data, 4));
    ASSERT_TRUE(TargetWriteVerdict());
    EXPECT_EQ(Word(0x200000FC) >> 24, data[0]);
    EXPECT_EQ(Word(0x20000100), 0x4700BE00u | uint32_t(data[3]) << 16) << "the break instruction stays";
    uint8_t back[4] = {};
    ASSERT_TRUE(ReadTargetMemoryChecked(1, 0x200000FF, back, 4));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(data, data + 4));
  }
  Events.Clear();
  UnloadBreakpoints();
  EXPECT_EQ(Word(0x20000100), 0x47DDCCBBu) << "the bytes written last, not those the patch found";
  EXPECT_EQ(Events.Printed(), "");
  EXPECT_EQ(PatchesInTarget(), 0u);
}

// A patch comes out only where its break instruction is still there: where the program
// wrote over it (here the target's memory changed behind the debugger), its bytes stay as
// the program wrote them and one line says so, whether the unload or the deletion of the
// entry takes it out.
TEST_F(SwdLoaderTest, APatchTheProgramWroteOverStaysAsTheProgramWroteIt) {
  const struct {
    const char* Name;
    bool ProgramWrites;
    std::function<void()> TakeOut;
  } cases[] = {
      {"unload", false, [] { UnloadBreakpoints(); }},
      {"unload", true, [] { UnloadBreakpoints(); }},
      {"delete", false, [] { DeleteBreakpoint(0); }},
      {"delete", true, [] { DeleteBreakpoint(0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.ProgramWrites ? ", the program wrote" : ""));
    WithTarget([](pvsim::SparseTarget& t) { t.Memory(MemSpace::Swd).Load(0x20000100, {0x01, 0x46, 0x02, 0x47}); });
    if (!Count()) AddBreakpoint(kBptCode, 1, 0x20000100, 0);
    LoadBreakpoints();
    ASSERT_EQ(Word(0x20000100), 0x4702BE00u);
    if (c.ProgramWrites)
      WithTarget([](pvsim::SparseTarget& t) { t.Memory(MemSpace::Swd).Load(0x20000100, {0x01, 0xBE}); });
    Events.Clear();
    c.TakeOut();
    EXPECT_EQ(Word(0x20000100), c.ProgramWrites ? 0x4702BE01u : 0x47024601u);
    EXPECT_EQ(Events.Printed(), c.ProgramWrites ? "Breakpoint at 20000100: the program wrote over its break instruction; "
                                                  "its bytes stay as the program wrote them.\n"
                                                : "");
    EXPECT_EQ(PatchesInTarget(), 0u);
    UnloadBreakpoints();
  }
}

// A patch whose bytes could not be read back when it was to come out is not written over
// blind: one line says so, it stays in, and its program's bytes stay known, so that the
// next load takes no break instruction for the program's and the next unload puts the
// program's back.
TEST_F(SwdLoaderTest, APatchThatCouldNotBeReadBackStaysUntilItCan) {
  AddBreakpoint(kBptCode, 1, 0x20000100, 0);
  LoadBreakpoints();
  FailNextReply(kPvCmdSwdReadMem);
  Events.Clear();
  UnloadBreakpoints();
  EXPECT_EQ(Events.Printed(),
            "Cannot take the break instruction at 20000100 out of the target: its bytes could not be read.\n");
  EXPECT_EQ(Word(0x20000100), 0x4702BE00u);
  EXPECT_EQ(PatchesInTarget(), 1u);
  uint16_t shown = 0;
  ASSERT_TRUE(ReadTarget16Checked(1, 0x20000100, &shown));
  EXPECT_EQ(shown, 0x4601u);
  LoadBreakpoints();
  EXPECT_EQ(Entry(0).Software, 1);
  EXPECT_EQ(Entry(0).Saved, 0x4601u);
  UnloadBreakpoints();
  EXPECT_EQ(Word(0x20000100), 0x47024601u);
  EXPECT_EQ(PatchesInTarget(), 0u);
}

// The comparator counts and FP_CTRL's bits come from FP_CTRL and DWT_CTRL: when either
// could not be read, nothing is written (no key, no comparator, no patched instruction) and
// every entry is left out with its reason; the next load, with the words read, sets them.
TEST_F(SwdLoaderTest, AControlWordThatCouldNotBeReadLoadsNothing) {
  AddBreakpoint(kBptCode, 1, 0x1002, 0);
  AddBreakpoint(kBptCode, 1, 0x20000100, 0);
  AddBreakpoint(kBptWrite, 1, 0x20000400, 4);
  for (const uint32_t Unread : {0u, 1u}) {  // the reads: FP_CTRL, then DWT_CTRL
    SCOPED_TRACE(Unread ? "DWT_CTRL" : "FP_CTRL");
    pvsim::Fault empty;
    empty.Kind = pvsim::FaultKind::EmptyReply;
    empty.Command = kPvCmdSwdReadMem;
    empty.After = Unread;
    Probes[0]->Faults().Add(empty);
    ClearAccesses();
    Events.Clear();
    EXPECT_EQ(LoadBreakpoints(), 3u);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Word(0x20000100), 0x47024601u);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Entry(i).Loaded, 0);
      EXPECT_EQ(Entry(i).NotSet, kBptNotSetUnitUnread);
    }
    char line[64];
    std::snprintf(line, sizeof line, "Error: Cannot read the register at %X", Unread ? 0xE0001000 : 0xE0002000);
    EXPECT_EQ(Events.Printed().rfind(line, 0), 0u) << Events.Printed();
    EXPECT_NE(Events.Printed().find("Cannot load SWD breakpoint at 20000400."), std::string::npos);
    UnloadBreakpoints();
    Probes[0]->Faults().Clear();
  }
  // (The unload wrote FP_CTRL whole; this plain memory keeps no read-only count field.)
  WithTarget([](pvsim::SparseTarget& t) { t.Memory(MemSpace::Swd).Poke32(0xE0002000, 0x00000260); });
  EXPECT_EQ(LoadBreakpoints(), 3u);
  EXPECT_EQ(Word(0xE0002000), 0x263u);
  EXPECT_EQ(Word(0x20000100), 0x4702BE00u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Entry(i).Loaded, 1);
  UnloadBreakpoints();
  // A watchpoint's MASK that could not be read back says nothing of the block it took: the
  // comparator goes off again.
  BptTable.Entries[0].Enabled = BptTable.Entries[1].Enabled = 0;
  pvsim::Fault empty;
  empty.Kind = pvsim::FaultKind::EmptyReply;
  empty.Command = kPvCmdSwdReadMem;
  empty.After = 2;
  Probes[0]->Faults().Add(empty);
  EXPECT_EQ(LoadBreakpoints(), 1u);
  EXPECT_EQ(Entry(2).Loaded, 0);
  EXPECT_EQ(Entry(2).NotSet, kBptNotSetUnitUnread);
  EXPECT_EQ(Word(0xE0001028), 0u);
}

// A comparator's word the probe did not confirm (its reply lost) leaves its entry out with
// its reason, as one that found no comparator: a code comparator, a watchpoint's address
// (its function is written off). The others of the load are in.
TEST_F(SwdLoaderTest, AComparatorWordNotConfirmedLeavesItsEntryOut) {
  AddBreakpoint(kBptCode, 1, 0x1002, 0);
  AddBreakpoint(kBptWrite, 1, 0x20000400, 4);
  struct Case {
    const char* What;
    uint32_t After;  // the SWD writes let through first: FP_CTRL, 6 FP_COMPs, DWT COMP, MASK ...
    bool CodeIn, WatchIn;
  };
  const Case cases[] = {
      {"FP_COMP0", 1, false, true},
      {"DWT_COMP0", 7, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    pvsim::Fault lost;
    lost.Kind = pvsim::FaultKind::LoseReply;
    lost.Command = kPvCmdSwdWriteMem;
    lost.After = c.After;
    Probes[0]->Faults().Add(lost);
    Events.Clear();
    EXPECT_EQ(LoadBreakpoints(), 2u);
    EXPECT_EQ(Entry(0).Loaded, c.CodeIn ? 1 : 0);
    EXPECT_EQ(Entry(1).Loaded, c.WatchIn ? 1 : 0);
    if (!c.CodeIn) {
      EXPECT_EQ(Entry(0).NotSet, kBptNotSetUnitUnwritten);
      EXPECT_NE(Events.Printed().find("Cannot load SWD breakpoint at 1002."), std::string::npos) << Events.Printed();
    }
    if (!c.WatchIn) {
      EXPECT_EQ(Entry(1).NotSet, kBptNotSetUnitUnwritten);
      EXPECT_NE(Events.Printed().find("Cannot load SWD breakpoint at 20000400."), std::string::npos) << Events.Printed();
    }
    if (c.After == 7) EXPECT_EQ(Word(0xE0001028), 0u) << "the watchpoint's function is off";
    UnloadBreakpoints();
    Probes[0]->Faults().Clear();
    WithTarget([](pvsim::SparseTarget& t) { t.Memory(MemSpace::Swd).Poke32(0xE0002000, 0x00000260); });
  }
}

TEST_F(SwdLoaderTest, NothingCountedLeavesTheUnitOff) {
  AddBreakpoint(kBptCode, 1, 0x1100, 0);  // at the PC
  EXPECT_EQ(LoadBreakpoints(), 0u);
  EXPECT_EQ(Word(0xE0002000), 0x262u);
  // Nothing is loaded while a symbol load runs.
  UnloadBreakpoints();
  BptLoadEnable = 0;
  ClearAccesses();
  EXPECT_EQ(LoadBreakpoints(), 0u);
  EXPECT_EQ(BptLoaded, 0);
  EXPECT_TRUE(Writes().empty());
}

// ---- SDI+, EJTAG and XOCD: the register writes as the probe records them

class RecordedLoaderTest : public BreakpointTest {
 protected:
  void SetUp() override {
    BreakpointTest::SetUp();
    // The three modules as they will load their comparators.
    static TestDebugModule sdi, ejtag, xocd;
    sdi.LoadWith = LoadSdiBreakpoints;
    sdi.UnloadWith = UnloadSdiBreakpoints;
    ejtag.LoadWith = LoadEjtagBreakpoints;
    ejtag.UnloadWith = UnloadEjtagBreakpoints;
    xocd.LoadWith = LoadXocdBreakpoints;
    xocd.UnloadWith = UnloadXocdBreakpoints;
    RegisterDebugModule(kModuleSdi, &sdi);
    RegisterDebugModule(kModuleEjtag, &ejtag);
    RegisterDebugModule(kModuleXocd, &xocd);
    StartProbe();
    PifOpenProbe();
    ASSERT_EQ(LastProbeError, 0u);
    CpuHooks.CpuPc = {1, 0x9999};
    ClearAccesses();
  }
  std::vector<std::pair<uint32_t, uint32_t>> RegWrites(RegFile File) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& r : Accesses(AccessOp::RegWrite))
      if (r.Unit == uint8_t(File)) out.emplace_back(r.Address, r.Value);
    return out;
  }
  // The EJTAG module with units as IBS and DBS give them.
  void UseEjtag(uint32_t Ibs, uint32_t Dbs) {
    ZvConfig.Cpu = kCpuM14k;
    ZvConfig.DebugModule = kModuleEjtag;
    EjtagAccess = kProbeEjtagAccess;
    WithTarget([&](pvsim::SparseTarget& t) {
      t.Memory(MemSpace::Ejtag).Poke32(0xFF301000, Ibs);
      t.Memory(MemSpace::Ejtag).Poke32(0xFF302000, Dbs);
    });
  }
  std::vector<std::pair<uint32_t, uint32_t>> MemWrites(MemSpace Space) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& r : Accesses(AccessOp::MemWrite))
      if (r.Unit == uint8_t(Space)) out.emplace_back(r.Address, r.Value);
    return out;
  }
};

TEST_F(RecordedLoaderTest, SdiUnits) {
  ZvConfig.Cpu = kCpuCr16c;
  ZvConfig.DebugModule = kModuleSdi;
  SdiAccess = kProbeSdiAccess;
  AddBreakpoint(kBptWrite, 1, 0x1002, 4);      // misaligned: a whole unit as a range
  AddBreakpoint(kBptCode, 1, 0x2000, 0);       // A of unit 1
  AddBreakpoint(kBptRead, 1, 0x3000, 2);       // A of unit 2
  AddBreakpoint(kBptProfStart, 1, 0x4000, 0);  // A of unit 3
  AddBreakpoint(kBptProfEnd, 1, 0x5000, 0);    // B of unit 1
  EXPECT_EQ(LoadBreakpoints(), 5u);
  EXPECT_EQ(ProfStartUnit, 3);
  EXPECT_EQ(ProfEndUnit, 2);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {33, 0}, {41, 0}, {49, 0}, {57, 0},
      {36, 0x1002}, {37, 0}, {38, 0x1005}, {39, 0},
      {44, 0x2000}, {45, 0}, {46, 0x5000}, {47, 0},
      {52, 0x3000}, {53, 0}, {54, 0}, {55, 0},
      {60, 0x4000}, {61, 0}, {62, 0}, {63, 0},
      {34, 0xA4}, {42, 0x9890}, {50, 0xC1}, {58, 0x98}, {35, 0},
      {120, 0}, {120, 0x10203},
  };
  EXPECT_EQ(RegWrites(RegFile::SdiReg), want);
  // The unload clears the same registers, without status and CPCR writes.
  ClearAccesses();
  UnloadBreakpoints();
  const auto unload = RegWrites(RegFile::SdiReg);
  ASSERT_EQ(unload.size(), 21u);
  for (const auto& w : unload) EXPECT_EQ(w.second, 0u);
  EXPECT_EQ(unload.front().first, 36u);
  EXPECT_EQ(unload.back().first, 35u);
}

TEST_F(RecordedLoaderTest, SdiShortageEndsTheLoad) {
  ZvConfig.Cpu = kCpuCr16c;
  ZvConfig.DebugModule = kModuleSdi;
  SdiAccess = kProbeSdiAccess;
  for (uint32_t i = 0; i < 5; ++i) AddBreakpoint(kBptData, 1, 0x1001 + 0x100 * i, 3);
  Events.Clear();
  EXPECT_EQ(LoadBreakpoints(), 0u);
  EXPECT_EQ(Events.Printed(), "Cannot load breakpoint: All SDI+ breakpoint registers are in use.\n");
  EXPECT_TRUE(RegWrites(RegFile::SdiReg).empty());
  for (uint32_t i = 0; i < Count(); ++i) EXPECT_EQ(Entry(i).Loaded, 0);
}

TEST_F(RecordedLoaderTest, EjtagBreakpoints) {
  UseEjtag(0x02000000, 0x01000000);  // 2 instruction breakpoints, 1 data breakpoint
  AddBreakpoint(kBptCode, 1, 0x9D000100, 0);
  AddBreakpoint(kBptRead, 1, 0xA0000010, 4);
  AddBreakpoint(kBptWrite, 1, 0xA0000020, 4);  // no data breakpoint left
  Events.Clear();
  EXPECT_EQ(LoadBreakpoints(), 3u);
  EXPECT_EQ(Events.Printed(),
            "<font color=red>WARNING</font>: Cannot load EJTAG breakpoint at A0000020.<br>");
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {0xFF301000, 0}, {0xFF302000, 0},
      {0xFF301100, 0x9D000100}, {0xFF301108, 1}, {0xFF301110, 0}, {0xFF301118, 1},
      {0xFF301218, 0},
      {0xFF302100, 0xA0000010}, {0xFF302108, 0}, {0xFF302110, 0}, {0xFF302120, 0},
      {0xFF302118, 0x20F1},
  };
  EXPECT_EQ(MemWrites(MemSpace::Ejtag), want);
}

// The unit counts come from IBS and DBS: a load that could not read them writes nothing and
// leaves every entry out; the unload clears the control words of the units the load found,
// whatever a read of the status words would answer then.
TEST_F(RecordedLoaderTest, EjtagUnitsAreOnlyThoseTheLoadRead) {
  UseEjtag(0x02000000, 0x01000000);  // 2 instruction breakpoints, 1 data breakpoint
  AddBreakpoint(kBptCode, 1, 0x9D000100, 0);
  AddBreakpoint(kBptRead, 1, 0xA0000010, 4);
  pvsim::Fault empty;
  empty.Kind = pvsim::FaultKind::EmptyReply;
  empty.Command = kPvCmdEjtagReadMem;
  empty.Times = -1;
  Probes[0]->Faults().Add(empty);
  Events.Clear();
  EXPECT_EQ(LoadBreakpoints(), 2u);
  EXPECT_TRUE(MemWrites(MemSpace::Ejtag).empty());
  EXPECT_EQ(Entry(0).NotSet, kBptNotSetUnitUnread);
  EXPECT_EQ(Entry(1).NotSet, kBptNotSetUnitUnread);
  EXPECT_NE(Events.Printed().find("Cannot load EJTAG breakpoint at 9D000100."), std::string::npos) << Events.Printed();
  UnloadBreakpoints();
  EXPECT_TRUE(MemWrites(MemSpace::Ejtag).empty());
  Probes[0]->Faults().Clear();
  ASSERT_EQ(LoadBreakpoints(), 2u);
  EXPECT_EQ(Entry(0).Loaded, 1);
  Probes[0]->Faults().Add(empty);
  ClearAccesses();
  UnloadBreakpoints();
  EXPECT_EQ(MemWrites(MemSpace::Ejtag),
            (std::vector<std::pair<uint32_t, uint32_t>>{{0xFF301118, 0}, {0xFF301218, 0}, {0xFF302118, 0}}));
}

// An EJTAG data breakpoint watches bytes of one word through its byte lanes (BAI, DBC bits
// 14..17, ignores the others; lane n is the byte at offset n of a little-endian word, at
// 3 - n of a big-endian one) and a block of whole words through DBM; a range that is
// neither is left out with its warning, its comparator free for the next entry.
TEST_F(RecordedLoaderTest, EjtagDataBreakpointsWatchTheirBytes) {
  UseEjtag(0, 0x02000000);  // no instruction breakpoint, 2 data breakpoints
  AddBreakpoint(kBptWrite, 1, 0xA0000011, 1);  // the second byte of a word
  AddBreakpoint(kBptData, 1, 0xA000001C, 8);   // two words, not a block of 8
  AddBreakpoint(kBptRead, 1, 0xA0000040, 16);  // a block of four words
  Events.Clear();
  EXPECT_EQ(LoadBreakpoints(), 3u);
  EXPECT_EQ(Events.Printed(), "<font color=red>WARNING</font>: Cannot load EJTAG breakpoint at A000001C.<br>");
  EXPECT_EQ(Entry(1).NotSet, kBptNotSetRange);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {0xFF301000, 0}, {0xFF302000, 0},
      {0xFF302100, 0xA0000010}, {0xFF302108, 0}, {0xFF302110, 0}, {0xFF302120, 0},
      {0xFF302118, 0xD << 14 | 0x10F1},  // lanes 0, 2 and 3 ignored
      {0xFF302200, 0xA0000040}, {0xFF302208, 0xF}, {0xFF302210, 0}, {0xFF302220, 0},
      {0xFF302218, 0x20F1},
  };
  EXPECT_EQ(MemWrites(MemSpace::Ejtag), want);
  // The lane of a byte follows the byte order.
  EjtagDataWatch w{};
  ASSERT_TRUE(EjtagWatch(0xA0000011, 1, true, &w));
  EXPECT_EQ(w.IgnoredLanes, 0xBu);  // big-endian: lane 2
}

TEST_F(RecordedLoaderTest, XocdBreakRegisters) {
  ZvConfig.Cpu = kCpuXtensa;
  ZvConfig.DebugModule = kModuleXocd;
  XocdAccess = kProbeXocdAccess;
  AddBreakpoint(kBptCode, 1, 0x40080000, 0);
  AddBreakpoint(kBptWrite, 1, 0x3FFB0000, 4);
  // 20 bytes are no block a DBREAK mask covers: a mask of 16 would leave the last four
  // unwatched, one of 32 would stop on twelve more. The entry is left out, its comparator free.
  AddBreakpoint(kBptData, 1, 0x3FFB1000, 20);
  AddBreakpoint(kBptProfStart, 1, 0x40080100, 0);
  AddBreakpoint(kBptRead, 1, 0x3FFB2040, 0x40);
  Events.Clear();
  EXPECT_EQ(LoadBreakpoints(), 5u);
  EXPECT_EQ(Events.Printed(),
            "<font color=red>WARNING</font>: Cannot load XOCD breakpoint at 3FFB1000.<br>"
            "<font color=red>WARNING</font>: Cannot load XOCD breakpoint at 40080100.<br>");
  EXPECT_EQ(Entry(2).NotSet, kBptNotSetRange);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {128, 0x40080000}, {129, 0}, {96, 1}, {144, 0x3FFB0000}, {160, 0x8000003C},
      {145, 0x3FFB2040}, {161, 0x40000000},  // 64 bytes: no address bit of 0..5 compared
  };
  EXPECT_EQ(RegWrites(RegFile::XocdSpecial), want);
  ClearAccesses();
  UnloadBreakpoints();
  EXPECT_EQ(RegWrites(RegFile::XocdSpecial).size(), 7u);
}
}  // namespace
