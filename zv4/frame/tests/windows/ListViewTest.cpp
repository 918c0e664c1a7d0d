// The linked-list and register-tree windows on a fixture ELF (views.c: a list of struct
// node and "_A_" registers), reading the virtual probe's target memory through MirkApi.so.
#include <QAction>
#include <QTest>
#include <map>
#include <set>

#include "ListViewFixture.h"

namespace {
// Tests the list walk and the register grouping as plain functions first, then the tree windows
// that show their results. A window test writes target memory, opens a window by command line or
// direct call, and picks it up with OnlyTree. Later writes show only after NotifyPollEntries runs,
// and code 0 has an effect only while kAutoPollViews is set in the poll word, so the order is
// write, set the word, poll, compare. The class itself adds a lookup of the value shown for a
// named member.
class ListViewWindows : public ListViewTest {
 protected:
  static QString Member(QTreeWidgetItem* Element, const char* Name) {
    for (int i = 0; i < Element->childCount(); ++i)
      if (Element->child(i)->text(0) == Name) return Element->child(i)->text(2);
    return "<none>";
  }
};
}  // namespace

TEST(ListWalk, StopsAtTheEndTheHeadOrAHundred) {
  // Static because the reader below is turned into a plain function pointer and so cannot capture
  // a local.
  static std::map<uint32_t, uint32_t> memory;
  // An address that is not in the map reads as 0, which ends a walk. Asking count first keeps the
  // lookup from adding entries.
  auto read = +[](int32_t, uint32_t Address) { return memory.count(Address) ? memory[Address] : 0u; };
  memory = {{0x100, 0}};
  EXPECT_TRUE(CollectListElements({1, 0x100}, read).empty()) << "head word 0: an empty list";
  // The walk goes 0x100, 0x200, 0x300, 0x400 and back to 0x100. Meeting the head's own address
  // ends it, and the head is not listed as an element.
  memory = {{0x100, 0x200}, {0x200, 0x300}, {0x300, 0x400}, {0x400, 0x100}};
  EXPECT_EQ(CollectListElements({1, 0x100}, read), (std::vector<uint32_t>{0x200, 0x300, 0x400}))
      << "a ring back to the head location";
  // 0xFFFFFFFF ends a list just as 0 does and is not listed itself, so 0x200 and 0x300 remain.
  memory = {{0x100, 0x200}, {0x200, 0x300}, {0x300, 0xFFFFFFFF}};
  EXPECT_EQ(CollectListElements({1, 0x100}, read).size(), 2u);
  // 0x200 and 0x300 point at each other and never lead back to 0x100. Repeated addresses are not
  // detected, so only the limit of 100 elements ends the walk.
  memory = {{0x100, 0x200}, {0x200, 0x300}, {0x300, 0x200}};
  EXPECT_EQ(CollectListElements({1, 0x100}, read).size(), 100u) << "a ring that never returns";
}

TEST(RegisterGroups, NamesByTheirFirstPart) {
  // The cases fit one rule: take the part before the first underscore, then drop a trailing digit
  // only while more than two characters remain. So TIMER1 becomes TIMER and P10 becomes P1, but P0
  // and A1 stay whole. A leading underscore leaves an empty name.
  const std::map<std::string, std::string> cases{
      {"P0_DATA_REG", "P0"}, {"P0_DIR_REG", "P0"},     {"P10_SET", "P1"},   {"TIMER1_CTRL_REG", "TIMER"},
      {"UART2_CTRL_REG", "UART"}, {"UART_STATUS", "UART"}, {"WDOG", "WDOG"}, {"AB1", "AB"},
      {"A1_X", "A1"},             {"T12_X", "T1"},         {"PX_REG", "PX"},  {"_X", ""}};
  for (const auto& [name, group] : cases) EXPECT_EQ(RegisterGroupName(name.c_str()), group) << name;
}

TEST_F(ListViewWindows, ShowsTheElementsAndFollowsTheTarget) {
  WriteList(3);
  ExecuteCommandLine("l list_head node");
  ZvTreeForm* form = OnlyTree();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->SubWindow()->windowTitle(), "Linked List list_head");
  EXPECT_EQ(form->Tree->headerItem()->text(2), "Value");
  QTreeWidgetItem* top = form->Tree->topLevelItem(0);
  EXPECT_EQ(top->text(0), "list_head");
  ASSERT_EQ(top->childCount(), 3);
  EXPECT_TRUE(top->isExpanded());
  for (int i = 0; i < 3; ++i) {
    QTreeWidgetItem* element = top->child(i);
    EXPECT_EQ(element->text(0), "node");
    EXPECT_EQ(element->text(1), QString::asprintf("%08X", Node(i)));
    EXPECT_TRUE(element->isExpanded());
    // The fixture numbers the values from 100, so the three elements show 0x00000064, 0x00000065
    // and 0x00000066.
    EXPECT_EQ(Member(element, "value"), QString::asprintf("0x%08X", 100 + i)) << i;
  }
  EXPECT_EQ(Member(top->child(0), "next"), QString::asprintf("0x%08X", Node(1)));

  // Only values changed: the same items re-read them.
  QTreeWidgetItem* first = top->child(0);
  // The value lies 4 bytes into the node, after the next pointer, so this write leaves the shape
  // of the list alone.
  WriteTarget32(1, Node(1) + 4, 0xCAFE);
  NotifyPollEntries(0);  // not while view polling is off
  // Still 101, the value from before the write.
  EXPECT_EQ(Member(top->child(1), "value"), "0x00000065");
  AutoPollWord() = kAutoPollViews;
  NotifyPollEntries(0);
  // The same pointer shows that the item was updated in place and not replaced.
  EXPECT_EQ(top->child(0), first);
  EXPECT_EQ(Member(top->child(1), "value"), "0x0000CAFE");

  // The list changed: the elements are rebuilt.
  WriteTarget32(1, Node(1), 0);
  // The write put 0 into the next word of the second node, so the walk now ends there and two
  // elements are left.
  NotifyPollEntries(0);
  EXPECT_EQ(top->childCount(), 2);
  // An empty list keeps the top item alone; a symbol load refreshes.
  WriteTarget32(1, kListHead, 0);
  NotifyPollEntries(3);
  ASSERT_EQ(form->Tree->topLevelItemCount(), 1);
  EXPECT_EQ(form->Tree->topLevelItem(0)->childCount(), 0);
  EXPECT_EQ(form->Tree->topLevelItem(0)->text(0), "list_head");
}

TEST_F(ListViewWindows, RingsBackToTheHeadAndErrors) {
  // The second argument makes the last node point back to the head location, so the walk must stop
  // there with three elements.
  WriteList(3, kListHead);
  ScopedPrintCapture out;
  ViewLinkedList({1, kListHead}, "node");
  // This call and the next each fail with one printed line and open no window, which is why
  // OnlyTree still finds the window of the first call.
  ViewLinkedList({1, 0x40000000}, "node");
  ViewLinkedList({1, kListHead}, "nosuch");
  EXPECT_EQ(out.Text(), "Symbol not found near 40000000\nUnknown type 'nosuch'\n");
  ZvTreeForm* form = OnlyTree();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Tree->topLevelItem(0)->childCount(), 3);
  // Escape ends the window and its poll entry.
  const int entries = PollEntryCount();
  QTest::keyClick(form->Tree, Qt::Key_Escape);
  QCoreApplication::processEvents();
  // processEvents does not carry out deferred deletions when called outside an event loop, so they
  // are sent explicitly. Without this the form could still be counted below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(TreeFormCount(), 0);
  EXPECT_EQ(PollEntryCount(), entries - 1);
}

TEST_F(ListViewWindows, RegisterTreeGroupsReadsAndRereads) {
  WriteTarget32(1, kTimerCtrl, 0x12345678);
  ExecuteCommandLine("vr");
  ZvTreeForm* form = OnlyTree();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->SubWindow()->windowTitle(), "Registers (10 total)");
  // A set, so the order of the groups in the tree is not checked here.
  std::set<std::string> groups;
  for (int i = 0; i < form->Tree->topLevelItemCount(); ++i) groups.insert(form->Tree->topLevelItem(i)->text(0).toStdString());
  EXPECT_EQ(groups, (std::set<std::string>{"P0", "P1", "TIMER", "UART", "WDOG", "DMA"})) << "no spacer";

  RegTreeItem* timer = FindRegisterGroup(form->Tree, "TIMER");
  ASSERT_NE(timer, nullptr);
  QTreeWidgetItem* timerItem = timer;
  EXPECT_EQ(timerItem->childCount(), 0) << "registers are read when first shown";
  // Expanding fills the group, and the poll and collapse steps below work on the children it
  // creates.
  timerItem->setExpanded(true);
  ASSERT_EQ(timerItem->childCount(), 2);
  EXPECT_EQ(timerItem->child(0)->text(0), "TIMER1_CTRL_REG") << "sorted by address";
  EXPECT_EQ(timerItem->child(1)->text(0), "TIMER1_LOAD_REG");
  EXPECT_EQ(timerItem->child(0)->text(1), "50000008");
  EXPECT_EQ(timerItem->child(0)->text(2), "0x12345678");

  // A poll re-reads the expanded groups while view polling is on.
  WriteTarget32(1, kTimerCtrl, 0x1111);
  AutoPollWord() = kAutoPollViews;
  NotifyPollEntries(1);
  EXPECT_EQ(timerItem->child(0)->text(2), "0x00001111");
  // Collapsing forgets the registers; expanding reads them afresh.
  WriteTarget32(1, kTimerCtrl, 0x2222);
  timerItem->setExpanded(false);
  EXPECT_EQ(timerItem->childCount(), 0);
  timerItem->setExpanded(true);
  // No poll ran since the write of 0x2222, so the new value can only come from the expansion.
  EXPECT_EQ(timerItem->child(0)->text(2), "0x00002222");

  // The menu offers "Add watch" for a register only.
  form->Tree->setCurrentItem(timerItem->child(1));
  // Called with -1 after each change of the current item, so that the menu's text and enabled
  // state match that item before they are read.
  form->OnAction(form->UserData(), -1);
  EXPECT_EQ(form->GetAction(3)->text(), "Add watch \"TIMER1_LOAD_REG\"");
  EXPECT_TRUE(form->GetAction(3)->isEnabled());
  form->Tree->setCurrentItem(timerItem);
  form->OnAction(form->UserData(), -1);
  EXPECT_EQ(form->GetAction(3)->text(), "Add watch");
  EXPECT_FALSE(form->GetAction(3)->isEnabled());
  EXPECT_EQ(form->GetAction(4)->shortcut(), QKeySequence(QKeySequence::Copy));

  // A second "vr" brings the open window back.
  Area->addSubWindow(new QWidget)->show();
  // The plain sub-window shown just before took the activation away, so the last check proves that
  // the command gave it back to the register window.
  ExecuteCommandLine("vr");
  EXPECT_EQ(TreeFormCount(), 1);
  EXPECT_EQ(Area->activeSubWindow(), form->SubWindow());
}

TEST_F(ListViewWindows, NoRegisterSymbols) {
  // Restarting the symbol database drops the fixture's symbols, so the search for registers finds
  // none.
  SdbTerminate();
  SdbInit();
  ScopedPrintCapture out;
  ViewRegisterTree();
  EXPECT_EQ(out.Text(), "No register symbols found.\n");
  EXPECT_EQ(TreeFormCount(), 0);
}
