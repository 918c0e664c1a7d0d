// The windows that show the program's symbols across a load: a load ends the old symbol
// database as it starts reading the files, and announces the new symbols only when it has
// written and verified the target. In between (the whole writing of a large image) the
// windows repaint and the user clicks in them: none may still read a module or function
// of the ended database.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QTextBlock>
#include <QTextCursor>

#include "AsmWindow.h"
#include "FrameTestApp.h"
#include "Sdb.h"
#include "SourcePath.h"
#include "SourceWindow.h"
#include "ZvConfig.h"
#include "ZvFocus.h"
#include "ZvForms.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"
#include "ZvlLoad.h"
#include "ZvlTestSupport.h"

namespace {

constexpr uint32_t kWriteAll = kLoadSymbols | kLoadCode | kLoadWrite | kLoadVerify;

class SourceWindowLoad : public LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    InstallComponents();  // the windows' focus receivers and their hold on the symbols
    Area = new QMdiArea;
    Area->resize(900, 700);
    Area->show();
    SetFormArea(Area);
    Flash = AddFlash(0, 0x3FFFF, 1024);
    // The sample records "src/sample.c" relative to the folder it was compiled in.
    ZvConfig.SourceLocations.append(new SourceLocation{"src/", QString(ZV_SOURCE_DIR) + "/firmware/sample/src/"});
  }
  void TearDown() override {
    CloseAllSrcWindows();
    RunEventsUntil([] { return SrcWindows().empty(); }, 10000);
    delete AsmWindow;
    AsmWindow = nullptr;
    SetFormArea(nullptr);
    delete Area;
    qDeleteAll(ZvConfig.SourceLocations);
    ZvConfig.SourceLocations.clear();
    LoadTest::TearDown();
  }
  // A double click elsewhere on accumulate: its source window and the disassembly there.
  ZvSrcMarkup* ShowAccumulate() {
    SdbSymbolList list;
    SdbListSymbols(&list, "accumulate", false, nullptr);
    if (list.Symbols.empty()) {
      ADD_FAILURE() << "no accumulate";
      return nullptr;
    }
    const SdbSymbol* fn = list.Symbols[0];
    ZvNotifyFocusRange(int(FocusSender::Debug), int(FocusType::Double), {fn->Kind, fn->Value & ~1u},
                       {fn->Kind, fn->Value & ~1u}, false);
    EXPECT_EQ(SrcWindows().size(), 1u) << "at " << std::hex << fn->Value;
    return SrcWindows().size() == 1 ? SrcWindows().front() : nullptr;
  }
  static bool OfTheLiveSymbols(const SdbModule* Module) {
    for (SdbDatabase* db = g_SdbRoot ? g_SdbRoot->FirstDatabase : nullptr; db; db = db->NextDatabase)
      for (SdbModule* m = db->FirstModule; m; m = m->NextModule)
        if (m == Module) return true;
    return false;
  }
  QMdiArea* Area = nullptr;
  NorTestArea* Flash = nullptr;
};

TEST_F(SourceWindowLoad, WindowsLetGoOfTheEndedSymbolsUntilTheNewOnesArrive) {
  SetFile(0, SampleElf(), kWriteAll);
  ASSERT_TRUE(Load()) << Output();
  CreateAsmWindow();
  ZvSrcMarkup* w = ShowAccumulate();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(OfTheLiveSymbols(w->Module));
  const int line = w->textCursor().blockNumber() + 1;
  ASSERT_NE(w->LineLocation(line).Kind, 0) << "accumulate's line has code";
  ASSERT_FALSE(AsmWindow->Texts().isEmpty());

  // The same image again; while it is written the old symbols have ended and the new ones
  // are not announced: the windows repaint, the user moves the cursor, the font changes.
  int writes = 0;
  Flash->OnWrite = [&] {
    if (writes++) return;
    EXPECT_EQ(w->Module, nullptr);
    EXPECT_EQ(w->LineLocation(line).Kind, 0) << "no line of the window has code now";
    w->repaint();
    w->InfoArea->repaint();
    QTextCursor c = w->textCursor();
    c.movePosition(QTextCursor::Down);
    w->setTextCursor(c);  // the cursor's line is told to the other windows
    EXPECT_TRUE(AsmWindow->Texts().isEmpty()) << AsmWindow->Texts().join("\n").toStdString();
    ZvNotifyFocusKind(FocusSender::Other, FocusType(5));  // the font changed: every line again
    AsmWindow->List->repaint();
  };
  ASSERT_TRUE(Load()) << Output();
  ASSERT_GT(writes, 0);
  // The new symbols: the next location shown puts the window on their module.
  ASSERT_EQ(ShowAccumulate(), w);
  EXPECT_TRUE(OfTheLiveSymbols(w->Module));
  EXPECT_NE(w->LineLocation(w->textCursor().blockNumber() + 1).Kind, 0);
  EXPECT_FALSE(AsmWindow->Texts().isEmpty());
}

}  // namespace
