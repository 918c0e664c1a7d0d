// The linked-list and register-tree windows of the frame with the watch component linked,
// as the program has them: the watch operations are the views' own, not the frame's
// defaults. Fixture ELF of the frame's list-view tests (a list of struct node and "_A_"
// registers) on the virtual probe's target memory through MirkApi.so.
#include "ListViewFixture.h"

// Every row shows its name, the elements and registers the frame builds as well as the
// members the watch operations add below them, also after a poll re-reads them.
TEST_F(ListViewTest, ElementAndRegisterRowsShowTheirNamesWithTheWatchComponent) {
  WriteTarget32(1, kListHead, kNodes);
  WriteTarget32(1, kNodes, kNodes + 12);
  WriteTarget32(1, kNodes + 12, 0);
  ExecuteCommandLine("l list_head node");
  ZvTreeForm* list = TreeTitled("Linked List");
  ASSERT_NE(list, nullptr);
  QTreeWidgetItem* top = list->Tree->topLevelItem(0);
  ASSERT_EQ(top->childCount(), 2);
  AutoPollWord() = kAutoPollViews;
  NotifyPollEntries(0);
  for (int i = 0; i < 2; ++i) {
    QTreeWidgetItem* element = top->child(i);
    EXPECT_EQ(element->text(0), "node") << i;
    EXPECT_EQ(element->text(1), QString::asprintf("%08X", kNodes + 12 * uint32_t(i)));
    ASSERT_GE(element->childCount(), 2);
    EXPECT_EQ(element->child(0)->text(0), "next");
  }

  WriteTarget32(1, kTimerCtrl, 0x12345678);
  ExecuteCommandLine("vr");
  ZvTreeForm* regs = TreeTitled("Registers");
  ASSERT_NE(regs, nullptr);
  QTreeWidgetItem* timer = FindRegisterGroup(regs->Tree, "TIMER");
  ASSERT_NE(timer, nullptr);
  timer->setExpanded(true);
  ASSERT_EQ(timer->childCount(), 2);
  EXPECT_EQ(timer->child(0)->text(0), "TIMER1_CTRL_REG");
  EXPECT_EQ(timer->child(0)->text(1), "50000008");
  EXPECT_EQ(timer->child(1)->text(0), "TIMER1_LOAD_REG");
  NotifyPollEntries(1);
  EXPECT_EQ(timer->child(0)->text(0), "TIMER1_CTRL_REG");
}
