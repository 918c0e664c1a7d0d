// The generic tree and view windows in an MDI area of their own: sizes, scrolling, the
// line buffers of the view, colour runs, keys, form identifiers and the end of a form.
#include <gtest/gtest.h>

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "FrameTestApp.h"
#include "DebugMonitor.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvListView.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvTreeForm.h"
#include "ZvViewForm.h"

namespace {
std::vector<int> Keys;
std::vector<int> Polls;
// The value of CurrentView inside each callback. Key and poll callbacks of views both append here,
// so the entries follow the order of the calls across both kinds.
std::vector<ZvViewForm*> CurrentDuringCallback;

void RecordKey(void*, int Key) {
  Keys.push_back(Key);
  CurrentDuringCallback.push_back(CurrentView);
}
void RecordPoll(void*, int Code) {
  Polls.push_back(Code);
  CurrentDuringCallback.push_back(CurrentView);
}
// A tree key callback that lets the tree handle the navigation keys too.
void PassNavigation(void* UserData, int Key) {
  // The key is recorded whether or not it is passed on. The range 33 to 40 holds the virtual keys
  // from Page Up to Down; Return (13) and Escape (27) lie outside it and leave PassKey alone.
  Keys.push_back(Key);
  if (Key >= 33 && Key <= 40) TreeBlockOf(UserData)->PassKey = 1;
}

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    Area = std::make_unique<QMdiArea>();
    Area->resize(800, 600);
    Area->show();
    // The forms are created inside this area, so it must be set before a test creates its first
    // tree or view.
    SetFormArea(Area.get());
    Keys.clear();
    Polls.clear();
    CurrentDuringCallback.clear();
    ClearPollList();
    ZvConfig.ViewMode = 0;
    MeasureTextCell();
    BindAutoPollWord(nullptr);
    AutoPollWord() = 0;
  }
  void TearDown() override {
    // Destroying the area takes the sub-windows with it, and the posted deletions are carried out
    // right after. Only then are the area pointer and the poll list cleared, so a form that is
    // going away still finds both.
    Area.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetFormArea(nullptr);
    ClearPollList();
    BindAutoPollWord(nullptr);
  }
  // Lets closed forms go (they are deleted later).
  static void Settle() {
    // Processing events does not by itself carry out deleteLater requests at this level, so the
    // deferred deletions are sent explicitly. Without that the form counts would still include
    // closed forms.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // ViewCreate returns the user data, not the form, so the form is taken from CurrentView, which
  // the call sets. Lines selects the mode: 1 appends rows to the list, a larger number gives that
  // many line buffers to rewrite. The check is an EXPECT because gtest's ASSERT macros need a
  // function that returns void.
  static ZvViewForm* NewView(uint32_t Lines, ViewPollFn Poll = nullptr, ViewKeyFn Key = &RecordKey) {
    EXPECT_NE(ViewCreate(16, Poll, Key), nullptr);
    ZvViewForm* view = CurrentView;
    view->SetSize(40, 10, Lines);
    return view;
  }
  std::unique_ptr<QMdiArea> Area;
};
}  // namespace

TEST_F(FormsTest, SizesAreLimitedAndDefaulted) {
  ZvTreeForm* tree = TreeCreate(nullptr, nullptr, nullptr);
  ASSERT_NE(tree, nullptr);
  ZvViewForm* view = NewView(3);
  struct Case {
    uint32_t Columns, Rows, WantColumns, WantRows;
  };
  // 200 columns are cut to 150. The default of 80 by 25 applies only when both numbers are zero: 0
  // by 7 is kept as it is.
  for (Case c : {Case{200, 30, 150, 30}, Case{0, 0, 80, 25}, Case{0, 7, 0, 7}, Case{150, 1, 150, 1}}) {
    tree->SetSize(c.Columns, c.Rows);
    EXPECT_EQ(tree->Columns, c.WantColumns) << c.Columns << "x" << c.Rows;
    EXPECT_EQ(tree->Rows, c.WantRows);
    view->SetSize(c.Columns, c.Rows, 2);
    EXPECT_EQ(view->Columns, c.WantColumns);
    EXPECT_EQ(view->Rows, c.WantRows);
  }
  // In sub-window mode the sub-window fits the cells: wider for more columns.
  tree->SetSize(20, 10);
  // Only the relation of the two widths is checked, as the pixel size of a cell depends on the
  // font.
  const int narrow = tree->SubWindow()->width();
  tree->SetSize(100, 10);
  EXPECT_GT(tree->SubWindow()->width(), narrow);
}

TEST_F(FormsTest, ViewLinesAreCutAndCountedInRefreshMode) {
  ZvViewForm* view = NewView(5, &RecordPoll);
  EXPECT_EQ(view->List->count(), 5) << "one row per line buffer";
  EXPECT_EQ(HostViewLineLength(), 0);
  // A line buffer holds 199 characters of text. The 150 of the first call leave room for 49 of the
  // second call's 100, and the other 51 are dropped.
  view->Print(std::string(150, 'a').c_str());
  view->Print(std::string(100, 'b').c_str());
  EXPECT_EQ(view->Lines[0].Length, 199u);
  EXPECT_EQ(std::string(view->Lines[0].Text), std::string(150, 'a') + std::string(49, 'b'));
  EXPECT_EQ(HostViewLineLength(), 199);
  for (int i = 0; i < 5; ++i) {
    view->NewLine();
    view->Print(("line" + std::to_string(i + 1)).c_str());
  }
  EXPECT_EQ(view->CurrentLine, 5u);
  EXPECT_EQ(HostViewLineLength(), 0) << "past the last line";
  EXPECT_EQ(std::string(view->Lines[4].Text), "line4") << "text after the fifth line break is dropped";
  EXPECT_EQ(view->List->count(), 5);
  // Home starts the rewrite at line 0 without touching the list.
  view->Home();
  EXPECT_EQ(view->CurrentLine, 0u);
  EXPECT_EQ(view->Lines[0].Length, 0u);
  EXPECT_EQ(std::string(view->Lines[1].Text), "line1");
  EXPECT_EQ(view->List->count(), 5);
}

TEST_F(FormsTest, ListModeAppendsEachLineAsARow) {
  ZvViewForm* view = NewView(1);
  EXPECT_EQ(view->List->count(), 0);
  HostViewPrint("first ");
  HostViewPrint("part");
  HostViewNewLine();
  HostViewPrint("second");
  HostViewNewLine();
  ASSERT_EQ(view->List->count(), 2);
  EXPECT_EQ(view->List->item(0)->text(), "first part");
  EXPECT_EQ(view->List->item(1)->text(), "second");
  EXPECT_EQ(view->CurrentLine, 0u) << "list mode writes through line 0";
  HostViewClear();
  EXPECT_EQ(view->List->count(), 0);
}

TEST_F(FormsTest, ColourBytesSplitALineIntoRuns) {
  // The texts below are split into adjacent literals after a colour byte because a hex escape
  // takes in every hex digit that follows: "\xFB1234" would be read as one number instead of a
  // byte and four digits.
  auto runs = [](const std::string& Text) { return SplitViewRuns(Text.c_str(), uint32_t(Text.size())); };
  // An invalid colour marks a plain run, one without a colour of its own.
  const QColor none;
  using R = std::vector<ViewRun>;
  // The word after 0xFB is blue up to and including its first blank; the rest is plain.
  EXPECT_EQ(runs("PC \xFB" "1234 rest of line"), (R{{"PC ", none}, {"1234 ", QColor(Qt::blue)}, {"rest of line", none}}));
  // Blanks before the word belong to the coloured run.
  EXPECT_EQ(runs("\xFD  x y"), (R{{"  x ", QColor(Qt::red)}, {"y", none}}));
  // 0x16: a blank, then a red word; inside a coloured word it ends the word without a blank.
  EXPECT_EQ(runs("a\x16" "b c"), (R{{"a ", none}, {"b ", QColor(Qt::red)}, {"c", none}}));
  // The 0x16 byte here only closes the green word. It adds no blank and does not start a red word,
  // so "cd" is plain.
  EXPECT_EQ(runs("\xFA" "ab\x16" "cd"), (R{{"ab", QColor(Qt::darkGreen)}, {"cd", none}}));
  // Another colour byte inside a word starts the next word.
  EXPECT_EQ(runs("\xFC" "ab\xFF" "cd"), (R{{"ab", QColor(Qt::yellow)}, {"cd", QColor(Qt::cyan)}}));
  // Without a blank the coloured run lasts to the end of the text.
  EXPECT_EQ(runs("\xFE" "end"), (R{{"end", QColor(Qt::darkMagenta)}}));
  EXPECT_EQ(runs("\x15" "7"), (R{{"7", QColor(Qt::red)}}));
  EXPECT_TRUE(runs("").empty());
  // The length bounds the text.
  EXPECT_EQ(SplitViewRuns("abcdef", 3), (R{{"abc", none}}));
}

TEST_F(FormsTest, RefreshViewsPollOnlyWhileViewPollingIsOn) {
  ZvViewForm* view = NewView(2, &RecordPoll);
  // Cleared so that the poll callbacks can find the view in CurrentView only if the form sets it
  // for the call. The null check further down shows that the earlier value is put back afterwards.
  CurrentView = nullptr;
  ASSERT_EQ(PollEntryCount(), 1);
  NotifyPollEntries(3);
  ZvViewForm::Refresh(view, 0);
  EXPECT_EQ(Polls, (std::vector<int>{3})) << "code 0 waits for the view bit";
  AutoPollWord() = kAutoPollViews;
  ZvViewForm::Refresh(view, 0);
  EXPECT_EQ(Polls, (std::vector<int>{3, 0}));
  EXPECT_EQ(CurrentDuringCallback, (std::vector<ZvViewForm*>{view, view}));
  EXPECT_EQ(CurrentView, nullptr);
  QFont font("Monospace", 17);
  // Refresh with code 7 reads the font from the preferences, so it must be stored there first. The
  // poll callback is not called for this code, and Polls stays at two entries.
  ZvPreferences.TextFont = font;
  ZvViewForm::Refresh(view, 7);
  EXPECT_EQ(Polls.size(), 2u) << "font changes stay with the form";
  EXPECT_EQ(view->List->font().pointSize(), 17);
}

TEST_F(FormsTest, ScrollingToExactlyTheRowCountDoesNothing) {
  ZvViewForm* view = NewView(100, &RecordPoll);
  ZvTreeForm* tree = TreeCreate(nullptr, nullptr, nullptr);
  for (int i = 0; i < 100; ++i) tree->AddItem(nullptr, ("item " + std::to_string(i)).c_str(), false, false);
  // The rows have to be laid out before the scroll bars get their range; until then there may be
  // nothing to scroll.
  Settle();
  EXPECT_EQ(tree->ScrollBy(10)->text(0), "item 10");
  // The target is counted from the current top row: 10 - 100 is below zero and stops at 0. Next, 0
  // + 100 equals the row count and is ignored, while 0 + 101 goes beyond it and moves to the end.
  // A scroll returns the new top item only in the ordinary case, as with "item 10" above.
  EXPECT_EQ(tree->ScrollBy(-100), nullptr);
  EXPECT_EQ(tree->Tree->verticalScrollBar()->value(), 0);
  EXPECT_EQ(tree->ScrollBy(100), nullptr);
  EXPECT_EQ(tree->Tree->verticalScrollBar()->value(), 0) << "neither scrolled nor failed";
  EXPECT_EQ(tree->ScrollBy(101), nullptr);
  EXPECT_EQ(tree->Tree->verticalScrollBar()->value(), tree->Tree->verticalScrollBar()->maximum());

  // The view follows the same rule with its 100 line buffers: a target of exactly 100 changes
  // nothing, and one below zero stops at 0.
  view->ScrollBy(100);
  EXPECT_EQ(view->List->verticalScrollBar()->value(), 0);
  view->ScrollBy(20);
  EXPECT_GT(view->List->verticalScrollBar()->value(), 0);
  view->ScrollBy(-1000);
  EXPECT_EQ(view->List->verticalScrollBar()->value(), 0);
}

TEST_F(FormsTest, KeysReachTheCreatorAsVirtualKeys) {
  ZvViewForm* view = NewView(2, &RecordPoll);
  QTest::keyClick(view->List, Qt::Key_Down);
  QTest::keyClick(view->List, Qt::Key_F5);
  QTest::keyClick(view->List, Qt::Key_A);
  QTest::keyClick(view->List, Qt::Key_Q, Qt::NoModifier);
  // A key can also arrive as a custom event with the Qt key in Value. It is allocated with new
  // because postEvent takes ownership, and it is delivered only when events are processed, so its
  // 33 comes after the four direct key presses.
  auto* key = new ZvCustomEvent(1009);
  key->Value = Qt::Key_PageUp;
  QCoreApplication::postEvent(view, key);
  QCoreApplication::processEvents();
  EXPECT_EQ(Keys, (std::vector<int>{40, 116, 'A', 'Q', 33}));
  for (ZvViewForm* current : CurrentDuringCallback) EXPECT_EQ(current, view);

  // A tree passes a key to its own handling only when the creator asks for it.
  Keys.clear();
  ZvTreeForm* tree = TreeCreate(nullptr, nullptr, &PassNavigation);
  QTreeWidgetItem* first = tree->AddItem(nullptr, "one", false, false);
  tree->AddItem(nullptr, "two", false, false);
  tree->Tree->setCurrentItem(first);
  // PassNavigation sets PassKey for Down, so the tree moves its current item to "two". Return is
  // reported but not passed on, which requires the flag from Down to be gone by then. Up sets it
  // anew and moves back.
  QTest::keyClick(tree->Tree, Qt::Key_Down);
  EXPECT_EQ(tree->Tree->currentItem()->text(0), "two");
  QTest::keyClick(tree->Tree, Qt::Key_Return);
  QTest::keyClick(tree->Tree, Qt::Key_Up);
  EXPECT_EQ(tree->Tree->currentItem()->text(0), "one");
  EXPECT_EQ(Keys, (std::vector<int>{40, 13, 38}));
  EXPECT_EQ(tree->PassKey(), 0) << "cleared after use";
}

TEST_F(FormsTest, EscapeClosesTheFormAndItsEndIsReported) {
  ZvTreeForm* tree = TreeCreate(nullptr, nullptr, &PassNavigation);
  ASSERT_EQ(TreeFormCount(), 1);
  // Set by hand, since PassNavigation does not set it for Escape.
  TreeBlockOf(tree->UserData())->PassKey = 1;
  QTest::keyClick(tree->Tree, Qt::Key_Escape);
  Settle();
  EXPECT_EQ(TreeFormCount(), 0) << "Escape closes even when the creator set PassKey";
  EXPECT_EQ(Keys, (std::vector<int>{27, 27})) << "the key, then the end of the window";
  EXPECT_TRUE(Area->subWindowList().isEmpty());

  Keys.clear();
  CurrentDuringCallback.clear();
  ZvViewForm* view = NewView(3, &RecordPoll);
  ASSERT_EQ(PollEntryCount(), 1);
  // No key is pressed here, so the creator gets a single 27, for the end of the window.
  // CurrentView still points to the view during that call and is null once the view is gone.
  EXPECT_TRUE(ZvCloseForm(view));
  Settle();
  EXPECT_EQ(ViewFormCount(), 0);
  EXPECT_EQ(Keys, (std::vector<int>{27}));
  EXPECT_EQ(CurrentDuringCallback, (std::vector<ZvViewForm*>{view}));
  EXPECT_EQ(CurrentView, nullptr);
  EXPECT_EQ(PollEntryCount(), 0) << "the view's poll entry goes with it";
  QWidget loose;
  EXPECT_FALSE(ZvCloseForm(&loose)) << "not in a sub-window";
}

TEST_F(FormsTest, AFormIdBringsTheOpenWindowBack) {
  ViewCreate(8, nullptr, nullptr);
  ZvViewForm* first = CurrentView;
  // The identifier and the title go to the current view, so they must be set before the second
  // ViewCreate makes another view current.
  HostViewSetId(1, 2, 3, 4);
  HostViewSetTitle("First");
  ViewCreate(8, nullptr, nullptr);
  ZvViewForm* second = CurrentView;
  EXPECT_EQ(Area->activeSubWindow(), second->SubWindow);
  EXPECT_EQ(first->SubWindow->windowTitle(), "First");
  // Cleared so that the check below proves that ViewFind itself makes the found view current.
  CurrentView = nullptr;
  void* data = ViewFind(1, 2, 3, 4);
  EXPECT_EQ(data, first->UserDataPtr());
  EXPECT_EQ(CurrentView, first);
  EXPECT_EQ(Area->activeSubWindow(), first->SubWindow);
  EXPECT_FALSE(ViewActivate(1, 2, 3, 5));
  EXPECT_EQ(ViewFormCount(), 2);

  ZvTreeForm* tree = TreeCreate(nullptr, nullptr, nullptr);
  // The second tree, created below, takes the activation away from this one, so TreeActivate has
  // something to change. That tree keeps its unset identifier, which a search for four zeros must
  // not find.
  tree->Id() = FormId{9, 0, 0, 1};
  tree->SetTitle("Tree");
  TreeCreate(nullptr, nullptr, nullptr);
  EXPECT_TRUE(TreeActivate(9, 0, 0, 1));
  EXPECT_EQ(Area->activeSubWindow(), tree->SubWindow());
  EXPECT_EQ(TreeFind(9, 0, 0, 1), tree->UserData());
  EXPECT_EQ(TreeFind(0, 0, 0, 0), nullptr) << "unset identifiers do not match by accident";
  EXPECT_EQ(TreeBlockOf(tree->UserData())->Form, tree);
}

TEST_F(FormsTest, TreeTextMenuAndCallbacks) {
  // Static, so the lambdas need no capture and can be turned into plain function pointers by the
  // leading plus. It outlives the test body, hence the clear before use.
  static std::vector<std::string> events;
  events.clear();
  ZvTreeForm* tree = TreeCreate(
      +[](void*, QTreeWidgetItem* I) { events.push_back("expanded " + I->text(0).toStdString()); },
      +[](void*, QTreeWidgetItem* I) { events.push_back("collapsed " + I->text(0).toStdString()); }, nullptr);
  tree->OnAction = +[](void*, int Index) { events.push_back("action " + std::to_string(Index)); };
  QTreeWidgetItem* a = tree->AddItem(nullptr, "a", true, true);
  QTreeWidgetItem* a1 = tree->AddItem(a, "a1", true, false);
  tree->AddItem(a1, "a11", false, false);
  tree->AddItem(nullptr, "b", false, false);
  EXPECT_EQ(a->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  EXPECT_EQ(a->font(0), ZvPreferences.TextFont);
  EXPECT_EQ(TreeAllText(tree->Tree), "a\nb\n") << "collapsed children are left out";
  // Opening both levels reports "expanded a" for the first time. The text now has every item,
  // indented by two blanks per level.
  TreeExpandAll(tree->Tree, true);
  EXPECT_EQ(TreeAllText(tree->Tree), "a\n  a1\n    a11\nb\n");
  TreeExpandAll(tree->Tree, false);
  EXPECT_FALSE(a->isExpanded());
  tree->ExpandItem(a);
  // The item is already open, so this second call reports nothing. That keeps the count at two.
  tree->ExpandItem(a);
  EXPECT_EQ(std::count(events.begin(), events.end(), "expanded a"), 2) << "once by ExpandAll, once by ExpandItem";

  EXPECT_EQ(tree->GetAction(0), nullptr);
  QAction* copy = tree->AddAction("Copy");
  tree->AddAction("Copy all");
  EXPECT_EQ(tree->GetAction(1)->text(), "Copy all");
  EXPECT_EQ(tree->Tree->contextMenuPolicy(), Qt::CustomContextMenu);
  // Each action reports its index in the order of adding, starting at 0: "Copy" gives 0 and "Copy
  // all" gives 1.
  copy->trigger();
  tree->GetAction(1)->trigger();
  EXPECT_EQ(events.back(), "action 1");
  EXPECT_EQ(events[events.size() - 2], "action 0");
  tree->Clear();
  EXPECT_EQ(tree->Tree->topLevelItemCount(), 0);
}

TEST_F(FormsTest, DebugMonitorViewOpensOnceAndRedrawsOnSpace) {
  InstallDebugMonitorView();
  ShowDebugMonitor();
  ASSERT_EQ(ViewFormCount(), 1);
  ZvViewForm* view = CurrentView;
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->SubWindow->windowTitle(), "Debug Monitor");
  ASSERT_EQ(view->LineCount(), 7u);
  EXPECT_EQ(std::string(view->Lines[0].Text), "Cpu.LinkOK: 0");
  // The last line ends in a value that varies, so only its label is compared.
  EXPECT_EQ(std::string(view->Lines[6].Text).rfind("ZvDbgMonLastTick: ", 0), 0u);
  EXPECT_EQ(view->List->count(), 7);
  // A second request brings the open view back.
  Area->addSubWindow(new QWidget)->show();
  ShowDebugMonitor();
  EXPECT_EQ(ViewFormCount(), 1);
  EXPECT_EQ(Area->activeSubWindow(), view->SubWindow);
  // Space redraws it in full.
  view->Lines[0].Length = 0;
  // The first buffer is emptied by hand, so the text can return only if the space key makes the
  // view write its lines again.
  view->Lines[0].Text[0] = 0;
  QTest::keyClick(view->List, Qt::Key_Space);
  EXPECT_EQ(std::string(view->Lines[0].Text), "Cpu.LinkOK: 0");
}
