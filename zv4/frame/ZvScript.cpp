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
#include <string_view>
#include <vector>

#include "CpuHooks.h"
#include "DebugTrace.h"
#include "Process.h"
#include "SafeFile.h"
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

// A script as read: its bytes (a byte-order mark that starts the file left out: it marks
// the encoding and is no part of line 1) and where every 64th line starts. A line ends at a
// line feed; a carriage return right after one is skipped; the line after the last line
// feed is a line too. What the script holds costs about its size, whatever the shape of its
// lines (a file of line feeds alone too): a line is prepared when it is played.
class ScriptText {
 public:
  static constexpr uint32_t kMarkEvery = 64;
  ScriptText() = default;
  explicit ScriptText(std::string Read) : Bytes(std::move(Read)) {
    if (Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) Skip = 3;
    for (size_t at = Skip; at != std::string::npos; at = Next(at)) {
      if (Lines % kMarkEvery == 0) Marks.push_back(uint32_t(at));
      ++Lines;
    }
    Marks.shrink_to_fit();
  }
  uint32_t Count() const { return Lines; }
  // Line Index (0 for the first), without its line feed.
  std::string_view Line(uint32_t Index) const {
    size_t at = Marks[Index / kMarkEvery];
    for (uint32_t k = Index % kMarkEvery; k; --k) at = Next(at);
    return View(at);
  }
  // Calls Visit(index, line) for every line in order, until it answers true.
  template <class Fn>
  void ForEach(Fn Visit) const {
    uint32_t index = 0;
    for (size_t at = Lines ? Skip : std::string::npos; at != std::string::npos; at = Next(at))
      if (Visit(index++, View(at))) return;
  }
  // The bytes held (the test of a script's cost reads it).
  size_t Footprint() const { return Bytes.capacity() + Marks.capacity() * sizeof(uint32_t); }

 private:
  // Where the line after the one starting at At starts; npos after the last.
  size_t Next(size_t At) const {
    const size_t lf = Bytes.find('\n', At);
    if (lf == std::string::npos) return lf;
    size_t next = lf + 1;
    if (next < Bytes.size() && Bytes[next] == '\r') ++next;
    return next;
  }
  std::string_view View(size_t At) const {
    const size_t lf = Bytes.find('\n', At);
    return std::string_view(Bytes).substr(At, lf == std::string::npos ? std::string::npos : lf - At);
  }
  std::string Bytes;
  size_t Skip = 0;
  std::vector<uint32_t> Marks;
  uint32_t Lines = 0;
};

// The most lines the viewer holds at once: a window of the script around the line that
// plays (a script's viewer costs no more than the script, however many lines it has).
constexpr uint32_t kViewerRows = 1000;

// A script that runs another with "<" waits for it here: its text, the line after the
// "<", and its own spacing.
struct OuterScript {
  std::string Path;
  ScriptText Text;
  uint32_t Next;
  int32_t Spacing;
};
constexpr size_t kMaxNesting = 16;  // scripts playing at once, the first one included

struct PlayerState {
  std::string Path;
  ScriptText Text;
  uint32_t Current = 0;  // the line that plays next
  bool HaveCurrent = false;
  // Changes whenever the lines that play change (another script, a stop): a step that
  // played a line knows whether the line still belongs to the script that plays.
  uint64_t Generation = 0;
  uint32_t ViewFirst = 0;  // the script's line in the viewer's first row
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

// The text of a line as the viewer shows it: its first 255 bytes, up to a NUL, without a
// carriage return at its end.
std::string ViewerText(std::string_view Line) {
  std::string text(Line.substr(0, std::min(Line.size(), Line.find('\0'))).substr(0, 255));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// Shows the lines of the script that plays now: a window of at most kViewerRows lines from
// Player.ViewFirst.
void FillViewer() {
  ScriptSourceViewer* viewer = SourceViewer();
  ScriptViewerWindow* form = viewer ? nullptr : Player.ViewerForm;
  if (!viewer && !form) return;
  const QString title = QString::fromLocal8Bit(Player.Path.c_str());
  if (viewer) {
    viewer->ViewerWidget()->setWindowTitle(title);
    viewer->Clear();
  } else {
    form->setWindowTitle(title);
    form->List->clear();
  }
  const uint32_t last = std::min<uint64_t>(Player.Text.Count(), uint64_t(Player.ViewFirst) + kViewerRows);
  for (uint32_t i = Player.ViewFirst; i < last; ++i) {
    const std::string text = ViewerText(Player.Text.Line(i));
    if (viewer)
      viewer->AddLine(text.c_str());
    else
      form->List->addItem(QString::fromLocal8Bit(text.c_str()));
  }
}

// Marks line Index in the viewer, the window moved to it first where it lies outside.
void ShowViewerLine(uint32_t Index) {
  if (Index < Player.ViewFirst || Index >= Player.ViewFirst + kViewerRows) {
    Player.ViewFirst = Index > kViewerRows / 4 ? Index - kViewerRows / 4 : 0;
    FillViewer();
  }
  const int row = int(Index - Player.ViewFirst);
  if (ScriptSourceViewer* source = SourceViewer()) source->SetCurrentRow(row);
  if (Player.ViewerForm) Player.ViewerForm->List->setCurrentRow(row);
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

namespace {
// The path of a script as it was found: as named, with ".zs", or the file name (with
// ".zs" where it has no extension) in the program's folder.
std::string FileNameOf(const std::string& Path) {
  size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Reads the script Path through the one reader: a plain file (no link followed, nothing
// else opened), the user's alone as the project file must be (a script plays commands for
// the user), of at most kMaxScriptSize bytes. 0 or the reader's errno value; *Why and *Info
// for a file that is not the user's alone.
int ReadScriptFile(const std::string& Path, std::string* Bytes, std::string* Why, struct stat* Info) {
  safefile::ReadOptions how;
  how.Foreign = Why;
  how.Info = Info;
  return safefile::ReadFile(Path, kMaxScriptSize, Bytes, how);
}

// The one line for a script that is not played (no end of line), or empty where the plain
// "Cannot open file" line says it: a file another user could change, a link, a pipe or a
// device, a file too large.
std::string RefusalLine(const std::string& Path, int Err, const std::string& Why, const struct stat& Info) {
  const std::string head = "Script " + Path + " is not run: ";
  switch (Err) {
    case safefile::kNotOwn: return head + Why + "; remedy: " + safefile::ForeignFileRemedy(Info, Path);
    case safefile::kIsLink: {
      struct stat st {};
      const std::string why = safefile::ForeignFileReason(Path);
      if (lstat(Path.c_str(), &st) != 0 || why.empty()) return head + safefile::ReadErrorText(Err);
      return head + why + "; remedy: " + safefile::ForeignFileRemedy(st, Path);
    }
    case safefile::kNotPlainFile:
    case safefile::kIsFolder: return head + safefile::ReadErrorText(Err) + "; remedy: name a plain file of your own";
    case safefile::kTooLarge:
      return head + "it is larger than " + std::to_string(kMaxScriptSize) + " bytes, the most a script may hold";
    case safefile::kReplaced: return head + safefile::ReadErrorText(Err);
    default: return {};
  }
}

// Reads the script into *Text (tried as named, with ".zs", then in the program's folder);
// a Win32 error (0 success), *Text untouched then, and the line that says why (when it is
// not the plain error's) in *Refusal.
uint32_t LoadLines(const char* Path, ScriptText* Text, std::string* Refusal) {
  Refusal->clear();
  const std::string path = Path ? Path : "";
  std::vector<std::string> tries{path};
  const std::string name = FileNameOf(path);
  if (name.find('.') == std::string::npos) tries.push_back(path + ".zs");
  if (const std::string folder = ExecutableDir(); !folder.empty())
    tries.push_back(folder + "/" + (name.find('.') == std::string::npos ? name + ".zs" : name));
  int err = ENOENT;
  std::string bytes, why, tried;
  struct stat info {};
  for (const std::string& attempt : tries) {
    if (attempt.empty()) continue;
    tried = attempt;
    err = ReadScriptFile(attempt, &bytes, &why, &info);
    if (err != ENOENT) break;
  }
  if (err == ENOENT) return win32::kFileNotFound;
  if (err) {
    *Refusal = RefusalLine(tried, err, why, info);
    return safefile::Win32FromFileError(err);
  }
  *Text = ScriptText(std::move(bytes));
  return 0;
}

// Says why a script is not played: its one line, or the plain error.
void PrintNotPlayed(uint32_t Error, const std::string& Refusal) {
  if (!Refusal.empty())
    ZvPrint("%s\n", Refusal.c_str());
  else
    ZvPrint("Cannot open file: 0x%X=%s\n", Error, SysErrorText(Error));
}

// True while the output window executes a line that the script typed.
bool ScriptLineExecuting() { return Player.Running && OutputWindow && !OutputWindow->KeyboardEntry; }

// Makes Text the script that plays, from its first line.
void StartLines(std::string Path, ScriptText&& Text) {
  Player.Path = std::move(Path);
  Player.Text = std::move(Text);
  Player.Current = 0;
  Player.HaveCurrent = Player.Text.Count() > 0;
  Player.ViewFirst = 0;
  ++Player.Generation;
}

// "<" in a script: the other script plays to its end, then this one goes on with the line
// after the "<". A file that cannot be read is reported and this one goes on at once.
void RunNested(const char* Path) {
  ZvPrint("Running script \"%.400s\"\n", Path);
  if (Player.Outer.size() + 1 >= kMaxNesting) {
    ZvPrint("Script: scripts nested too deep (at most %u)\n", unsigned(kMaxNesting));
    return;
  }
  ScriptText text;
  std::string refusal;
  if (uint32_t error = LoadLines(Path, &text, &refusal)) {
    PrintNotPlayed(error, refusal);
    return;
  }
  // The line was typed at the step before and runs now: the player is past it already.
  const uint32_t next = Player.HaveCurrent ? Player.Current : Player.Text.Count();
  Player.Outer.push_back({std::move(Player.Path), std::move(Player.Text), next, Player.Spacing});
  StartLines(Path, std::move(text));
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
  const uint32_t next = outer.Next;
  Player.Spacing = outer.Spacing;
  StartLines(std::move(outer.Path), std::move(outer.Text));
  Player.Current = std::min(next, Player.Text.Count());
  Player.HaveCurrent = Player.Current < Player.Text.Count();
  Player.Outer.pop_back();
  FillViewer();
  return true;
}
}  // namespace

std::vector<ScriptLine> ScriptLines() {
  std::vector<ScriptLine> lines;
  Player.Text.ForEach([&](uint32_t Index, std::string_view Line) {
    lines.push_back(PrepareScriptLine(Line.data(), Line.size(), Index + 1));
    return false;
  });
  return lines;
}

size_t ScriptFootprint() {
  size_t bytes = Player.Text.Footprint();
  for (const OuterScript& outer : Player.Outer) bytes += outer.Text.Footprint();
  return bytes;
}

uint32_t ScriptLoad(const char* Path, std::string* Refusal) {
  std::string refusal;
  ScriptText text;
  const uint32_t error = LoadLines(Path, &text, &refusal);
  if (Refusal) *Refusal = refusal;
  if (error) return error;
  Player.Text = std::move(text);
  ++Player.Generation;
  return 0;
}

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
  Player.Text = ScriptText();
  Player.Outer.clear();
  Player.Path.clear();
  Player.Running = false;
  ++Player.Generation;
}

void ScriptRun(const char* Path) {
  if (ScriptLineExecuting()) {
    RunNested(Path);
    return;
  }
  ScriptStop();
  ZvPrint("Running script \"%.400s\"\n", Path);
  std::string refusal;
  ScriptText text;
  if (uint32_t error = LoadLines(Path, &text, &refusal)) {
    PrintNotPlayed(error, refusal);
    return;
  }
  Player.Running = true;
  StartLines(Path, std::move(text));
  OpenViewer();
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
  const int row = SourceViewer() ? SourceViewer()->CurrentRow()
                  : Player.ViewerForm ? Player.ViewerForm->List->currentRow()
                                      : -1;
  return row < 0 ? -1 : int(Player.ViewFirst) + row;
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
  // The line is prepared as it plays: what it is kept as costs no more than its text.
  const uint32_t index = Player.Current;
  const uint64_t generation = Player.Generation;
  const std::string_view text = Player.Text.Line(index);
  const ScriptLine line = PrepareScriptLine(text.data(), text.size(), index + 1);
  ShowViewerLine(index);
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
    case kScriptGoto: {
      bool found = false;
      Player.Text.ForEach([&](uint32_t Index, std::string_view Text) {
        // Only a line whose first character past the blanks is ':' can be a label.
        size_t first = 0;
        while (first < Text.size() && static_cast<unsigned char>(Text[first]) <= 32) ++first;
        if (first == Text.size() || Text[first] != ':') return false;
        const ScriptLine label = PrepareScriptLine(Text.data(), Text.size(), Index + 1);
        if (label.Kind != kScriptLabel || std::strcmp(label.Arg, line.Arg) != 0) return false;
        Player.Current = Index;
        ++Player.Generation;
        found = true;
        return true;
      });
      if (found) {
        StartTimer(100);
        return;
      }
      // Nowhere to go: the line says so, and the script goes on with the next line.
      ZvPrint("Script: label \"%s\" not found (line %u)\n", line.Arg, line.LineNumber);
      break;
    }
    case kScriptRefused:
      ZvPrint("Script: line %u not run: %s\n", line.LineNumber, line.Arg);
      delay = 0;
      break;
    default: break;
  }
  // The step may have stopped the script (a command such as "q").
  if (!Player.HaveCurrent || Player.Generation != generation || Player.Current != index) return;
  ++Player.Current;
  Player.HaveCurrent = Player.Current < Player.Text.Count();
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
