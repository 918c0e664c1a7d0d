#include "ZvScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "CpuHooks.h"
#include "DebugTrace.h"
#include "Process.h"
#include "Win32Error.h"
#include "ZvAddressExpr.h"
#include "ZvCommandLine.h"
#include "ZvCommandTable.h"
#include "ZvHelpers.h"
#include "ZvLongWork.h"
#include "ZvMain.h"
#include "ZvMainWindow.h"
#include "ZvOutputWindow.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvUtility.h"

namespace {

// ---- the viewer -----------------------------------------------------------------------

// Shows the script's lines with the current one selected; Escape stops the script.
class ScriptViewerWindow : public QWidget {
 public:
  ScriptViewerWindow() {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    List = new QListWidget(this);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(List);
    resize(480, 300);
  }
  QListWidget* List;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
};

// A script that runs another with "<" waits for it here: its lines, the line after the
// "<", and its own spacing.
struct OuterScript {
  std::string Path;
  std::list<ScriptLine> Lines;
  size_t Next;
  int32_t Spacing;
};
constexpr size_t kMaxNesting = 16;  // scripts playing at once, the first one included

struct PlayerState {
  std::string Path;
  std::list<ScriptLine> Lines;
  std::list<ScriptLine>::iterator Current;
  bool HaveCurrent = false;
  int32_t Spacing = 100;
  int32_t State = 0;
  bool Running = false;
  bool Held = false;  // the next line waits for the command that runs (ZvWhenIdle)
  // "wait stop": until when it waits for the CPU to stop (set when the line is reached).
  std::chrono::steady_clock::time_point StopDeadline;
  bool WaitingForStop = false;
  // "wait loaddone": until when it waits for a load that goes on.
  std::chrono::steady_clock::time_point LoadDeadline;
  bool WaitingForLoad = false;
  // A load ended after the last line that may start one (a command or keys), while the
  // next line waited for it or was not due yet: a "wait loaddone" that follows has nothing
  // left to wait for. Cleared by the next line that may start another load.
  bool LoadEnded = false;
  QTimer* Timer = nullptr;
  QWidget* Viewer = nullptr;  // the viewer or its MDI sub-window
  ScriptViewerWindow* ViewerForm = nullptr;
  ScriptSourceViewer* Source = nullptr;  // a component's viewer, while SourceWidget lives
  QPointer<QWidget> SourceWidget;
  std::vector<OuterScript> Outer;  // innermost last
};
PlayerState Player;
constexpr int kWaitStopSeconds = 120;  // "wait stop" gives up after this
constexpr int kWaitLoadSeconds = 400;  // "wait loaddone" gives up after this
constexpr int kWaitPollMs = 50;

void ViewerClosed(QObject* Closed) {
  if (Player.Viewer == Closed) {
    Player.Viewer = nullptr;
    Player.ViewerForm = nullptr;
  }
}

void ScriptViewerWindow::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    // The viewer goes with the script.
    ScriptStop();
    return;
  }
  QWidget::keyPressEvent(Event);
}

// A component's viewer, while it exists.
ScriptSourceViewer* SourceViewer() { return Player.SourceWidget ? Player.Source : nullptr; }

// Keys of a component's viewer: 27 stops the script (the viewer is going).
void ScriptViewerKey(ScriptSourceViewer* Viewer, int Key) {
  if (Viewer != SourceViewer() || Key != 27) return;
  Player.Source = nullptr;
  Player.SourceWidget = nullptr;
  ScriptStop();
}

// Shows the lines of the script that plays now.
void FillViewer() {
  if (ScriptSourceViewer* viewer = SourceViewer()) {
    viewer->ViewerWidget()->setWindowTitle(QString::fromLocal8Bit(Player.Path.c_str()));
    viewer->Clear();
    for (const ScriptLine& line : Player.Lines) {
      std::string text = line.Text;
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
      viewer->AddLine(text.c_str());
    }
    return;
  }
  ScriptViewerWindow* form = Player.ViewerForm;
  if (!form) return;
  form->setWindowTitle(QString::fromLocal8Bit(Player.Path.c_str()));
  form->List->clear();
  for (const ScriptLine& line : Player.Lines) {
    std::string text = line.Text;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    form->List->addItem(QString::fromLocal8Bit(text.c_str()));
  }
}

void OpenViewer() {
  QWidget* focus = QApplication::focusWidget();
  QPointer<QWindow> focusWindow = QGuiApplication::focusWindow();
  if (ScriptSourceViewer* viewer = MakeScriptSourceViewer(&ScriptViewerKey)) {
    Player.Source = viewer;
    Player.SourceWidget = viewer->ViewerWidget();
    FillViewer();
    if (focusWindow) focusWindow->requestActivate();
    if (focus) focus->setFocus(Qt::OtherFocusReason);
    return;
  }
  auto* form = new ScriptViewerWindow;
  QWidget* outer = form;
  if (MainWindow && MainWindow->MdiArea) {
    QMdiSubWindow* sub = MainWindow->MdiArea->addSubWindow(form);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    outer = sub;
  }
  QObject::connect(outer, &QObject::destroyed, [](QObject* O) { ViewerClosed(O); });
  Player.Viewer = outer;
  Player.ViewerForm = form;
  FillViewer();
  outer->show();
  // Keys of the script go where the focus was, not to the viewer.
  if (focusWindow && focusWindow != outer->windowHandle()) focusWindow->requestActivate();
  if (focus) focus->setFocus(Qt::OtherFocusReason);
}

void CloseViewer() {
  if (ScriptSourceViewer* source = SourceViewer()) {
    Player.Source = nullptr;
    Player.SourceWidget = nullptr;
    source->Close();
  }
  QWidget* viewer = Player.Viewer;
  Player.Viewer = nullptr;
  Player.ViewerForm = nullptr;
  if (viewer) viewer->close();
}

// ---- the timer ------------------------------------------------------------------------

void StartTimer(int Ms) {
  if (!Player.Timer) {
    Player.Timer = new QTimer;
    Player.Timer->setSingleShot(true);
    // "space" and "wait" are at least what they say: a coarse timer may fire up to 5 %
    // early.
    Player.Timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(Player.Timer, &QTimer::timeout, [] { ScriptStep(); });
  }
  Player.Timer->start(Ms);
}

void KillTimer() {
  if (Player.Timer) Player.Timer->stop();
}

// ---- keys ---------------------------------------------------------------------------------

int QtKeyOf(int VirtualKey) {
  switch (VirtualKey) {
    case 0x1B: return Qt::Key_Escape;
    case 0x0D: return Qt::Key_Return;
    case 0x09: return Qt::Key_Tab;
    case 0x08: return Qt::Key_Backspace;
    case 0x20: return Qt::Key_Space;
    default: break;
  }
  if (VirtualKey >= 'a' && VirtualKey <= 'z') VirtualKey -= 'a' - 'A';
  return VirtualKey;  // printable characters: the toolkit's code is the (upper-case) character
}

QWindow* KeyWindow() {
  if (QWindow* w = QGuiApplication::focusWindow()) return w;
  if (QWidget* active = QApplication::activeWindow())
    if (QWindow* w = active->windowHandle()) return w;
  return MainWindow ? MainWindow->windowHandle() : nullptr;
}

QString KeyText(int VirtualKey, bool Ctrl, bool Alt) {
  if (VirtualKey == 0x1B) return QString(QChar(0x1B));
  if (VirtualKey < 0x20 || VirtualKey > 0x7E) return QString();
  char c = char(VirtualKey);
  if (Ctrl && std::isalpha(static_cast<unsigned char>(c))) return QString(QChar(std::toupper(c) & 0x1F));
  if (Alt || !Ctrl) return QString(QChar(std::tolower(static_cast<unsigned char>(c))));
  return QString(QChar(c));
}

// Keys go out one at a time, a few milliseconds apart, as typed keys do: what one key
// starts (a menu that opens) is in place before the next arrives.
struct PendingKey {
  QEvent::Type Type;
  int Key;
  Qt::KeyboardModifiers Mods;
  QString Text;
};
std::deque<PendingKey> PendingKeys;
QTimer* KeyTimer = nullptr;
constexpr int kKeyIntervalMs = 10;

void SendNextKey() {
  if (PendingKeys.empty()) {
    KeyTimer->stop();
    return;
  }
  PendingKey k = PendingKeys.front();
  PendingKeys.pop_front();
  if (QWindow* window = KeyWindow())
    QWindowSystemInterface::handleKeyEvent(window, k.Type, k.Key, k.Mods, k.Text);
  else
    ZvPrint("Script: no window has the keyboard focus\n");
  if (PendingKeys.empty()) KeyTimer->stop();
}

void QueueKey(QEvent::Type Type, int Key, Qt::KeyboardModifiers Mods, const QString& Text) {
  PendingKeys.push_back({Type, Key, Mods, Text});
  if (!KeyTimer) {
    KeyTimer = new QTimer;
    QObject::connect(KeyTimer, &QTimer::timeout, [] { SendNextKey(); });
  }
  if (!KeyTimer->isActive()) KeyTimer->start(kKeyIntervalMs);
}

// A key that presses a button (its mnemonic with Alt) clicks it a moment later, the
// button held down meanwhile: until then what the click starts (a load from the load
// window) has not begun. A button that opens a menu stays down while its menu is open,
// and a tool button opens one when held: neither counts.
bool ButtonClickOnItsWay() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (const QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
      if (!button->isDown() || qobject_cast<const QToolButton*>(button)) continue;
      const auto* push = qobject_cast<const QPushButton*>(button);
      if (!push || !push->menu()) return true;
    }
  }
  return false;
}

void PlayKeys(const char* Keys, bool Ctrl, bool Alt) {
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  if (Ctrl) {
    mods |= Qt::ControlModifier;
    QueueKey(QEvent::KeyPress, Qt::Key_Control, mods, QString());
  }
  if (Alt) {
    mods |= Qt::AltModifier;
    QueueKey(QEvent::KeyPress, Qt::Key_Alt, mods, QString());
  }
  for (const char* k = Keys; *k; ++k) {
    int vk = static_cast<unsigned char>(*k);
    QString text = KeyText(vk, Ctrl, Alt);
    QueueKey(QEvent::KeyPress, QtKeyOf(vk), mods, text);
    QueueKey(QEvent::KeyRelease, QtKeyOf(vk), mods, text);
    if (Ctrl) break;  // Ctrl takes the first character only
  }
  if (Alt) {
    mods &= ~Qt::AltModifier;
    QueueKey(QEvent::KeyRelease, Qt::Key_Alt, mods, QString());
  }
  if (Ctrl) QueueKey(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, QString());
}

// ---- preparing lines ----------------------------------------------------------------------

struct Keyword {
  const char* Text;
  int32_t Kind;
  int32_t Value;
  enum { None, Number, Upper, Lower } Rest;
};
constexpr Keyword kKeywords[] = {
    {";", kScriptNothing, 0, Keyword::None},
    {"space ", kScriptSpacing, 0, Keyword::Number},
    {"esc", kScriptEscape, 0x1B, Keyword::None},
    {"ctrl+", kScriptCtrl, 0, Keyword::Upper},
    {"alt+", kScriptAlt, 0, Keyword::Upper},
    {"wait loaddone", kScriptWaitLoad, 0, Keyword::None},
    {"wait stop", kScriptWaitStop, 0, Keyword::None},
    {"wait ", kScriptWait, 0, Keyword::Number},
    {":", kScriptLabel, 0, Keyword::Lower},
    {"goto ", kScriptGoto, 0, Keyword::Lower},
};

void Trim(std::string& S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= 32) --e;
  S = S.substr(b, e - b);
}

void CopyArg(char* Arg, const std::string& Text) { std::snprintf(Arg, 256, "%s", Text.c_str()); }

// The part of a line that plays: up to its first ';' outside double quotes.
std::string PlayedPart(const std::string& Line) {
  bool quoted = false;
  for (size_t i = 0; i < Line.size(); ++i) {
    if (Line[i] == '"') quoted = !quoted;
    if (Line[i] == ';' && !quoted) return Line.substr(0, i);
  }
  return Line;
}

std::string Lower(std::string S) {
  for (char& c : S) c = char(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

// Why the keys of a "ctrl+" or "alt+" line cannot be played (each a character with a key
// code: printable ASCII); empty when they can.
std::string KeysRefusal(const Keyword& K, const std::string& Keys) {
  if (Keys.empty()) return std::string("names no key after \"") + K.Text + "\"";
  if (K.Kind == kScriptCtrl && Keys.size() > 1) return "has more than one key after \"ctrl+\": \"" + Keys + "\"";
  for (const char c : Keys)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
      return "has a key without a key code: \"" + Keys + "\"";
  return {};
}

ScriptLine Refused(ScriptLine Line, const std::string& Why) {
  Line.Kind = kScriptRefused;
  Line.Value = 0;
  CopyArg(Line.Arg, Why);
  return Line;
}

}  // namespace

ScriptLine PrepareScriptLine(const char* Text, size_t Length, uint32_t LineNumber) {
  ScriptLine line{};
  line.LineNumber = LineNumber;
  if (Length && Text[Length - 1] == '\r') --Length;
  std::memcpy(line.Text, Text, std::min<size_t>(Length, 255));
  line.Text[std::min<size_t>(Length, 255)] = 0;
  // A line is run as it was written or not at all: cut, or cut at a NUL, it would be
  // another command.
  if (std::memchr(Text, 0, Length)) return Refused(line, "holds a NUL byte");
  if (Length > 255) return Refused(line, "longer than 255 characters");
  // What plays passes the one check of a command line: a character the input line would
  // drop or hide glues or changes the words around it. A tab separates words.
  std::string played = PlayedPart(line.Text);
  if (std::string why = CommandTextRefusal(played); !why.empty()) return Refused(line, why);
  Trim(played);
  for (char& c : played)
    if (c == '\t') c = ' ';
  // Keywords match without case; what follows them is read whole.
  const std::string lower = Lower(played);
  for (const Keyword& k : kKeywords) {
    const size_t n = std::strlen(k.Text);
    if (lower.compare(0, n, k.Text) != 0) continue;
    line.Kind = k.Kind;
    line.Value = k.Value;
    std::string rest = played.substr(n);
    Trim(rest);
    switch (k.Rest) {
      case Keyword::Number: {
        uint64_t value = 0;
        if (!ReadNumberWord(rest, 10, 0x7FFFFFFF, &value))
          return Refused(line, "\"" + std::string(k.Text, n - 1) +
                                   "\" takes a number of milliseconds from 0 to 2147483647, not \"" + rest + "\"");
        line.Value = int32_t(value);
        break;
      }
      case Keyword::Upper:
        for (char& c : rest) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (std::string why = KeysRefusal(k, rest); !why.empty()) return Refused(line, why);
        CopyArg(line.Arg, rest);
        break;
      case Keyword::Lower: CopyArg(line.Arg, Lower(rest)); break;  // labels match without case
      case Keyword::None:
        if (k.Kind != kScriptNothing && !rest.empty())
          return Refused(line, "has text after \"" + std::string(k.Text) + "\": \"" + rest + "\"");
        break;
    }
    return line;
  }
  if (played.empty()) {
    line.Kind = kScriptNothing;
    return line;
  }
  // A command keeps its words as written: its name matches without case, its file names
  // and other text keep theirs.
  if (std::string why = CommandLineRefusal(QString::fromUtf8(played.c_str())); !why.empty()) return Refused(line, why);
  line.Kind = kScriptCommand;
  CopyArg(line.Arg, played);
  return line;
}

const std::list<ScriptLine>& ScriptLines() { return Player.Lines; }

namespace {
// A Win32 error (0 success): a file written anew while it was read is not the script.
uint32_t ReadScript(const MappedFile& File, std::list<ScriptLine>* Lines) {
  Lines->clear();
  const char* p = reinterpret_cast<const char*>(File.View);
  const char* end = p + File.Size;
  // A byte-order mark that starts the file marks its encoding; it is no part of line 1.
  if (File.Size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  uint32_t number = 0;
  while (p <= end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* stop = lf ? lf : end;
    Lines->push_back(PrepareScriptLine(p, size_t(stop - p), ++number));
    if (!lf) break;
    p = lf + 1;
    if (p < end && *p == '\r') ++p;
  }
  if (MapFileChanged(File)) {
    Lines->clear();
    return win32::kFileInvalid;
  }
  return 0;
}

uint32_t TryOpen(const std::string& Path, MappedFile* File) { return MapFileOpen(Path.c_str(), File); }

std::string FileNameOf(const std::string& Path) {
  size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Reads the script into Lines; a Win32 error (0 success), Lines untouched then.
uint32_t LoadLines(const char* Path, std::list<ScriptLine>* Lines) {
  MappedFile file;
  std::string path = Path ? Path : "";
  uint32_t error = TryOpen(path, &file);
  if (error == win32::kFileNotFound) {
    std::string next;
    std::string name = FileNameOf(path);
    if (name.find('.') != std::string::npos) {
      next = name;
    } else {
      std::string withExtension = path + ".zs";
      error = TryOpen(withExtension, &file);
      if (error != win32::kFileNotFound) {
        if (error) return error;
        error = ReadScript(file, Lines);
        MapFileClose(&file);
        return error;
      }
      next = FileNameOf(withExtension);
    }
    std::string folder = ExecutableDir();
    if (folder.empty()) return win32::kFileNotFound;
    error = TryOpen(folder + "/" + next, &file);
  }
  if (error) return error;
  error = ReadScript(file, Lines);
  MapFileClose(&file);
  return error;
}

// True while the output window executes a line that the script typed.
bool ScriptLineExecuting() { return Player.Running && OutputWindow && !OutputWindow->KeyboardEntry; }

// "<" in a script: the other script plays to its end, then this one goes on with the line
// after the "<". A file that cannot be read is reported and this one goes on at once.
void RunNested(const char* Path) {
  ZvPrint("Running script \"%.400s\"\n", Path);
  if (Player.Outer.size() + 1 >= kMaxNesting) {
    ZvPrint("Script: scripts nested too deep (at most %u)\n", unsigned(kMaxNesting));
    return;
  }
  std::list<ScriptLine> lines;
  if (uint32_t error = LoadLines(Path, &lines)) {
    ZvPrint("Cannot open file: 0x%X=%s\n", error, SysErrorText(error));
    return;
  }
  // The line was typed at the step before and runs now: the player is past it already.
  size_t next = Player.HaveCurrent ? size_t(std::distance(Player.Lines.begin(), Player.Current)) : Player.Lines.size();
  Player.Outer.push_back({std::move(Player.Path), std::move(Player.Lines), next, Player.Spacing});
  Player.Path = Path;
  Player.Lines = std::move(lines);
  Player.Current = Player.Lines.begin();
  Player.HaveCurrent = Player.Current != Player.Lines.end();
  Player.Spacing = 100;
  Player.State = 0;
  FillViewer();
  KillTimer();
  StartTimer(100);
}

// The script that ran the one that ended goes on; false when none did.
bool ReturnToOuter() {
  if (Player.Outer.empty()) return false;
  OuterScript& outer = Player.Outer.back();
  Player.Path = std::move(outer.Path);
  Player.Lines = std::move(outer.Lines);
  Player.Spacing = outer.Spacing;
  Player.Current = Player.Lines.begin();
  std::advance(Player.Current, std::min(outer.Next, Player.Lines.size()));
  Player.HaveCurrent = Player.Current != Player.Lines.end();
  Player.Outer.pop_back();
  FillViewer();
  return true;
}
}  // namespace

uint32_t ScriptLoad(const char* Path) { return LoadLines(Path, &Player.Lines); }

void ScriptStop() {
  Player.Held = false;
  Player.WaitingForStop = false;
  Player.WaitingForLoad = false;
  Player.LoadEnded = false;
  PendingKeys.clear();
  Player.State = 0;
  Player.HaveCurrent = false;
  KillTimer();
  CloseViewer();
  Player.Lines.clear();
  Player.Outer.clear();
  Player.Path.clear();
  Player.Running = false;
}

void ScriptRun(const char* Path) {
  if (ScriptLineExecuting()) {
    RunNested(Path);
    return;
  }
  ScriptStop();
  ZvPrint("Running script \"%.400s\"\n", Path);
  uint32_t error = ScriptLoad(Path);
  if (error) {
    ZvPrint("Cannot open file: 0x%X=%s\n", error, SysErrorText(error));
    Player.Lines.clear();
    return;
  }
  Player.Running = true;
  Player.Path = Path;
  OpenViewer();
  Player.Current = Player.Lines.begin();
  Player.HaveCurrent = Player.Current != Player.Lines.end();
  Player.Spacing = 100;
  StartTimer(100);
}

void ScriptInit() {
  ScriptStop();
}

bool ScriptRunning() { return Player.Running; }

int InterpreterResolveMode(int Mode) {
  switch (Mode) {
    case kResolveAsk: return Player.Running ? kResolveList : kResolveAsk;
    case kResolveSilent:
    case kResolveCurrentImg: return Mode;
    default: return kResolveSilent;
  }
}

ZvProvider<bool> LoadGoingOn{[] { return ZvBusy() || QApplication::activeModalWidget() != nullptr; }};

ZvProvider<ScriptSourceViewer*, ScriptViewerKeyFn> MakeScriptSourceViewer{[](ScriptViewerKeyFn) {
  return static_cast<ScriptSourceViewer*>(nullptr);
}};

QWidget* ScriptViewer() {
  if (ScriptSourceViewer* source = SourceViewer()) return source->ViewerWidget();
  return Player.ViewerForm;
}

int ScriptViewerRow() {
  if (ScriptSourceViewer* source = SourceViewer()) return source->CurrentRow();
  return Player.ViewerForm ? Player.ViewerForm->List->currentRow() : -1;
}

void SendScriptKey(int VirtualKey, bool Ctrl, bool Alt) {
  char keys[2] = {char(VirtualKey), 0};
  PlayKeys(keys, Ctrl, Alt);
}

void ScriptResumeLoadDone() {
  if (Player.State != kScriptWaitLoad) {
    if (Player.Running) Player.LoadEnded = true;  // for a "wait loaddone" still to come
    return;
  }
  Player.LoadEnded = true;
  KillTimer();
  StartTimer(100);
}

void ScriptStep() {
  KillTimer();
  // A command still works and lets events run meanwhile: the next line waits for its end,
  // so that it neither runs in its middle nor is typed into its line.
  if (ZvBusy()) {
    if (!Player.Held) {
      Player.Held = true;
      ZvWhenIdle([] {
        if (!Player.Held) return;  // stopped meanwhile
        Player.Held = false;
        ScriptStep();
      });
    }
    return;
  }
  // The line typed before has not been entered yet (its Return is still on its way): the
  // next one is not typed onto it.
  if (OutputWindow && OutputWindow->ReturnPending) {
    StartTimer(0);
    return;
  }
  if (!PendingKeys.empty() || ButtonClickOnItsWay()) {
    StartTimer(kKeyIntervalMs);  // the keys of the line before, and their click, go out first
    return;
  }
  while (!Player.HaveCurrent)
    if (!ReturnToOuter()) {
      ScriptStop();
      return;
    }
  ScriptLine& line = *Player.Current;
  if (ScriptSourceViewer* source = SourceViewer()) source->SetCurrentRow(int(line.LineNumber) - 1);
  if (Player.ViewerForm) Player.ViewerForm->List->setCurrentRow(int(line.LineNumber) - 1);
  Player.State = line.Kind;
  DebugPrint("Keyplay[%u]: a=%X v=%X c=\"%s\"\n", line.LineNumber, unsigned(line.Kind), unsigned(line.Value), line.Arg);
  int delay = 100;
  const bool loadEnded = Player.LoadEnded;
  if (line.Kind == kScriptCommand || line.Kind == kScriptEscape || line.Kind == kScriptCtrl || line.Kind == kScriptAlt)
    Player.LoadEnded = false;
  switch (line.Kind) {
    case kScriptSpacing:
      Player.Spacing = line.Value;
      break;
    case kScriptCommand:
      if (OutputWindow) OutputWindow->TypeCommand(line.Arg);
      delay = Player.Spacing;
      break;
    case kScriptEscape:
      SendScriptKey(line.Value, false, false);
      delay = Player.Spacing;
      break;
    case kScriptCtrl:
      PlayKeys(line.Arg, true, false);
      delay = Player.Spacing;
      break;
    case kScriptAlt:
      PlayKeys(line.Arg, false, true);
      delay = Player.Spacing;
      break;
    case kScriptWait: delay = line.Value; break;
    case kScriptWaitLoad: {
      // Until the load ends; with no load going on there is nothing to wait for.
      const auto now = std::chrono::steady_clock::now();
      if (!Player.WaitingForLoad) {
        Player.WaitingForLoad = true;
        Player.LoadDeadline = now + std::chrono::seconds(kWaitLoadSeconds);
      }
      if (!loadEnded && LoadGoingOn() && now < Player.LoadDeadline) {
        StartTimer(kWaitPollMs);
        return;
      }
      Player.WaitingForLoad = false;
      Player.LoadEnded = false;
      Player.State = 0;
      delay = 0;
      break;
    }
    case kScriptWaitStop: {
      // The run-state poll clears CpuRunning when the CPU stops (a breakpoint, a halt).
      const auto now = std::chrono::steady_clock::now();
      if (!Player.WaitingForStop) {
        Player.WaitingForStop = true;
        Player.StopDeadline = now + std::chrono::seconds(kWaitStopSeconds);
      }
      if (CpuHooks.CpuRunning && now < Player.StopDeadline) {
        StartTimer(kWaitPollMs);
        return;
      }
      if (CpuHooks.CpuRunning)
        ZvPrint("Script: the CPU did not stop within %d s (line %u)\n", kWaitStopSeconds, line.LineNumber);
      Player.WaitingForStop = false;
      delay = 0;
      break;
    }
    case kScriptGoto:
      for (auto it = Player.Lines.begin(); it != Player.Lines.end(); ++it)
        if (it->Kind == kScriptLabel && std::strcmp(it->Arg, line.Arg) == 0) {
          Player.Current = it;
          StartTimer(100);
          return;
        }
      // Nowhere to go: the line says so, and the script goes on with the next line.
      ZvPrint("Script: label \"%s\" not found (line %u)\n", line.Arg, line.LineNumber);
      break;
    case kScriptRefused:
      ZvPrint("Script: line %u not run: %s\n", line.LineNumber, line.Arg);
      delay = 0;
      break;
    default: break;
  }
  // The step may have stopped the script (a command such as "q").
  if (!Player.HaveCurrent || &*Player.Current != &line) return;
  ++Player.Current;
  Player.HaveCurrent = Player.Current != Player.Lines.end();
  StartTimer(delay < 0 ? 0 : delay);
}

// ---- start-up -----------------------------------------------------------------------------

// The script named with "-zvs=" plays once the main window's start-up has connected and
// read the load sets.
ZV_COMPONENT(StartupScript, kLayerFrame) {
  AddStartupStep(kStartupPostInit, 130, [] {
    const char* path = StartupArgs().StartScriptPath;
    if (path[0]) ScriptRun(path);
  });
}
