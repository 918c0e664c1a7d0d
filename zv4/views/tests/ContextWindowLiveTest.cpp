// The locals window on a live target (QEMU with the sample firmware): at several stops its
// rows are the parameters and locals, with their values, that gdb-multiarch's "info args"
// and "info locals" list on a second QEMU at the same stops.
#include <QTreeWidget>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "FrameTestApp.h"

namespace {
const bool kContextWindowLiveTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "ContextLocals.h"
#include "CpuHooks.h"
#include "ContextWindow.h"
#include "LiveQemuTarget.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvFocus.h"
#include "ZvWatchItem.h"

namespace {

// The number a value text shows: marks and a leading cast "(type *) " dropped, then a
// number in Base (0: decimal or 0x-prefixed); ~0 when there is none.
uint64_t Number(const std::string& Text, int Base) {
  std::string Plain;
  for (char C : Text)
    if (static_cast<unsigned char>(C) >= 0x20) Plain += C;
  if (!Plain.empty() && Plain[0] == '(') {
    const size_t Close = Plain.find(") ");
    Plain = Close == std::string::npos ? std::string() : Plain.substr(Close + 2);
  }
  char* End = nullptr;
  const uint64_t Value = std::strtoull(Plain.c_str(), &End, Base);
  return End == Plain.c_str() ? ~uint64_t(0) : Value;
}

const char* const kStops[] = {"accumulate", "scale", "sample_factor", "update_point", "square"};

// Where a function is stopped at: its first instruction (the canonical frame address is
// the stack pointer, the slots hold what the stack held before), where gdb puts a
// breakpoint on its name (past the prologue: the parameters are in their slots), and its
// last line (the locals are set).
enum StopKind { kEntry, kPastPrologue, kLastLine, kStopKinds };
const char* const kStopKindNames[] = {" (entry)", " (past the prologue)", " (last line)"};

class ContextWindowLive : public LiveQemuTarget {
 protected:
  void SetUp() override {
    LiveQemuTarget::SetUp();
    if (HasFatalFailure()) return;
    Window = CreateContextWindow();
    Window->resize(400, 300);
    Window->show();
  }
  void TearDown() override {
    delete Window;
    LiveQemuTarget::TearDown();
  }
  // The rows of locals: name and the number the value column shows (hexadecimal).
  std::map<std::string, uint64_t> Rows() {
    std::map<std::string, uint64_t> Out;
    for (int i = 0; i < Window->Tree->topLevelItemCount(); ++i) {
      auto* Item = dynamic_cast<ZvWatchItem*>(Window->Tree->topLevelItem(i));
      if (Item && Item->CtxSymbol) Out[Item->text(0).toStdString()] = Number(Item->text(2).toStdString(), 16);
    }
    return Out;
  }
  std::set<std::string> Names(const std::map<std::string, uint64_t>& Rows) {
    std::set<std::string> Out;
    for (const auto& Row : Rows) Out.insert(Row.first);
    return Out;
  }
  // The first address of a function's last line row.
  uint32_t LastLine(const char* Function) {
    const SdbSymbol* Symbol = SdbFindSymbolByName(Function, nullptr).Get<SdbSymbol>();
    if (!Symbol || Symbol->Size < 2) return 0;
    const SdbXref* Row = SdbLineAt(1, Symbol->Value + Symbol->Size - 2);
    return Row ? Row->Address : 0;
  }
  ZvContextWindow* Window = nullptr;
};

struct GdbStop {
  uint32_t Pc = 0;
  std::map<std::string, uint64_t> Rows;  // "name = value" lines of info args and info locals
  std::set<std::string> Args;            // the names of info args
};

// gdb's stops: the PC ("info registers pc"), the parameters and the locals.
std::vector<GdbStop> ParseGdb(const std::string& Text) {
  std::vector<GdbStop> Stops;
  std::istringstream In(Text);
  std::string Line;
  bool Locals = false;
  while (std::getline(In, Line)) {
    if (Line.rfind("@@STOP ", 0) == 0) {
      Stops.emplace_back();
      Locals = false;
    } else if (Stops.empty()) {
    } else if (Line.rfind("@@LOCALS", 0) == 0) {
      Locals = true;
    } else if (Line.rfind("pc ", 0) == 0) {
      std::istringstream Words(Line.substr(3));
      std::string Hex;
      Words >> Hex;
      Stops.back().Pc = uint32_t(std::strtoul(Hex.c_str(), nullptr, 16));
    } else {
      const size_t Eq = Line.find(" = ");
      if (Eq != std::string::npos && Eq > 0 && Line.find(' ') == Eq) {
        Stops.back().Rows[Line.substr(0, Eq)] = Number(Line.substr(Eq + 3), 0);
        if (!Locals) Stops.back().Args.insert(Line.substr(0, Eq));
      }
    }
  }
  return Stops;
}

TEST_P(ContextWindowLive, RowsAreGdbsArgsAndLocalsAtEachStop) {
  std::ostringstream S;
  for (const char* F : kStops)
    for (int Kind = 0; Kind < kStopKinds; ++Kind) {
      S << "delete\nbreak ";
      if (Kind == kEntry) S << '*' << F;
      if (Kind == kPastPrologue) S << F;
      if (Kind == kLastLine) S << "*0x" << std::hex << LastLine(F) << std::dec;
      S << "\ncontinue\necho @@STOP " << F << "\\n\ninfo registers pc\ninfo args\necho @@LOCALS\\n\ninfo locals\n";
    }
  const std::vector<GdbStop> Gdb = ParseGdb(RunGdbOnSecondQemu(S.str()));
  ASSERT_EQ(Gdb.size(), kStopKinds * std::size(kStops));
  ZvPreferences.Flags &= ~(1u << 21);  // Show All
  ResetTarget(kResetDebug, true);
  size_t Named = 0, Valued = 0;
  for (size_t i = 0; i < Gdb.size(); ++i) {
    const char* Function = kStops[i / kStopKinds];
    const int Kind = int(i % kStopKinds);
    SCOPED_TRACE(std::string(Function) + kStopKindNames[Kind]);
    DeleteAllBreakpoints();
    if (Kind == kEntry) {
      BreakOn(Function);
      EXPECT_EQ(Gdb[i].Pc, Sym.at(Function));
    } else {
      ASSERT_GT(Gdb[i].Pc, Sym.at(Function));
      ASSERT_TRUE(AddBreakpoint(kBptCode, 1, Gdb[i].Pc, 0));
    }
    Go();
    ASSERT_EQ(Pc(), Gdb[i].Pc);
    ContextPoll(nullptr, kPollPeriodic);
    // The scope block at the PC: the function's (the window takes the one before the PC).
    const SdbIter Found = SdbFindCtxBlock(1, Pc(), nullptr);
    const SdbCtxBlock* Block = Found.Get<SdbCtxBlock>();
    if (!Block) Block = Found.AtCursor<SdbCtxBlock>();
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(Block->Address, Sym.at(Function));
    // The rows are gdb's; their values are where gdb's are defined: a parameter or local
    // in a frame slot is read at the canonical frame address of this PC plus its offset.
    const std::map<std::string, uint64_t> Ours = Rows();
    EXPECT_EQ(Names(Ours), Names(Gdb[i].Rows));
    EXPECT_EQ(ContextBlockLocals(Block, 1, Pc(), false).size(), Gdb[i].Rows.size());
    for (const auto& [Name, Value] : Gdb[i].Rows) {
      if (Kind == kEntry || (Kind == kPastPrologue && !Gdb[i].Args.count(Name))) continue;
      EXPECT_NE(Value, ~uint64_t(0)) << Name << ": gdb shows a number";
      EXPECT_EQ(Ours.count(Name) ? Ours.at(Name) : ~uint64_t(0), Value) << Name;
      ++Valued;
    }
    Named += Gdb[i].Rows.size();
    // A second poll at the same PC rebuilds nothing: the items stay the same objects.
    QTreeWidgetItem* First = Window->Tree->topLevelItem(0);
    ContextPoll(nullptr, kPollPeriodic);
    ContextPoll(nullptr, kPollClearChangeMarks);
    EXPECT_EQ(Window->Tree->topLevelItem(0), First);
  }
  EXPECT_GE(Named, 18u) << "the stops have parameters and locals to compare";
  EXPECT_GE(Valued, 10u) << "the stops have values to compare";
  // Symbols about to be replaced: the tree empties and stays so until they are loaded.
  ContextPoll(nullptr, kPollSymbolsReplacing);
  EXPECT_EQ(Window->Tree->topLevelItemCount(), 0);
  ContextPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(Window->Tree->topLevelItemCount(), 0);
  ContextPoll(nullptr, kPollSymbolsLoaded);
  ContextPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(Rows(), Gdb.back().Rows);
  // Hidden: no rebuild until it shows again.
  Window->hide();
  ContextPoll(nullptr, kPollSymbolsLoaded);
  ContextPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(Window->Tree->topLevelItemCount(), 0);
  Window->show();
  ContextPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(Rows(), Gdb.back().Rows);
  // Symbols loaded again, then a poll while the debugger still takes the CPU as running and
  // its PC is already where the CPU stopped (a breakpoint reached between two looks at the
  // run state): no locals then; once the stop is seen, a refresh at that same PC shows the
  // stop's rows.
  ContextPoll(nullptr, kPollSymbolsReplacing);
  ContextPoll(nullptr, kPollSymbolsLoaded);
  CpuHooks.CpuRunning = 1;
  ContextPoll(nullptr, kPollPeriodic);
  EXPECT_TRUE(Rows().empty());
  CpuHooks.CpuRunning = 0;
  ContextPoll(nullptr, kPollClearChangeMarks);
  EXPECT_EQ(Rows(), Gdb.back().Rows);
}

// Stopped in sample_step, which has no variables of its own, the window lists the globals
// its code names (sample.c: g_counter, g_state, g_last_square, g_fault_request; Thumb code
// reaches them through literal words beside it), at the addresses nm gives them.
TEST_P(ContextWindowLive, AFunctionWithoutLocalsShowsTheGlobalsItsCodeNames) {
  ResetTarget(kResetDebug, true);
  BreakOn("sample_step");
  Go();
  ASSERT_EQ(Pc(), Sym.at("sample_step"));
  ContextPoll(nullptr, kPollPeriodic);
  std::map<std::string, uint32_t> Globals;
  for (int i = 0; i < Window->Tree->topLevelItemCount(); ++i) {
    auto* Item = dynamic_cast<ZvWatchItem*>(Window->Tree->topLevelItem(i));
    ASSERT_NE(Item, nullptr);
    EXPECT_EQ(Item->CtxSymbol, nullptr) << Item->Name.toStdString();
    if (Item->Symbol) Globals[Item->Name.toStdString()] = Item->Location.Value;
  }
  std::map<std::string, uint32_t> Want;
  for (const char* Name : {"g_counter", "g_state", "g_last_square", "g_fault_request"}) Want[Name] = Sym.at(Name);
  EXPECT_EQ(Globals, Want) << Window->Rows().join("\n").toStdString();
}

// A double click on a local moves the other windows to the memory its value lies in: a slot of
// the stack frame to the slot's address (the bytes there are the value the row shows), never
// to the slot's offset as if it were an address; a local in a register moves nothing.
TEST_P(ContextWindowLive, ADoubleClickedLocalFocusesItsSlotAndARegisterNothing) {
  ResetTarget(kResetDebug, true);
  ASSERT_NE(LastLine("accumulate"), 0u);
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, LastLine("accumulate"), 0));
  Go();
  DeleteAllBreakpoints();
  ContextPoll(nullptr, kPollPeriodic);
  // What the focus broadcast carries, recorded by a receiver of this test (one left by an
  // earlier run of it records the same broadcast, which is taken once).
  static std::vector<ZvFocus> Focused;
  static const ZvFocus* Last = nullptr;
  FocusReceivers.Add([](ZvFocus* F) {
    if (F != Last || Focused.empty()) Focused.push_back(*F);
    Last = F;
  });
  int Slots = 0;
  for (int i = 0; i < Window->Tree->topLevelItemCount(); ++i) {
    auto* Item = dynamic_cast<ZvWatchItem*>(Window->Tree->topLevelItem(i));
    if (!Item || !Item->CtxSymbol || Item->Location.Kind != kLocCfa) continue;
    SCOPED_TRACE(Item->Name.toStdString());
    ++Slots;
    Focused.clear();
    emit Window->Tree->itemDoubleClicked(Item, 0);
    ASSERT_EQ(Focused.size(), 1u);
    EXPECT_EQ(Focused[0].Type, FocusType::Double);
    ASSERT_EQ(Focused[0].From.Kind, kLocAddress);
    uint32_t Held = 0;
    ASSERT_TRUE(ReadTargetMemoryChecked(1, Focused[0].From.Value, &Held, 4));
    EXPECT_EQ(Held, Number(Item->text(2).toStdString(), 16));
  }
  EXPECT_GT(Slots, 0) << Window->Rows().join("\n").toStdString();
  // The same local as if the compiler had kept it in r4.
  auto* InRegister = new ZvWatchItem(Window->Tree);
  InRegister->Location = SdbLocation(kLocArmReg, 4);
  Focused.clear();
  emit Window->Tree->itemDoubleClicked(InRegister, 0);
  EXPECT_TRUE(Focused.empty());
}

INSTANTIATE_TEST_SUITE_P(Machines, ContextWindowLive, testing::Values("microbit", "lm3s6965evb"));

}  // namespace
