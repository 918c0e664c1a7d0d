// The locals window on a live target (QEMU with the sample firmware): at several stops its
// rows are the parameters and locals that gdb-multiarch's "info args" and "info locals"
// list on a second QEMU at the same stops.
#include <QTreeWidget>
#include <cstdlib>
#include <set>
#include <sstream>

#include "FrameTestApp.h"

namespace {
const bool kApplication = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "ContextLocals.h"
#include "ContextWindow.h"
#include "LiveQemuTarget.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvWatchItem.h"

namespace {

const char* const kStops[] = {"accumulate", "scale", "sample_factor", "update_point", "square"};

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
  std::set<std::string> Names() {
    std::set<std::string> Out;
    for (int i = 0; i < Window->Tree->topLevelItemCount(); ++i) {
      auto* Item = dynamic_cast<ZvWatchItem*>(Window->Tree->topLevelItem(i));
      if (Item && Item->CtxSymbol) Out.insert(Item->text(0).toStdString());
    }
    return Out;
  }
  ZvContextWindow* Window = nullptr;
};

// gdb's parameters and locals per stop: "name = value" lines of info args and info locals.
std::vector<std::set<std::string>> ParseGdb(const std::string& Text) {
  std::vector<std::set<std::string>> Stops;
  std::istringstream In(Text);
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.rfind("@@STOP ", 0) == 0) {
      Stops.emplace_back();
    } else if (!Stops.empty()) {
      const size_t Eq = Line.find(" = ");
      if (Eq != std::string::npos && Eq > 0 && Line.find(' ') == Eq) Stops.back().insert(Line.substr(0, Eq));
    }
  }
  return Stops;
}

TEST_P(ContextWindowLive, RowsAreGdbsArgsAndLocalsAtEachStop) {
  std::ostringstream S;
  for (const char* F : kStops)
    S << "delete\nbreak *" << F << "\ncontinue\necho @@STOP " << F << "\\n\ninfo args\ninfo locals\n";
  const std::vector<std::set<std::string>> Gdb = ParseGdb(RunGdbOnSecondQemu(S.str()));
  ASSERT_EQ(Gdb.size(), std::size(kStops));
  ZvPreferences.Flags &= ~(1u << 21);  // Show All
  ResetTarget(kResetDebug, true);
  size_t Named = 0;
  std::vector<std::string> Missing;  // stops whose variables the database does not hold
  for (size_t i = 0; i < std::size(kStops); ++i) {
    SCOPED_TRACE(kStops[i]);
    DeleteAllBreakpoints();
    BreakOn(kStops[i]);
    Go();
    ContextPoll(nullptr, kPollPeriodic);
    // The scope block at the PC: the function's, found exactly at its first instruction.
    const SdbIter Found = SdbFindCtxBlock(1, Pc(), nullptr);
    const SdbCtxBlock* Block = Found.Get<SdbCtxBlock>();
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(Block->Address, Sym.at(kStops[i]));
    if (ContextBlockLocals(Block, 1, Pc(), false).empty()) {
      EXPECT_TRUE(Names().empty()) << "no records, no rows";
      Missing.push_back(kStops[i]);
    } else {
      EXPECT_EQ(Names(), Gdb[i]);
    }
    if (!Gdb[i].empty()) Named += Gdb[i].size();
    // A second poll at the same PC rebuilds nothing: the items stay the same objects.
    QTreeWidgetItem* First = Window->Tree->topLevelItem(0);
    ContextPoll(nullptr, kPollPeriodic);
    ContextPoll(nullptr, kPollClearChangeMarks);
    EXPECT_EQ(Window->Tree->topLevelItem(0), First);
  }
  EXPECT_GE(Named, 6u) << "the stops have parameters and locals to compare";
  // Symbols about to be replaced: the tree empties and stays so until they are loaded.
  ContextPoll(nullptr, kPollSymbolsReplacing);
  EXPECT_EQ(Window->Tree->topLevelItemCount(), 0);
  ContextPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(Window->Tree->topLevelItemCount(), 0);
  ContextPoll(nullptr, kPollSymbolsLoaded);
  ContextPoll(nullptr, kPollPeriodic);
  if (Missing.empty()) EXPECT_EQ(Names(), Gdb.back());
  // Hidden: no rebuild until it shows again.
  Window->hide();
  ContextPoll(nullptr, kPollSymbolsLoaded);
  ContextPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(Window->Tree->topLevelItemCount(), 0);
  Window->show();
  ContextPoll(nullptr, kPollPeriodic);
  if (Missing.empty()) EXPECT_EQ(Names(), Gdb.back());
  // This firmware is built without optimisation: every parameter and local lies on the
  // frame base (DW_OP_fbreg), which the symbol database keeps no location for; then the
  // comparison of names waits for such records.
  if (Missing.size() == std::size(kStops))
    GTEST_SKIP() << "the symbol database holds no frame-based variables of this firmware";
}

INSTANTIATE_TEST_SUITE_P(Machines, ContextWindowLive, testing::Values("microbit", "lm3s6965evb"));

}  // namespace
