// The watch window without a target: rows of unresolved and raw watches, sorting by the
// header, the Delete key, the context menu's View Memory, the poll codes of a symbol load.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

#include "FrameTestApp.h"
#include "HostileText.h"
#include "ShownText.h"
#include "WatchItems.h"
#include "WatchTable.h"
#include "WatchWindow.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvRegistry.h"
#include "ZvWatchItem.h"

namespace {

// Drives the watch window with no target attached, so what its rows show comes from the watch
// table and the window's own code. Watches enter through AddWatch; the tests then act through the
// header, a key event, the context menu or the poll callback, and read back the tree's texts and
// the table. The window, WatchTable and ZvConfig are globals shared by the tests, so SetUp and
// TearDown both empty the table and reset the sort setting around each one.
class WatchWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    ClearWatchTable();
    ZvConfig.MaxAddress = 0xFFFFFFFF;
    CodeSpace = 1;
    ZvConfig.WatchLayout.Sorting = 0;
    CreateWatchWindow();
  }
  void TearDown() override {
    delete WatchWindow;
    ClearWatchTable();
    // The header test leaves its choice in the global layout, where it would reorder the rows of
    // whatever runs next.
    ZvConfig.WatchLayout.Sorting = 0;
  }
  // Column 0 of the top-level rows in display order, so a comparison checks both which watches
  // exist and how they are sorted.
  QStringList Names() {
    QStringList names;
    for (int i = 0; i < WatchWindow->Tree->topLevelItemCount(); ++i)
      names << WatchWindow->Tree->topLevelItem(i)->text(0);
    return names;
  }
};

TEST_F(WatchWindowTest, UnresolvedWatchesShowWhyAndTheirShortName) {
  AddWatch("{app.elf|main}counter", 2);
  ASSERT_EQ(WatchWindow->Tree->topLevelItemCount(), 1);
  QTreeWidgetItem* row = WatchWindow->Tree->topLevelItem(0);
  EXPECT_EQ(row->text(0), "counter");
  EXPECT_EQ(row->toolTip(0), "{app.elf|main}counter");
  EXPECT_EQ(row->text(1), "??????");
  EXPECT_FALSE(row->text(2).isEmpty());
  // Never read: a refresh leaves the row as it is.
  RefreshWatchTree(1);
  EXPECT_EQ(row->text(1), "??????");
}

// A watch's whole name (its tip) comes from the project: it shows as written and opens
// nothing it names.
TEST_F(WatchWindowTest, AWatchsTipShowsItsNameAsWritten) {
  hostile::ResourceTrap trap;
  const QString before = QDir::currentPath();
  // A relative file name inside a watch's text would now resolve in the trap's directory, where
  // opening it is noticed.
  QDir::setCurrent(QString::fromStdString(trap.Path()));
  for (const hostile::Text& row : hostile::ShortTexts()) {
    SCOPED_TRACE(row.What);
    ClearWatchTable();
    // The refresh follows the clearing so that the count of one below holds for this round's watch
    // alone.
    RefreshWatchTree(0);
    AddWatch(("{" + row.Written + "|main}counter").toUtf8().constData(), 2);
    ASSERT_EQ(WatchWindow->Tree->topLevelItemCount(), 1);
    QTreeWidgetItem* item = WatchWindow->Tree->topLevelItem(0);
    EXPECT_EQ(hostile::TipReads(item->toolTip(0), WatchWindow->Tree), "{" + row.Shown + "|main}counter");
  }
  EXPECT_EQ(trap.Opened(), "");
  QDir::setCurrent(before);
}

TEST_F(WatchWindowTest, TheAddressHeaderSortsTableAndRows) {
  for (const char* w : {"20000000", "E0000000,4", "A000"}) AddWatch(w, 1);
  EXPECT_EQ(Names(), (QStringList{"20000000", "E0000000,4", "A000"}));
  // Setting the indicator emits the header's signal, so the window's own sort handler runs. The
  // order is by address, not by text: as text "A000" would come before "20000000" here, but 0xA000
  // is the smaller number and goes last.
  WatchWindow->Tree->header()->setSortIndicator(1, Qt::DescendingOrder);
  EXPECT_EQ(ZvConfig.WatchLayout.Sorting, 4u);
  EXPECT_EQ(Names(), (QStringList{"E0000000,4", "20000000", "A000"}));
  // The table itself is reordered, not just the rows, so row and entry indexes still agree.
  EXPECT_STREQ(WatchTable.Entries[0].Text, "E0000000,4");
  WatchWindow->Tree->header()->setSortIndicator(1, Qt::AscendingOrder);
  EXPECT_EQ(Names(), (QStringList{"A000", "20000000", "E0000000,4"}));
  // The Value column changes no order.
  WatchWindow->Tree->header()->setSortIndicator(2, Qt::AscendingOrder);
  EXPECT_EQ(ZvConfig.WatchLayout.Sorting, 2u);
  EXPECT_EQ(Names(), (QStringList{"A000", "20000000", "E0000000,4"}));
}

TEST_F(WatchWindowTest, DeleteRemovesTheWatchAndSelectsTheNext) {
  for (const char* w : {"A000", "B000", "C000"}) AddWatch(w, 1);
  WatchWindow->Tree->setCurrentItem(WatchWindow->Tree->topLevelItem(1));
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  // sendEvent delivers at once and takes no ownership, which is why the event may live on the
  // stack.
  QApplication::sendEvent(WatchWindow->Tree, &del);
  EXPECT_EQ(Names(), (QStringList{"A000", "C000"}));
  EXPECT_EQ(WatchTable.Count, 2);
  // C000 has moved up from index 2 to 1, so the selection keeps its position, and the next
  // deletion takes C000.
  EXPECT_EQ(WatchWindow->Tree->currentItem(), WatchWindow->Tree->topLevelItem(1));
  WatchWindow->DeleteWatch(true);
  WatchWindow->Tree->setCurrentItem(WatchWindow->Tree->topLevelItem(0));
  WatchWindow->DeleteWatch(true);
  EXPECT_EQ(WatchTable.Count, 0);
}

TEST_F(WatchWindowTest, ViewMemoryNeedsARow) {
  WatchWindow->CustomContextMenuRequested(QPoint(1, 1));
  EXPECT_EQ(WatchWindow->ViewMemoryAction->text(), "View Memory");
  EXPECT_FALSE(WatchWindow->ViewMemoryAction->isEnabled());
  WatchWindow->Menu->hide();
  AddWatch("A000", 1);
  WatchWindow->Tree->setCurrentItem(WatchWindow->Tree->topLevelItem(0));
  WatchWindow->CustomContextMenuRequested(QPoint(1, 1));
  EXPECT_TRUE(WatchWindow->ViewMemoryAction->isEnabled());
  EXPECT_TRUE(WatchWindow->ViewMemoryAction->text().startsWith("View Memory @ "));
  WatchWindow->Menu->hide();
}

TEST_F(WatchWindowTest, ViewMemoryOfAMemberNamesAndOpensTheMembersAddress) {
  AddWatch("20000000,16", 1);
  QTreeWidgetItem* row = WatchWindow->Tree->topLevelItem(0);
  auto* member = new ZvWatchItem();
  member->Location = SdbLocation(1, 0x20000000);  // the structure's base
  member->Offset = 8;                             // the member's place in it
  // The row now owns the member, which is deleted along with the tree.
  row->addChild(member);
  WatchWindow->Tree->setCurrentItem(member);
  // The member is the current item, and its address is the base plus its offset: 0x20000000 + 8 =
  // 0x20000008.
  WatchWindow->CustomContextMenuRequested(QPoint(1, 1));
  WatchWindow->Menu->hide();
  EXPECT_TRUE(WatchWindow->ViewMemoryAction->text().contains("20000008")) << WatchWindow->ViewMemoryAction->text().toStdString();
  // Being static, it can be written by the handler without a capture, and it stays valid after the
  // test body ends.
  static uint64_t opened;  // the memory view's command, as the memory window gets it
  opened = 0;
  AddCommandHandler("d", [](const ZvCommandArgs& A) { opened = A.value(0).toULongLong(); });
  WatchWindow->ViewMemory();
  EXPECT_EQ(opened, PackLocation(1, 0x20000008));
}

TEST_F(WatchWindowTest, ASymbolLoadClearsAndRebuildsTheRows) {
  AddWatch("A000,4", 1);
  // Code 2 drops the rows but keeps the table's entries, from which code 3 builds them again.
  WatchPollCallback(nullptr, 2);
  EXPECT_FALSE(WatchWindow->Populated);
  EXPECT_EQ(WatchWindow->Tree->topLevelItemCount(), 0);
  WatchPollCallback(nullptr, 3);
  EXPECT_TRUE(WatchWindow->Populated);
  EXPECT_TRUE(WatchWindow->ReExpandPending);
  ASSERT_EQ(WatchWindow->Tree->topLevelItemCount(), 1);
  // A raw watch of four bytes: four elements (no target: the unreadable fill).
  RefreshWatchTree(1);
  QString plain;
  // Change marks are control characters within the text, so they are dropped before the bytes are
  // counted.
  for (QChar c : WatchWindow->Tree->topLevelItem(0)->text(2))
    if (c.unicode() >= 0x20) plain += c;
  EXPECT_EQ(plain.simplified().split(' ').size(), 4) << plain.toStdString();
}

}  // namespace
