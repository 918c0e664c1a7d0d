#pragma once
// The linked-list and register-tree windows' fixture: the frame's fixture ELF views.elf
// (a list of struct node at 0x20000000, "_A_" registers; ZV_VIEWS_ELF names it) loaded,
// the components the test program links installed, a form area, and the virtual probe's
// target connected through MirkApi.so. Needs zv_target_testsupport too.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <memory>

#include "FrameTestApp.h"
#include "TargetFixture.h"
#include "ZvCommandTable.h"
#include "ZvListView.h"
#include "ZvTreeForm.h"
#include "ZvWatchItem.h"

class ListViewTest : public TargetTest {
 protected:
  static constexpr uint32_t kListHead = 0x20000000;  // list_head (nm views.elf)
  static constexpr uint32_t kNodes = 0x20000004;     // nodes[4], 12 bytes each
  static constexpr uint32_t kTimerCtrl = 0x50000008; // _A_TIMER1_CTRL_REG
  static constexpr uint32_t Node(int I) { return kNodes + 12 * uint32_t(I); }

  void SetUp() override {
    TargetTest::SetUp();
    FrameTestApp();
    Area = std::make_unique<QMdiArea>();
    Area->resize(900, 700);
    Area->show();
    SetFormArea(Area.get());
    RestoreDefaultWatchOps();
    ResetRegistries();
    InstallComponents();
    RegisterDebugModule(kModuleSwd, &TestSwdModule());  // the fixture's, again after the reset
    ResetCommandTable();
    BuildCommandTable();
    SdbTerminate();
    SdbInit();
    ASSERT_EQ(SdbLoadFile(ZV_VIEWS_ELF, kFmtAuto, kSdbLoadCode | kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    Connect();
    AutoPollWord() = 0;
  }
  void TearDown() override {
    Area.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetFormArea(nullptr);
    ResetCommandTable();
    RestoreDefaultWatchOps();
    SdbTerminate();
    SdbInit();
    TargetTest::TearDown();
  }
  // nodes[0] -> nodes[1] -> ... -> nodes[Count-1] -> Last, with value 100 + i.
  static void WriteList(int Count, uint32_t Last = 0) {
    WriteTarget32(1, kListHead, Count ? Node(0) : 0);
    for (int i = 0; i < Count; ++i) {
      WriteTarget32(1, Node(i), i + 1 < Count ? Node(i + 1) : Last);
      WriteTarget32(1, Node(i) + 4, 100 + uint32_t(i));
    }
  }
  // The tree form whose window title begins with Prefix (the first one for "").
  static ZvTreeForm* TreeTitled(const QString& Prefix = QString()) {
    for (QWidget* w : QApplication::allWidgets())
      if (auto* form = qobject_cast<ZvTreeForm*>(w); form && form->SubWindow()->windowTitle().startsWith(Prefix))
        return form;
    return nullptr;
  }
  static ZvTreeForm* OnlyTree() { return TreeTitled(); }

  std::unique_ptr<QMdiArea> Area;
};
