// The source window without a target: what its margin, menus and texts show, the path
// mapping and the derived mappings, and windows on the sample firmware's symbols and on
// files found through a mapping.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTest>
#include <QTextDocument>
#include <QTextBlock>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "FrameTestApp.h"
#include "PlantedNames.h"
#include "ResetAllForTest.h"
#include "Sdb.h"
#include "SourcePath.h"
#include "SourcePathWindow.h"
#include "SourceWindow.h"
#include "TempDir.h"
#include "ZvConfig.h"
#include "ZvFocus.h"
#include "ZvForms.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"
#include "ShellOutput.h"

namespace {

QList<SourceLocation*> Pairs(std::initializer_list<std::pair<const char*, const char*>> List) {
  QList<SourceLocation*> out;
  for (const auto& p : List) out.append(new SourceLocation{p.first, p.second});
  return out;
}

class SourceWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    ResetAllForTest();
    InstallComponents();
    ResetConfigRecord();
    Area = new QMdiArea;
    Area->resize(900, 700);
    Area->show();
    SetFormArea(Area);
    ZvPreferences.Flags = kPrefChromaCoding | kPrefFollowPc;
  }
  void TearDown() override {
    CloseAllSrcWindows();
    QCoreApplication::sendPostedEvents();
    RunEventsUntil([] { return SrcWindows().empty(); }, 1000);
    SetFormArea(nullptr);
    delete Area;
    SdbTerminate();
    qDeleteAll(ZvConfig.SourceLocations);
    ZvConfig.SourceLocations.clear();
    ZvConfig.SourceIgnore.clear();
  }
  QMdiArea* Area = nullptr;
  ScopedHome Home;
};

}  // namespace

TEST(SourceText, MarginIconsDigitsAndMenuTexts) {
  const struct {
    uint32_t Marks;
    const char* Icon;
  } icons[] = {
      {0, nullptr},
      {0x100, ":/arrow_yellow_right_16x16.ico"},
      {0x300, ":/pc_bpt_enabled_16x16.ico"},
      {0x500, ":/pc_bpt_disabled_16x16.ico"},
      {0x900, ":/pc_ProfileStart_16x16.ico"},
      {0x1100, ":/pc_ProfileEnd_16x16.ico"},
      {0x200 | 0x400, ":/bpt_enabled_16x16.ico"},
      {0x400, ":/bpt_disabled_16x16.ico"},
      {0x800 | 0x1000, ":/ProfileStart_16x16.ico"},
      {0x1000, ":/ProfileEnd_16x16.ico"},
      {0x8000, ":/none_16x16.ico"},
      {0x10000, nullptr},  // only bits 8 to 15 count
  };
  for (const auto& c : icons) {
    const char* icon = SrcMarginIcon(c.Marks);
    EXPECT_STREQ(icon ? icon : "(number)", c.Icon ? c.Icon : "(number)") << std::hex << c.Marks;
  }
  EXPECT_EQ(SrcMarginDigits(0), 1);
  EXPECT_EQ(SrcMarginDigits(9), 1);
  EXPECT_EQ(SrcMarginDigits(10), 2);
  EXPECT_EQ(SrcMarginDigits(100000), 6);
  for (int n : {0, 4, 5, 39, 40}) {
    bool enabled = false;
    const QString text = SrcAddWatchText(QString(n, 'x'), &enabled);
    EXPECT_EQ(enabled, n >= 5 && n <= 39) << n;
    EXPECT_EQ(text, enabled ? "Add Watch \"" + QString(n, 'x') + "\"" : QString("Add Watch")) << n;
  }
  // A CR never shows as a character.
  EXPECT_EQ(SrcDecodeText("a\r\nb\rc\n\r\n"), QString("a\nb\nc\n\n"));
  EXPECT_EQ(SrcCannotOpenText("/r", "x.c", "/r/x.c", "No such file"),
            "Cannot open source file:\n  Directory: /r\n  File: x.c\n  Calculated path: /r/x.c\n"
            "  Error: No such file\n\nLocation mapping can be configured from Tools > Source locations.\n\n");
}

TEST(SourcePath, MappingsAndIgnoreList) {
  const auto pairs = Pairs({{"D:/work/", "/home/me/work/"},
                            {"D:/work/a/", "/never/"},
                            {"E:\\build\\", "/src/"},
                            {"/opt/x/", "/y/"}});
  const QStringList ignore = {"C:/sdk/"};
  const struct {
    const char* Path;
    bool Answer;
    const char* Out;
  } cases[] = {
      {"D:/work/a/main.c", true, "/home/me/work/a/main.c"},          // the earlier pair wins
      {"D:\\work\\a\\main.c", true, "/home/me/work/a/main.c"},       // backslashes: the slashed form
      {"d:\\work\\b.c", true, "/home/me/work/b.c"},                   // any case of the drive letter
      {"E:\\build\\k.c", true, "/src/k.c"},                           // a backslash pattern: as recorded
      {"E:/build/k.c", false, "(untouched)"},                         // ... only
      {"/opt/x/inc/opt/x/h.h", true, "/y/inc/y/h.h"},                 // every occurrence
      {"C:\\sdk\\D:/work\\lib.c", true, ""},                          // ignored beats any mapping
      {"c:/sdk/lib.c", true, ""},
      {"F:/other.c", false, "(untouched)"},
  };
  for (const auto& c : cases) {
    QString out = "(untouched)";
    EXPECT_EQ(MapSourcePathWith(out, c.Path, pairs, ignore), c.Answer) << c.Path;
    EXPECT_EQ(out, QString(c.Out)) << c.Path;
  }
  QString out;
  EXPECT_TRUE(MapSourcePathWith(out, "anything", pairs, {""})) << "an empty entry ignores every path";
  EXPECT_TRUE(out.isEmpty());
  qDeleteAll(pairs);
}

TEST(SourcePath, DerivedMappings) {
  const struct {
    const char* Reference;
    const char* Actual;
    const char* Pattern;  // null: none derived
    const char* Replacement;
  } cases[] = {
      {"D:/work/a/src/usb/drv.c", "E:/mirror/src/usb/drv.c", "D:/work/a/", "E:/mirror/"},
      {"D:\\work\\a\\src\\usb\\drv.c", "/home/me/src/usb/drv.c", "D:/work/a/", "/home/me/"},
      {"/Build/src/main.c", "/build/src/main.c", "/Build/", "/build/"},  // cut at the tail's first "/"
      {"/tmp/x/abcdefgh.c", "/srv/y/zzcdefgh.c", "/tmp/x/ab", "/srv/y/zz"},  // no "/" in the tail
      {"/a/b/c.c", "/x/y/z/b/c.c", nullptr, nullptr},           // too short
      {"/aaaa/bbbb/x.c", "/cccc/dddd/y.c", nullptr, nullptr},   // too little in common
  };
  for (const auto& c : cases) {
    QString pattern, replacement;
    const bool found = DeriveSourceMapping(c.Reference, c.Actual, &pattern, &replacement);
    EXPECT_EQ(found, c.Pattern != nullptr) << c.Reference;
    if (found && c.Pattern) {
      EXPECT_EQ(pattern, QString(c.Pattern)) << c.Reference;
      EXPECT_EQ(replacement, QString(c.Replacement)) << c.Reference;
    }
  }
}

// A build machine's compile folder, recorded with backslashes and a drive letter in
// either case, opens from a local folder through a mapping that the Source Locations
// window derives; the CR LF file shows no CR.
TEST_F(SourceWindowTest, MappedCrLfFileOpensFromTheLocalFolder) {
  TempDir local;
  QDir(QString::fromStdString(local.Path())).mkpath("proj/src");
  {
    std::ofstream f(local.File("proj/src/crlf_demo.c"), std::ios::binary);
    f << "/* demo */\r\nint main(void)\r\n{\r\n  return 0;\r\n}\r\n";
  }
  const QString recorded = "c:\\builds\\agent7\\proj\\src\\crlf_demo.c";
  ShowSrcLocWindow(recorded);
  ASSERT_NE(SrcLocWindow, nullptr);
  RunEventsUntil([&] { return !SrcLocWindow->RefEdit->text().isEmpty(); }, 1000);
  EXPECT_EQ(SrcLocWindow->RefEdit->text(), recorded);
  SrcLocWindow->FileEdit->setText(QString::fromStdString(local.File("proj/src/crlf_demo.c")));
  SrcLocWindow->on_FileEdit_editingFinished();
  ASSERT_EQ(ZvConfig.SourceLocations.size(), 1);
  EXPECT_EQ(ZvConfig.SourceLocations[0]->Pattern, "c:/builds/agent7/");
  EXPECT_EQ(ZvConfig.SourceLocations[0]->Replacement, QString::fromStdString(local.Path() + "/"));
  EXPECT_EQ(SrcLocWindow->MapTree->topLevelItemCount(), 1);
  // A second example for the same recorded front part replaces the pair.
  SrcLocWindow->AnalyzeSrcLoc(recorded, QString::fromStdString(local.File("proj/src/crlf_demo.c")));
  EXPECT_EQ(ZvConfig.SourceLocations.size(), 1);

  // A recorded folder name that looks like markup (planted in the debug information) shows
  // as the text it is in the window's tool tip.
  QDir(QString::fromStdString(local.Path())).mkpath("proj/<img src=x>");
  QFile::copy(QString::fromStdString(local.File("proj/src/crlf_demo.c")),
              QString::fromStdString(local.File("proj/<img src=x>/crlf_demo.c")));
  for (const QString& path : {recorded, QString("C:/builds/agent7/proj/src/crlf_demo.c"),
                              QString("c:/builds/agent7/proj/<img src=x>/crlf_demo.c")}) {
    auto* w = new ZvSrcMarkup(path, 1);
    EXPECT_TRUE(w->Opened) << path.toStdString();
    EXPECT_EQ(w->windowTitle(), "[mapped source location] crlf_demo.c");
    EXPECT_FALSE(w->toPlainText().contains('\r'));
    EXPECT_EQ(w->blockCount(), 6);
    EXPECT_EQ(w->document()->findBlockByNumber(1).text(), "int main(void)");
    QTextDocument tip;
    tip.setHtml(w->toolTip());
    EXPECT_TRUE(tip.toPlainText().startsWith("Referenced file: " + path)) << w->toolTip().toStdString();
    w->CloseCurrent();
  }
  // A path that nothing maps: the window says so.
  auto* missing = new ZvSrcMarkup("/nowhere/at/all/missing.c", 1);
  EXPECT_FALSE(missing->Opened);
  EXPECT_EQ(missing->windowTitle(), "[file not found] missing.c");
  EXPECT_TRUE(missing->toPlainText().startsWith("Cannot open source file:\n"));
  // Once the file is mapped the window tries again and reads it.
  ZvConfig.SourceLocations.append(new SourceLocation{"/nowhere/at/all/", QString::fromStdString(local.Path() + "/")});
  { std::ofstream(local.File("missing.c")) << "int later;\n"; }
  RetryUnopenedSources();
  EXPECT_TRUE(missing->Opened);
  EXPECT_EQ(missing->toPlainText(), "int later;\n");
}

// The file a source window opens is named by the debug information or the project's
// source-path mapping: a pipe nobody writes, /dev/zero (also behind a link) or a folder is
// refused at once, the reason in the window's one error line, and the stop goes on.
TEST_F(SourceWindowTest, NoPlainFileIsWaitedOnOrReadWithoutEnd) {
  TempDir local;
  const std::vector<planted::HostileInput> inputs = planted::HostileInputs(local.Path());
  ZvConfig.SourceLocations.append(new SourceLocation{"/nowhere/mapped/", QString::fromStdString(local.Path() + "/")});
  for (const planted::HostileInput& in : inputs) {
    std::vector<QString> named{QString::fromStdString(in.Path)};
    // The same file reached through the project's mapping.
    if (in.Path.rfind(local.Path(), 0) == 0)
      named.push_back("/nowhere/mapped/" + QString::fromStdString(in.Path.substr(local.Path().size() + 1)));
    for (const QString& path : named) {
      SCOPED_TRACE(std::string(in.What) + " as " + path.toStdString());
      auto* w = new ZvSrcMarkup(path, 1);
      EXPECT_FALSE(w->Opened);
      const QString text = w->toPlainText();
      EXPECT_TRUE(text.startsWith("Cannot open source file:\n")) << text.toStdString();
      EXPECT_EQ(text.count("Error: "), 1) << text.toStdString();
      EXPECT_TRUE(text.contains(in.Said)) << text.toStdString();
      w->CloseCurrent();
    }
  }
}

// The sample firmware's symbols: a double click opens sample.c at the function's line, a
// stop marks the PC line, the ignore list keeps a file shut, and the window paints.
TEST_F(SourceWindowTest, SampleFirmwareWindowFollowsFocus) {
  SdbInit();
  const std::string elf = std::string(ZV_SOURCE_DIR) + "/firmware/sample/lm3s6965evb/sample.elf";
  ASSERT_EQ(SdbLoadFile(elf.c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
  SdbEndLoad();
  // The firmware records "src/sample.c" relative to the folder it was compiled in: a
  // mapping puts that folder here.
  ZvConfig.SourceLocations.append(new SourceLocation{"src/", QString(ZV_SOURCE_DIR) + "/firmware/sample/src/"});
  SdbSymbolList list;
  SdbListSymbols(&list, "accumulate", false, nullptr);
  ASSERT_FALSE(list.Symbols.empty());
  SdbSymbol* fn = list.Symbols[0];
  ZvNotifyFocusRange(int(FocusSender::Debug), int(FocusType::Double), {fn->Kind, fn->Value},
                     {fn->Kind, fn->Value}, false);
  ASSERT_EQ(SrcWindows().size(), 1u);
  ZvSrcMarkup* w = SrcWindows().front();
  EXPECT_EQ(w->windowTitle(), "[mapped source location] sample.c") << w->Calculated.toStdString();
  EXPECT_TRUE(w->Opened);
  const int line = w->textCursor().blockNumber() + 1;
  EXPECT_TRUE(w->document()->findBlockByNumber(line - 1).text().contains("accumulate") ||
              w->document()->findBlockByNumber(line - 2).text().contains("accumulate"))
      << "line " << line;
  EXPECT_EQ(w->LineMarks(line) & kSrcMarkPc, 0u) << "a double click sets no PC mark";
  // The same file again: the same window.
  ShowSrcLocation(2, SdbLocation(fn->Kind, fn->Value), nullptr);
  EXPECT_EQ(SrcWindows().size(), 1u);
  // A PC notification marks the line; the next one moves the mark.
  ZvFocus pc;
  pc.Sender = FocusSender::Debug;
  pc.Type = FocusType::Pc;
  pc.From = SdbLocation(fn->Kind, fn->Value);
  ZvNotifyFocus(&pc);
  EXPECT_NE(w->LineMarks(w->textCursor().blockNumber() + 1) & kSrcMarkPc, 0u);
  // Follow PC off: the mark goes, nothing new is shown.
  ZvPreferences.Flags &= ~kPrefFollowPc;
  ZvNotifyFocus(&pc);
  for (int i = 1; i <= w->blockCount(); ++i) EXPECT_EQ(w->LineMarks(i) & kSrcMarkPc, 0u) << i;
  // The text context menu: Close, Close All But This, the options, the breakpoint actions.
  QMenu* menu = w->BuildContextMenu();
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(texts.mid(0, 14), QStringList({"Close", "Close All But This", "-", "Follow PC", "Follow Focus",
                                           "Single Source Window", "Chroma Coding", "-", "Toggle breakpoint",
                                           "Toggle Profiling Start Watchpoint", "Toggle Profiling End Watchpoint",
                                           "Delete &All Breakpoints", "Add Watch", "-"}));
  EXPECT_FALSE(w->CloseOthersAction->isEnabled());
  delete menu;
  // The window paints sensibly offscreen: a margin and coloured keywords.
  const QImage shot = w->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  EXPECT_GE(w->InfoArea->width(), 2 * w->fontMetrics().horizontalAdvance('9'));
  // SDB: every window closes.
  ZvNotifyFocusKind(FocusSender::Debug, FocusType::Sdb);
  RunEventsUntil([] { return SrcWindows().empty(); }, 1000);
  EXPECT_TRUE(SrcWindows().empty());
  // An ignored path opens no window.
  ZvConfig.SourceIgnore << "";
  ShowSrcLocation(2, SdbLocation(fn->Kind, fn->Value), nullptr);
  EXPECT_TRUE(SrcWindows().empty());
}

namespace {
// The Cortex-M RAM sample (the CY4xxx's and DA14xxx's program) loaded for its symbols and
// lines, sample.c found through a mapping, and its window opened on accumulate.
ZvSrcMarkup* OpenRamSample(SdbSymbol** Accumulate) {
  SdbInit();
  const std::string elf = std::string(ZV_SOURCE_DIR) + "/firmware/sample/m0ram/sample.elf";
  EXPECT_EQ(SdbLoadFile(elf.c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
  SdbEndLoad();
  ZvConfig.SourceLocations.append(new SourceLocation{"src/", QString(ZV_SOURCE_DIR) + "/firmware/sample/src/"});
  SdbSymbolList list;
  SdbListSymbols(&list, "accumulate", false, nullptr);
  if (list.Symbols.empty()) return nullptr;
  *Accumulate = list.Symbols[0];
  ZvNotifyFocusRange(int(FocusSender::Debug), int(FocusType::Double), {(*Accumulate)->Kind, (*Accumulate)->Value},
                     {(*Accumulate)->Kind, (*Accumulate)->Value}, false);
  return SrcWindows().size() == 1 ? SrcWindows().front() : nullptr;
}

int LineOf(ZvSrcMarkup* W, const QString& Text) {
  for (QTextBlock b = W->document()->begin(); b.isValid(); b = b.next())
    if (b.text().contains(Text)) return b.blockNumber() + 1;
  return 0;
}

std::vector<int> PcLines(ZvSrcMarkup* W) {
  std::vector<int> lines;
  for (int i = 1; i <= W->blockCount(); ++i)
    if (W->LineMarks(i) & kSrcMarkPc) lines.push_back(i);
  return lines;
}
}  // namespace

// The PC arrow stands where the PC is: on the line whose code holds it, and on no line
// when the PC is in code without lines past the program's end (after a load on the CY4xxx
// the flash loader's loop at 20000700, above the sample's last line, main's loop at 98).
TEST_F(SourceWindowTest, PcMarkFollowsThePcAndGoesWhereNoLineHoldsIt) {
  SdbSymbol* accumulate = nullptr;
  ZvSrcMarkup* w = OpenRamSample(&accumulate);
  ASSERT_NE(w, nullptr);
  const int loop = LineOf(w, "sample_step();");
  ASSERT_GT(loop, 0);
  const SdbLocation mainLoop = w->LineLocation(loop);
  ASSERT_NE(mainLoop.Kind, 0);
  const SdbLocation body = w->LineLocation(LineOf(w, "g_state.total = accumulate("));
  ASSERT_NE(body.Kind, 0);
  auto Stop = [&](uint32_t Pc) {
    ZvFocus pc;
    pc.Sender = FocusSender::Debug;
    pc.Type = FocusType::Pc;
    pc.From = SdbLocation(mainLoop.Kind, Pc);
    ZvNotifyFocus(&pc);
  };
  const struct {
    uint32_t Pc;
    std::vector<int> Lines;
  } stops[] = {
      {mainLoop.Value, {loop}},
      {mainLoop.Value + 2, {loop}},   // inside the line's code
      {0x20000702, {}},               // the loader, far past main's last byte
      {body.Value, {LineOf(w, "g_state.total = accumulate(")}},
      {accumulate->Value + accumulate->Size + 0x400, {}},
  };
  for (const auto& s : stops) {
    Stop(s.Pc);
    ASSERT_EQ(SrcWindows().size(), 1u);
    EXPECT_EQ(PcLines(SrcWindows().front()), s.Lines) << std::hex << s.Pc;
  }
  // The lookup itself: the line inside a function, none past its end.
  uint32_t offset = 1;
  EXPECT_NE(FindCodeLineAt(mainLoop.Kind, mainLoop.Value + 2, &offset).Get<SdbXref>(), nullptr);
  EXPECT_EQ(offset, 2u);
  EXPECT_EQ(FindCodeLineAt(mainLoop.Kind, 0x20000702, &offset).Get<SdbXref>(), nullptr);
  EXPECT_NE(FindLineAt(mainLoop.Kind, 0x20000702, &offset).Get<SdbXref>(), nullptr)
      << "the plain lookup still reaches 7168 bytes";
  // A window reloaded (the file changed) marks the PC's line again, or none.
  CpuHooks.CpuPc = {mainLoop.Kind, 0x20000702};
  w->LoadSource(true);
  EXPECT_TRUE(PcLines(w).empty());
  CpuHooks.CpuPc = {mainLoop.Kind, mainLoop.Value};
  w->LoadSource(true);
  EXPECT_EQ(PcLines(w), std::vector<int>{loop});
  CpuHooks.CpuPc = {0, 0};
}

// A press in the margin, left or right, first puts the text cursor on the line pressed;
// the margin's menu then sets and removes the breakpoint of that line, not of the line the
// cursor was on before.
TEST_F(SourceWindowTest, MarginPressPutsTheCursorOnItsLineForTheMenu) {
  SdbSymbol* accumulate = nullptr;
  ZvSrcMarkup* w = OpenRamSample(&accumulate);
  ASSERT_NE(w, nullptr);
  Area->setActiveSubWindow(Area->subWindowList().front());
  Area->subWindowList().front()->showMaximized();
  const int first = LineOf(w, "g_state.total = accumulate(");
  const int second = LineOf(w, "sample_step();");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  auto Press = [&](int Line, Qt::MouseButton Button) {
    const QTextBlock block = w->document()->findBlockByNumber(Line - 1);
    w->setTextCursor(QTextCursor(block));
    w->ensureCursorVisible();
    const int y = w->cursorRect(QTextCursor(block)).center().y();
    // The cursor goes elsewhere first: the press must bring it back.
    w->setTextCursor(QTextCursor(w->document()->findBlockByNumber(Line < 3 ? Line + 2 : Line - 2)));
    QTest::mousePress(w->InfoArea, Button, Qt::NoModifier, QPoint(4, y));
    QTest::mouseRelease(w->InfoArea, Button, Qt::NoModifier, QPoint(4, y));
    if (w->InfoAreaMenu->isVisible()) w->InfoAreaMenu->hide();
  };
  const struct {
    int Line;
    Qt::MouseButton Button;
    bool Set;  // the breakpoint of the line after "Toggle breakpoint"
  } presses[] = {
      {first, Qt::RightButton, true},
      {second, Qt::RightButton, true},
      {first, Qt::RightButton, false},
      {second, Qt::LeftButton, false},
  };
  for (const auto& p : presses) {
    SCOPED_TRACE(p.Line);
    Press(p.Line, p.Button);
    EXPECT_EQ(w->textCursor().blockNumber() + 1, p.Line);
    EXPECT_EQ(w->textCursor().positionInBlock(), 0);
    w->ToggleBreakpointAction->trigger();
    const SdbLocation at = w->LineLocation(p.Line);
    EXPECT_EQ(IsBreakpointAt(at.Kind, at.Value), p.Set);
  }
  EXPECT_EQ(BptTable.Count, 0u) << "every breakpoint went again with its own line";
}

// A function whose first bytes have no line row (the Xtensa sample's wleaf: its ENTRY has
// none) belongs to its own first line, not to the last line of the function before it; the
// line is the one readelf decodes for the first row inside the function.
TEST_F(SourceWindowTest, AFunctionWithoutARowAtItsStartBelongsToItsFirstLine) {
  SdbInit();
  const std::string elf = std::string(ZV_SOURCE_DIR) + "/firmware/sample/xtensa/sample.elf";
  ASSERT_EQ(SdbLoadFile(elf.c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
  SdbEndLoad();
  SdbSymbolList list;
  SdbListSymbols(&list, "wleaf", false, nullptr);
  ASSERT_FALSE(list.Symbols.empty());
  const SdbSymbol* wleaf = list.Symbols[0];
  // readelf's rows: the first at or above wleaf's start, and the last below it.
  int first = 0, before = 0;
  uint32_t firstAt = 0xFFFFFFFF;
  for (const DecodedLineRow& r : DecodedLineRows(elf, "sample.S")) {
    if (r.Address >= wleaf->Value && r.Address < firstAt) firstAt = r.Address, first = r.Line;
    if (r.Address < wleaf->Value) before = r.Line;
  }
  ASSERT_GT(first, 0);
  ASSERT_NE(first, before);
  uint32_t offset = 1;
  const auto* x = FindCodeLineAt(wleaf->Kind, wleaf->Value, &offset).Get<SdbXref>();
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(int(x->Line), first);
  EXPECT_EQ(offset, 0u);
  // The plain lookup gives the line before, of another function.
  EXPECT_EQ(int(FindLineAt(wleaf->Kind, wleaf->Value, &offset).Get<SdbXref>()->Line), before);
}
