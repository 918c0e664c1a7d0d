// The script source viewer: the key codes it reports, how it fills its rows, and the
// script player showing a script in it and stopping on Escape.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <fstream>

#include "OutputHarness.h"
#include "ResetAllForTest.h"
#include "ScriptSource.h"
#include "TempDir.h"
#include "ZvForms.h"
#include "ZvScript.h"

namespace {

// The viewer's key callback is a plain function with no context argument, so the reported codes
// collect in this shared list, which has to be cleared before each new expectation.
std::vector<int> Keys;
void Record(ZvSrcSimple*, int Key) { Keys.push_back(Key); }

// sendEvent delivers the key directly to the widget before it returns, so no focus is needed and
// the effect can be checked on the next line.
void Press(QWidget* W, int Key, const QString& Text = {}, Qt::KeyboardModifiers Mods = Qt::NoModifier) {
  QKeyEvent e(QEvent::KeyPress, Key, Mods, Text);
  QApplication::sendEvent(W, &e);
}

}  // namespace

TEST(ScriptSourceViewer, RowsKeysAndClose) {
  OutputHarness out;
  QMdiArea area;
  area.resize(800, 600);
  area.show();
  SetFormArea(&area);
  Keys.clear();
  auto* v = new ZvSrcSimple(&Record, nullptr, -1, -1);
  ASSERT_NE(v->SubWindow, nullptr);
  EXPECT_EQ(v->SubWindow->size(), QSize(600, 250));
  v->AddLine("first");
  EXPECT_EQ(v->List->currentRow(), 0) << "the first line is marked before the script starts";
  v->AddLine("second");
  v->AddLine("third");
  v->Clear();
  v->AddLine("one");
  v->AddLine("two");
  EXPECT_EQ(v->List->count(), 2);
  // Moving the write position back to 0 makes the next AddLine replace "one" instead of appending
  // a third row.
  v->NextRow = 0;
  v->AddLine("ONE");  // a row that exists is written over
  EXPECT_EQ(v->List->count(), 2);
  EXPECT_EQ(v->List->item(0)->text(), "ONE");
  v->SetCurrentRow(1);
  EXPECT_EQ(v->CurrentRow(), 1);

  Press(v->List, Qt::Key_A, "a");
  Press(v->List, Qt::Key_7, "7");
  Press(v->List, Qt::Key_Up);
  EXPECT_EQ(v->CurrentRow(), 0) << "Up moves the row first";
  Press(v->List, Qt::Key_F5);
  Press(v->List, Qt::Key_F3);  // other function keys stay with the list
  Press(v->List, Qt::Key_Shift);
  // Six presses leave four codes: letters and digits as their characters, Up and F5 as the Windows
  // virtual key codes 0x26 and 0x74, nothing for F3 and Shift.
  EXPECT_EQ(Keys, (std::vector<int>{'A', '7', 0x26, 0x74}));
  Keys.clear();
  // An item view takes mouse events on its viewport, and visualItemRect answers in viewport
  // coordinates.
  QTest::mouseClick(v->List->viewport(), Qt::LeftButton, {}, v->List->visualItemRect(v->List->item(1)).center());
  EXPECT_EQ(Keys, std::vector<int>{kSrcSimpleClick});
  Keys.clear();
  // The viewer is destroyed while events run; the QPointer turns null then, so the test never
  // touches a deleted object.
  QPointer<ZvSrcSimple> alive(v);
  Press(v->List, Qt::Key_Escape);
  RunEventsUntil([&] { return alive.isNull(); }, 2000);
  EXPECT_TRUE(alive.isNull()) << "Escape closes the viewer";
  EXPECT_EQ(Keys, (std::vector<int>{27, 27})) << "from the key and again from the destructor";
  // The area is a local object, so the global pointer to it must go before it does.
  SetFormArea(nullptr);
}

TEST(ScriptSourceViewer, ThePlayerShowsItsScriptAndStopsOnEscape) {
  OutputHarness out;
  QMdiArea area;
  area.resize(800, 600);
  area.show();
  SetFormArea(&area);
  TempDir dir;
  const std::string path = dir.Write("demo.zs", "; a script\nwait 100\nwait 5000\nwait 100\n");
  ScriptRun(path.c_str());
  ASSERT_TRUE(ScriptRunning());
  auto* viewer = qobject_cast<ZvSrcSimple*>(ScriptViewer());
  ASSERT_NE(viewer, nullptr) << "the script source viewer shows the script";
  EXPECT_EQ(viewer->windowTitle().toStdString(), path);
  // Four written lines give five rows, as the text after the last newline counts as an empty one.
  EXPECT_EQ(viewer->List->count(), 5);
  EXPECT_EQ(viewer->List->item(1)->text(), "wait 100");
  // Row 2 is "wait 5000", the long wait, so the script is still in progress when Escape arrives.
  ASSERT_TRUE(RunEventsUntil([] { return ScriptViewerRow() == 2; }, 60000));
  QPointer<ZvSrcSimple> alive(viewer);
  Press(viewer->List, Qt::Key_Escape);
  RunEventsUntil([&] { return alive.isNull(); }, 2000);
  EXPECT_FALSE(ScriptRunning()) << "Escape stops the script";
  EXPECT_EQ(ScriptViewer(), nullptr);
  // Closing the viewer any other way stops the script too.
  ScriptRun(path.c_str());
  ASSERT_NE(ScriptViewer(), nullptr);
  qobject_cast<ZvSrcSimple*>(ScriptViewer())->SubWindow->close();
  RunEventsUntil([] { return !ScriptRunning(); }, 2000);
  EXPECT_FALSE(ScriptRunning());
  SetFormArea(nullptr);
}
