// The demo session's plug-in of Zv4: a few commands that show, in the output window,
// what a user sees on a display, so that a session played by a script without a display
// can be read from its output. It reaches Zv4 only through the host table and the main
// window's own widgets and actions (a step presses the tool bar's Step Into or Step Over):
//
//   .target        the connected core (from its CPUID) and whether it runs
//   .windows       brings the register, locals, call-stack, watch and breakpoint windows
//                  to the front and prints the rows each one shows
//   .si  .so       step into / step over, then the PC and where it is: on a Cortex-M as
//                  its debug registers say, on the other cores as Zv4 sees it after one of
//                  its poll rounds (the run state, the register window's PC)
//   .line          F8 in a source window: a step over one source line (the active source
//                  window, else the newest one; the step acts on the CPU, whichever file
//                  the window shows)
//   .shown         the window a command opened last (the active one of the main window's
//                  windows): its title and the rows it shows
//   .marks         the marks the source windows' margins show, read from their pixels:
//                  "pc" (the yellow arrow), "bpt" (a red dot), "pc+bpt" (both)
//   .layout W H    the main window at W x H pixels: where each debug dock is, which
//                  docks share a tab with the watch dock, and every column header whose
//                  text the dock cuts; the window's size is restored afterwards
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLayout>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QObject>
#include <QPlainTextEdit>
#include <QString>
#include <QStyle>
#include <QTableWidget>
#include <QTextBlock>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZvEvents.h"
#include "ZvPlugInterface.h"
#include "ZvViewForm.h"

namespace {
constexpr uint32_t kCpuid = 0xE000ED00, kDhcsr = 0xE000EDF0, kDcrsr = 0xE000EDF4, kDcrdr = 0xE000EDF8;
constexpr uint32_t kSHalt = 1u << 17, kSRegRdy = 1u << 16;

enum : int { kWindows = 0x200, kStepInto, kStepOver, kTarget, kShown, kMarks, kLayout, kLine };

const ZvCommandDef kCommands[] = {
    {kWindows, ".windows", "", "Session: show the debug windows' rows", nullptr},
    {kStepInto, ".si", "", "Session: step into, show the PC", nullptr},
    {kStepOver, ".so", "", "Session: step over, show the PC", nullptr},
    {kTarget, ".target", "", "Session: show the connected core", nullptr},
    {kShown, ".shown", "", "Session: show the rows of the window opened last", nullptr},
    {kMarks, ".marks", "", "Session: show the source margins' marks", nullptr},
    {kLayout, ".layout", "%D %D", "Session: show the docks' places and cut headers at a window size", nullptr},
    {kLine, ".line", "", "Session: F8 in a source window (step over a line)", nullptr},
};

// Lays out what changed (sizes, the tab in front) without running the event loop: a
// nested loop would let the script player type its next lines into this command.
void Settle(QWidget* Window) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (Window->layout()) Window->layout()->activate();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// What a margin cell shows, from its pixels: the yellow PC arrow, a red breakpoint dot,
// both, a line number (dark pixels) or nothing.
std::string MarginMark(const QImage& Image, const QRect& Cell) {
  int Yellow = 0, Red = 0, Dark = 0;
  for (int y = std::max(0, Cell.top()); y <= std::min(Image.height() - 1, Cell.bottom()); ++y)
    for (int x = std::max(0, Cell.left()); x <= std::min(Image.width() - 1, Cell.right()); ++x) {
      const QRgb C = Image.pixel(x, y);
      const int R = qRed(C), G = qGreen(C), B = qBlue(C);
      if (R > 200 && G > 160 && B < 100) ++Yellow;
      else if (R > 150 && G < 90 && B < 90) ++Red;
      else if (R < 90 && G < 90 && B < 90) ++Dark;
    }
  if (Yellow >= 6 && Red >= 4) return "pc+bpt";
  if (Yellow >= 6) return "pc";
  if (Red >= 6) return "bpt";
  return Dark >= 3 ? "number" : "blank";
}

// The debug windows by their docks' object names, in the order they are printed.
const char* const kDocks[] = {"ZvCpu", "ZvContext", "ZvStack", "ZvWatches", "ZvBpt"};

// A cell's text without the change marks the value cells colour by.
std::string Plain(const QString& Text) {
  std::string Out = Text.toStdString();
  Out.erase(std::remove_if(Out.begin(), Out.end(), [](char C) { return C >= 0x15 && C <= 0x19; }), Out.end());
  while (!Out.empty() && Out.back() == ' ') Out.pop_back();
  return Out;
}
// A text window's line without its colour bytes (0x16 stands for a blank).
std::string PlainLine(const ViewLine& Line) {
  std::string Out;
  for (uint32_t i = 0; i < Line.Length && i < kViewLineChars; ++i) {
    const auto C = static_cast<unsigned char>(Line.Text[i]);
    if (C == 0x16)
      Out += ' ';
    else if (C >= 0x20 && C < 0x7F)
      Out += char(C);
  }
  while (!Out.empty() && Out.back() == ' ') Out.pop_back();
  return Out;
}
}  // namespace

class ZvSessionPlugin : public QObject, public Zv4PlugInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ZV4_PLUG_INTERFACE_ID)
  Q_INTERFACES(Zv4PlugInterface)

 public:
  void Info(QString& Description, QString& Version) override {
    Description = "Demo session: the debug windows' rows and steps in the output window";
    Version = "1.0";
  }
  void Commands(QList<const ZvCommandDef*>& List) override {
    for (const ZvCommandDef& C : kCommands) List.append(&C);
  }
  void Execute(int CommandId, const QList<QVariant>& Args) override {
    switch (CommandId) {
      case kWindows: ShowWindows(); break;
      case kStepInto: Step("actionStep_Into", "Step into"); break;
      case kStepOver: Step("actionStep_Over", "Step over"); break;
      case kTarget: ShowTarget(); break;
      case kShown: ShowActive(); break;
      case kMarks: ShowMarks(); break;
      case kLayout: ShowLayout(Args.value(0).toInt(), Args.value(1).toInt()); break;
      case kLine: StepLine(); break;
      default: break;
    }
  }
  void Notify(int) override {}

 private:
  qsizetype WindowsSeen = 0;  // the main window's windows at the last ".shown"

  int32_t Space() const { return int32_t(Host->AddressSpace->CodeSpace); }
  // The Cortex-M debug registers answer only over the SWD module.
  bool Swd() const { return Host->Config && Host->Config->DebugModule == kModuleSwd; }
  // A word of the target with Zv4's verdict of its read: false when it was not read, whatever
  // the buffer holds then.
  bool Read32(uint32_t Address, uint32_t* Value) {
    uint8_t B[4] = {};
    if (!Host->ReadTargetMemoryRaw(Space(), Address, B, 4)) return false;
    *Value = uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
    return true;
  }
  // Whether the target answers a read at Address (Zv4's verdict).
  bool Answers(uint32_t Address) {
    uint32_t Word = 0;
    return Read32(Address, &Word);
  }
  bool Halted() {
    uint32_t Dhcsr = 0;
    return Read32(kDhcsr, &Dhcsr) && (Dhcsr & kSHalt);
  }
  // A core register by its DCRSR number, as the Cortex-M module reads it.
  bool Register(uint32_t Number, uint32_t* Value) {
    Host->WriteTarget32(Space(), kDcrsr, Number);
    uint32_t Dhcsr = 0;
    return Read32(kDhcsr, &Dhcsr) && (Dhcsr & kSRegRdy) && Read32(kDcrdr, Value);
  }
  // "name" or "name+0x12", and the source line when the program has one there:
  // "accumulate+0x4 (sample.c:40)".
  std::string Where(uint32_t Address) {
    char Text[512] = {};
    Host->FormatSymbolAt(Text, Space(), Address, nullptr);
    std::string Out = Text;
    uint32_t Offset = 0;
    const SdbIter Line = Host->FindLineAt(Space(), Address, &Offset);
    const SdbXref* X = Line.Get<SdbXref>();
    if (const SdbModule* Module = X ? Host->LineModule(X) : nullptr; Module && X->Line) {
      std::string File = Module->Name;
      File = File.substr(File.find_last_of('/') + 1);
      Out += " (" + File + ":" + std::to_string(X->Line) + ")";
    }
    return Out;
  }

  void ShowTarget() {
    if (!Swd()) {
      Host->ZvPrint("The probe's link is not SWD (debug module %u): no Cortex-M to show.\n",
                    unsigned(Host->Config ? Host->Config->DebugModule : 0));
      return;
    }
    uint32_t Cpuid = 0;
    // A read that failed names no core: the probe may never have reached one.
    if (!Read32(kCpuid, &Cpuid)) {
      Host->ZvPrint("The target does not answer: its CPUID could not be read.\n");
      return;
    }
    if (Cpuid == 0 || Cpuid == 0xFFFFFFFFu) {
      Host->ZvPrint("No Cortex-M answers on the probe's SWD link.\n");
      return;
    }
    const char* Core = "Cortex-M (part 0x%03X)";
    switch ((Cpuid >> 4) & 0xFFF) {
      case 0xC20: Core = "Cortex-M0"; break;
      case 0xC60: Core = "Cortex-M0+"; break;
      case 0xC23: Core = "Cortex-M3"; break;
      case 0xC24: Core = "Cortex-M4"; break;
      default: break;
    }
    char Name[64];
    snprintf(Name, sizeof Name, Core, (Cpuid >> 4) & 0xFFF);
    Host->ZvPrint("Connected over SWD to %s %s r%up%u (CPUID %08X); the CPU %s.\n",
                  (Cpuid >> 24) == 0x41 ? "an ARM" : "a", Name, (Cpuid >> 20) & 0xF, Cpuid & 0xF, Cpuid,
                  Halted() ? "is halted" : "runs");
  }

  QMainWindow* MainWindow() const {
    return Host->MdiArea ? qobject_cast<QMainWindow*>(Host->MdiArea->window()) : nullptr;
  }

  // Every row of a tree that the user can see: expanded branches only, indented by depth.
  void PrintTree(QTreeWidgetItem* Item, int Depth) {
    std::string Line(size_t(2 + 2 * Depth), ' ');
    for (int C = 0; C < Item->columnCount(); ++C) {
      const std::string Cell = Plain(Item->text(C));
      if (C && !Cell.empty()) Line += "  ";
      Line += Cell;
    }
    Host->ZvPrint("%s\n", Line.c_str());
    if (Item->isExpanded())
      for (int i = 0; i < Item->childCount(); ++i) PrintTree(Item->child(i), Depth + 1);
  }

  void ShowWindows() {
    QMainWindow* Window = MainWindow();
    if (!Window) return;
    for (const char* Name : kDocks) {
      auto* Dock = Window->findChild<QDockWidget*>(Name);
      if (!Dock) {
        Host->ZvPrint("[%s] not in this build\n", Name);
        continue;
      }
      Dock->show();
      Dock->raise();
      // A dock that shares a tab refreshes only while in front: now, as a click on its
      // tab and the next poll would (Clear Change Marks refreshes the visible windows).
      Settle(Window);
      if (QAction* Refresh = Window->findChild<QAction*>("actionClear_Change_Marks")) Refresh->trigger();
      Host->ZvPrint("[%s]\n", Dock->windowTitle().toStdString().c_str());
      if (auto* Tree = Dock->findChild<QTreeWidget*>()) {
        for (int i = 0; i < Tree->topLevelItemCount(); ++i) PrintTree(Tree->topLevelItem(i), 0);
        continue;
      }
      // The register window paints its lines; each line's text is its accessible name.
      std::string Row;
      int InRow = 0;
      for (QWidget* Line : Dock->findChildren<QFrame*>()) {
        if (Line->accessibleName().isEmpty() || Line->isHidden()) continue;
        Row += "  " + Plain(Line->accessibleName());
        if (++InRow == 4) {
          Host->ZvPrint("%s\n", Row.c_str());
          Row.clear();
          InRow = 0;
        }
      }
      if (!Row.empty()) Host->ZvPrint("%s\n", Row.c_str());
    }
  }

  // The rows a window shows: a text window's lines, a tree's visible rows, a list's lines,
  // a table's rows or a text's lines; empty when it shows nothing.
  std::vector<std::string> RowsOf(QWidget* Window) {
    std::vector<std::string> Rows;
    QWidget* Form = Window->findChild<QWidget*>();
    for (QWidget* W : Window->findChildren<QWidget*>())
      if (W->inherits("ZvViewForm")) Form = W;
    if (Form && Form->inherits("ZvViewForm")) {
      // The line-oriented text windows (chip views, register views) paint their lines.
      for (const ViewLine& Line : static_cast<ZvViewForm*>(Form)->Lines)
        Rows.push_back("  " + PlainLine(Line));
      while (!Rows.empty() && Rows.back().find_first_not_of(' ') == std::string::npos) Rows.pop_back();
    } else if (auto* Tree = Window->findChild<QTreeWidget*>()) {
      std::function<void(QTreeWidgetItem*, int)> Add = [&](QTreeWidgetItem* Item, int Depth) {
        std::string Line(size_t(2 + 2 * Depth), ' ');
        for (int C = 0; C < Item->columnCount(); ++C) {
          const std::string Cell = Plain(Item->text(C));
          if (C && !Cell.empty()) Line += "  ";
          Line += Cell;
        }
        Rows.push_back(Line);
        if (Item->isExpanded())
          for (int i = 0; i < Item->childCount(); ++i) Add(Item->child(i), Depth + 1);
      };
      for (int i = 0; i < Tree->topLevelItemCount(); ++i) Add(Tree->topLevelItem(i), 0);
    } else if (auto* List = Window->findChild<QListWidget*>()) {
      for (int i = 0; i < List->count(); ++i) Rows.push_back("  " + Plain(List->item(i)->text()));
    } else if (auto* Table = Window->findChild<QTableWidget*>()) {
      for (int r = 0; r < Table->rowCount(); ++r) {
        std::string Line = " ";
        for (int c = 0; c < Table->columnCount(); ++c)
          if (QTableWidgetItem* Item = Table->item(r, c)) Line += " " + Plain(Item->text());
        Rows.push_back(Line);
      }
    } else if (auto* Text = Window->findChild<QPlainTextEdit*>()) {
      for (const QString& Line : Text->toPlainText().split('\n')) Rows.push_back("  " + Plain(Line));
    }
    const bool Blank = std::all_of(Rows.begin(), Rows.end(), [](const std::string& R) {
      return R.find_first_not_of(' ') == std::string::npos;
    });
    if (Blank) Rows.clear();
    return Rows;
  }

  // True when the window holds a view that a poll round fills.
  static bool RefreshView(QWidget* Window) {
    for (QWidget* W : Window->findChildren<QWidget*>())
      if (W->inherits("ZvViewForm")) return static_cast<ZvViewForm*>(W)->RefreshMode();
    return false;
  }

  // The window a command opened last: the newest one when a window was created since the
  // last look (its activation arrives later, as an event), else the active one.
  void ShowActive() {
    QMdiSubWindow* Window = Host->MdiArea ? Host->MdiArea->activeSubWindow() : nullptr;
    const QList<QMdiSubWindow*> Created =
        Host->MdiArea ? Host->MdiArea->subWindowList(QMdiArea::CreationOrder) : QList<QMdiSubWindow*>();
    if (!Created.isEmpty() && (!Window || Created.size() > WindowsSeen)) Window = Created.last();
    WindowsSeen = Created.size();
    if (!Window) {
      Host->ZvPrint("No window is open.\n");
      return;
    }
    std::vector<std::string> Rows = RowsOf(Window);
    // A refresh view (a chip's or a module's register view) writes its lines when the poll
    // list next calls it, after the command that opened it: a round that comes when the
    // machine lets it. Here the view is refreshed now, as Clear Change Marks refreshes
    // every window, and what it wrote is what it shows.
    if (Rows.empty() && RefreshView(Window)) {
      if (QMainWindow* Main = MainWindow())
        if (QAction* Refresh = Main->findChild<QAction*>("actionClear_Change_Marks")) Refresh->trigger();
      Rows = RowsOf(Window);
    }
    Host->ZvPrint("[%s]\n", Window->windowTitle().toStdString().c_str());
    if (Rows.empty()) Host->ZvPrint("  (nothing shown)\n");
    for (const std::string& Row : Rows) Host->ZvPrint("%s\n", Row.c_str());
  }

  // Every visible line of each source window whose margin shows a mark (or nothing).
  void ShowMarks() {
    if (!Host->MdiArea) return;
    for (QMdiSubWindow* Sub : Host->MdiArea->subWindowList()) {
      QPlainTextEdit* Edit = SourceText(Sub);
      if (!Edit) continue;
      Host->ZvPrint("[%s]\n", Sub->windowTitle().toStdString().c_str());
      const QImage Image = Edit->grab().toImage();
      const int Left = Edit->contentsRect().left(), Right = Edit->viewport()->geometry().left() - 1;
      for (QTextBlock Block = Edit->document()->firstBlock(); Block.isValid(); Block = Block.next()) {
        QRect Line = Edit->cursorRect(QTextCursor(Block));
        Line.translate(0, Edit->viewport()->geometry().top());
        // Whole lines only: a line cut at the top or bottom edge shows part of its cell.
        if (Line.top() < Edit->viewport()->geometry().top() || Line.bottom() > Edit->viewport()->geometry().bottom())
          continue;
        const std::string Mark = MarginMark(Image, QRect(QPoint(Left, Line.top()), QPoint(Right, Line.bottom())));
        if (Mark != "number") Host->ZvPrint("  line %d: %s\n", Block.blockNumber() + 1, Mark.c_str());
      }
    }
  }

  // The header sections of Tree whose text the visible part of the section cannot hold.
  static std::vector<std::string> CutHeaders(QTreeView* Tree) {
    std::vector<std::string> Cut;
    QHeaderView* Header = Tree->header();
    if (Header->isHidden()) return Cut;
    const int Margin = Header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, Header);
    const int Room = Tree->viewport()->width();
    for (int i = 0; i < Header->count(); ++i) {
      if (Header->isSectionHidden(i)) continue;
      const QString Text = Tree->model()->headerData(i, Qt::Horizontal).toString();
      if (Text.isEmpty()) continue;
      const int Needed = Header->fontMetrics().horizontalAdvance(Text) + 2 * Margin;
      const int At = Header->sectionViewportPosition(i);
      const int Shown = std::min(Header->sectionSize(i), Room - At);
      if (Shown < Needed)
        Cut.push_back(Text.toStdString() + " (" + std::to_string(std::max(Shown, 0)) + " of " +
                      std::to_string(Needed) + " pixels)");
    }
    return Cut;
  }

  void ShowLayout(int Width, int Height) {
    QMainWindow* Window = MainWindow();
    if (!Window || Width <= 0 || Height <= 0) return;
    const QSize Before = Window->size();
    const bool WasMaximized = Window->isMaximized();
    if (WasMaximized) Window->showNormal();
    Window->resize(Width, Height);
    Settle(Window);
    Host->ZvPrint("Main window %dx%d\n", Window->width(), Window->height());
    QDockWidget* Watch = Window->findChild<QDockWidget*>("ZvWatches");
    for (QDockWidget* Dock : Window->findChildren<QDockWidget*>()) {
      if (Dock->isFloating() || Window->dockWidgetArea(Dock) == Qt::NoDockWidgetArea || !Dock->toggleViewAction()->isChecked())
        continue;
      const Qt::DockWidgetArea Area = Window->dockWidgetArea(Dock);
      const char* Where = Area == Qt::LeftDockWidgetArea ? "left" : Area == Qt::RightDockWidgetArea ? "right"
                        : Area == Qt::TopDockWidgetArea ? "top" : "bottom";
      const bool WithWatch = Watch && Dock != Watch && Window->tabifiedDockWidgets(Watch).contains(Dock);
      Dock->raise();
      Settle(Window);
      Host->ZvPrint("[%s] %s%s, %dx%d\n", Dock->windowTitle().toStdString().c_str(), Where,
                    WithWatch ? ", a tab beside Watch" : "", Dock->width(), Dock->height());
      for (QTreeView* Tree : Dock->findChildren<QTreeView*>())
        for (const std::string& C : CutHeaders(Tree)) Host->ZvPrint("  cut header: %s\n", C.c_str());
    }
    if (Watch) Watch->raise();
    Window->resize(Before);
    if (WasMaximized) Window->showMaximized();
    Settle(Window);
  }

  // The text of a source window (its margin and lines), or null.
  static QPlainTextEdit* SourceText(QMdiSubWindow* Sub) {
    if (!Sub || !Sub->widget()) return nullptr;
    auto* Edit = qobject_cast<QPlainTextEdit*>(Sub->widget());
    if (!Edit) Edit = Sub->widget()->findChild<QPlainTextEdit*>();
    return Edit && Edit->inherits("ZvSrcMarkup") ? Edit : nullptr;
  }

  // F8 pressed in a source window, as the user presses it there: the window's own key
  // handling steps over one source line; Zv4 prints and shows where the step ended.
  void StepLine() {
    QPlainTextEdit* Edit = Host->MdiArea ? SourceText(Host->MdiArea->activeSubWindow()) : nullptr;
    if (!Edit && Host->MdiArea) {
      const QList<QMdiSubWindow*> Created = Host->MdiArea->subWindowList(QMdiArea::CreationOrder);
      for (auto It = Created.rbegin(); It != Created.rend() && !Edit; ++It) Edit = SourceText(*It);
    }
    if (!Edit) {
      Host->ZvPrint("Step over line: no source window is open.\n");
      return;
    }
    QKeyEvent Press(QEvent::KeyPress, Qt::Key_F8, Qt::NoModifier);
    QApplication::sendEvent(Edit, &Press);
    QKeyEvent Release(QEvent::KeyRelease, Qt::Key_F8, Qt::NoModifier);
    QApplication::sendEvent(Edit, &Release);
  }

  // One of Zv4's poll rounds, as Clear Change Marks makes one: it looks at the run state
  // (and reports a stop it finds) and refreshes the windows. Then whether Zv4 sees the core
  // stopped: Run to Cursor is enabled only then.
  bool StoppedAsZv4Sees(QWidget* Window) {
    if (QAction* Refresh = Window->findChild<QAction*>("actionClear_Change_Marks")) Refresh->trigger();
    QAction* RunToCursor = Window->findChild<QAction*>("actionRun_to_Cursor");
    return RunToCursor && RunToCursor->isEnabled();
  }
  // The PC as the register window shows it: the line of "PC" (or of "R15", its ARM name).
  bool ShownPc(QWidget* Window, uint32_t* Pc) {
    auto* Dock = Window->findChild<QDockWidget*>("ZvCpu");
    if (!Dock) return false;
    for (QWidget* Line : Dock->findChildren<QFrame*>()) {
      const std::string Text = Line->isHidden() ? std::string() : Plain(Line->accessibleName());
      const size_t Colon = Text.find(':');
      if (Colon == std::string::npos) continue;
      std::string Name = Text.substr(0, Colon);
      while (!Name.empty() && Name.back() == ' ') Name.pop_back();
      if (Name != "PC" && Name != "R15") continue;
      char* End = nullptr;
      const unsigned long Value = std::strtoul(Text.c_str() + Colon + 1, &End, 16);
      if (End == Text.c_str() + Colon + 1) return false;
      *Pc = uint32_t(Value);
      return true;
    }
    return false;
  }

  // A step on a core whose run state only Zv4 knows (EmbeddedICE, EJTAG, XOCD, SDI+): Zv4's
  // poll rounds until it sees the core stopped (a step over a call runs), for a while at most.
  void StepAsZv4Sees(QWidget* Window, const char* What) {
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool Stopped = StoppedAsZv4Sees(Window);
    while (!Stopped && std::chrono::steady_clock::now() < Limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Stopped = StoppedAsZv4Sees(Window);
    }
    uint32_t Pc = 0;
    if (!Stopped)
      Host->ZvPrint("%s: the CPU runs.\n", What);
    else if (!ShownPc(Window, &Pc))
      Host->ZvPrint("%s: the CPU is stopped; the register window shows no PC.\n", What);
    else if (!Answers(Pc))
      // The window keeps what it read last: no claim of a step Zv4 could not make.
      Host->ZvPrint("%s: the target does not answer.\n", What);
    else
      Host->ZvPrint("%s: PC %08X %s\n", What, Pc, Where(Pc).c_str());
  }

  void Step(const char* ActionName, const char* What) {
    QWidget* Window = Host->MdiArea ? Host->MdiArea->window() : nullptr;
    QAction* Action = Window ? Window->findChild<QAction*>(ActionName) : nullptr;
    // A stop that Zv4 found and its poll has not shown yet leaves the button disabled: one
    // poll round shows it, as the next one of the main window would.
    if (Action && !Action->isEnabled()) StoppedAsZv4Sees(Window);
    if (!Action || !Action->isEnabled()) {
      Host->ZvPrint("%s is not possible now.\n", What);
      return;
    }
    Action->trigger();
    if (!Swd()) return StepAsZv4Sees(Window, What);
    // A step over a call runs the core to the return address, where it halts on its own:
    // look at the core until it has halted (QEMU on a loaded machine may take a while), but
    // not for ever, as a step over a call that never returns leaves it running.
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Halted() && Answers(kDhcsr) && std::chrono::steady_clock::now() < Limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The step has ended once Zv4 has seen the stop too: a command right after it (a "g")
    // must not find the run of the step still going in Zv4's eyes, with its breakpoint in.
    if (Halted())
      while (!StoppedAsZv4Sees(Window) && std::chrono::steady_clock::now() < Limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    uint32_t Pc = 0;
    if (!Answers(kDhcsr))
      Host->ZvPrint("%s: the target does not answer.\n", What);  // no claim either way
    else if (Halted() && Register(15, &Pc))
      Host->ZvPrint("%s: PC %08X %s\n", What, Pc, Where(Pc).c_str());
    else
      Host->ZvPrint("%s: the CPU runs.\n", What);
  }
};

#include "ZvSessionPlugin.moc"
