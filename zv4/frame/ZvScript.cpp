#include "ZvScript.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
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
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CpuHooks.h"
#include "DebugTrace.h"
#include "OutsideText.h"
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
#include "ZvTrust.h"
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

// The scripts a trusted start-up command plays, as they were read for the user's answer.
struct ApprovedPlay {
  QString Command;
  std::vector<PlayedScript> Scripts;
};
// Set for the line typed for the start-up command (ScriptPlayApproved), until a script that
// line starts takes it.
std::shared_ptr<const ApprovedPlay> PendingApproval;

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
  // While the scripts of a trusted start-up command play (the one it started at nesting
  // level ApprovedLevel, Outer.size() then, and all that one plays), each script plays
  // only as it was read for the answer.
  std::shared_ptr<const ApprovedPlay> Approved;
  size_t ApprovedLevel = 0;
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
  const std::string shown = ZvOneLine(std::string_view(Path), kZvQuestionLineMax).toStdString();
  const std::string head = "Script " + shown + " is not run: ";
  switch (Err) {
    case safefile::kNotOwn: return head + Why + "; remedy: " + safefile::ForeignFileRemedy(Info, Path, shown);
    case safefile::kIsLink: {
      struct stat st {};
      const std::string why = safefile::ForeignFileReason(Path);
      if (lstat(Path.c_str(), &st) != 0 || why.empty()) return head + safefile::ReadErrorText(Err);
      return head + why + "; remedy: " + safefile::ForeignFileRemedy(st, Path, shown);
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
// not the plain error's) in *Refusal. The file read and the SHA-256 of its bytes in *Found
// and *Digest when asked.
uint32_t LoadLines(const char* Path, ScriptText* Text, std::string* Refusal, std::string* Found = nullptr,
                   QByteArray* Digest = nullptr) {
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
  if (Found) *Found = tried;
  if (Digest) *Digest = QCryptographicHash::hash(QByteArray::fromRawData(bytes.data(), int(bytes.size())),
                                                 QCryptographicHash::Sha256);
  *Text = ScriptText(std::move(bytes));
  return 0;
}

// A name as a script's "<" hands it to the player, and a path as the player found it, as
// text (the answer keeps them so).
QString NameText(const std::string& Bytes) { return QFile::decodeName(QByteArray::fromStdString(Bytes)); }
// The file the player found for a name, as the answer keeps it: its whole path.
QString FoundText(const std::string& Found) { return QDir::cleanPath(QDir::current().absoluteFilePath(NameText(Found))); }

// Reads the script Path for the player: under an approval, only the file and the bytes the
// approval covers play; any other is not played, with one line that names it.
uint32_t LoadPlayed(const char* Path, ScriptText* Text, std::string* Refusal, const ApprovedPlay* Approved) {
  if (!Approved) return LoadLines(Path, Text, Refusal);
  std::string found;
  QByteArray digest;
  ScriptText read;
  const uint32_t error = LoadLines(Path, &read, Refusal, &found, &digest);
  if (error) return error;
  const QString name = NameText(Path ? Path : "");
  const std::string head = "Script " + ZvOneLine(NameText(found), kZvQuestionLineMax).toStdString() + " is not run: ";
  for (const PlayedScript& script : Approved->Scripts) {
    if (script.Name != name) continue;
    if (script.Path == FoundText(found) && script.Sha256 == digest) {
      *Text = std::move(read);
      return 0;
    }
    *Refusal = head + "it is not as it was when you trusted the startup command that plays it (it changed since); "
                      "Zv4 asks again at the next start";
    return win32::kAccessDenied;
  }
  *Refusal = head + "the startup command that plays it did not play it when you trusted it; Zv4 asks again at the "
                    "next start";
  return win32::kAccessDenied;
}

// The approval of the line that runs, for a script it starts: taken once, by the first
// script the line typed for the start-up command starts (the line the input line executes
// is that command: typed, not keyed in).
std::shared_ptr<const ApprovedPlay> TakeApproval() {
  if (!PendingApproval || !OutputWindow || OutputWindow->KeyboardEntry) return nullptr;
  QString typed = PendingApproval->Command;
  typed.replace('\t', ' ');  // as the input line takes it
  if (OutputWindow->CommandCombo->lineEdit()->text() != typed) return nullptr;
  return std::exchange(PendingApproval, nullptr);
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
  const std::string shown = ZvOneLine(NameText(Path), 400).toStdString();
  if (Player.Outer.size() + 1 >= kMaxNesting) {
    ZvPrintText("Script " + shown + " is not run: scripts nest at most " + std::to_string(kMaxNesting) + " deep\n");
    return;
  }
  // The start-up command typed while another script plays starts its own approved scripts.
  std::shared_ptr<const ApprovedPlay> approved = TakeApproval();
  if (!approved) approved = Player.Approved;
  ScriptText text;
  std::string refusal;
  const uint32_t error = LoadPlayed(Path, &text, &refusal, approved.get());
  // A refused script is named by its refusal alone: it never ran.
  if (refusal.empty()) ZvPrintText("Running script \"" + shown + "\"\n");
  if (error) {
    PrintNotPlayed(error, refusal);
    return;
  }
  // The line was typed at the step before and runs now: the player is past it already.
  const uint32_t next = Player.HaveCurrent ? Player.Current : Player.Text.Count();
  Player.Outer.push_back({std::move(Player.Path), std::move(Player.Text), next, Player.Spacing});
  if (approved != Player.Approved) {
    Player.Approved = std::move(approved);
    Player.ApprovedLevel = Player.Outer.size();
  }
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
  // The approved scripts have ended with the one that the approval started.
  if (Player.Approved && Player.Outer.size() < Player.ApprovedLevel) Player.Approved.reset();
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
  Player.Approved.reset();
  Player.Running = false;
  ++Player.Generation;
}

void ScriptRun(const char* Path) {
  if (ScriptLineExecuting()) {
    RunNested(Path);
    return;
  }
  ScriptStop();
  std::shared_ptr<const ApprovedPlay> approved = TakeApproval();
  std::string refusal;
  ScriptText text;
  const uint32_t error = LoadPlayed(Path, &text, &refusal, approved.get());
  // A refused script is named by its refusal alone: it never ran.
  if (refusal.empty()) ZvPrintText("Running script \"" + ZvOneLine(NameText(Path), 400).toStdString() + "\"\n");
  if (error) {
    PrintNotPlayed(error, refusal);
    return;
  }
  Player.Running = true;
  Player.Approved = std::move(approved);
  Player.ApprovedLevel = 0;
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
      ZvPrintText("Script: label \"" + ZvOneLine(std::string_view(line.Arg), 255).toStdString() + "\" not found (line " +
                  std::to_string(line.LineNumber) + ")\n");
      break;
    }
    case kScriptRefused:
      ZvPrintText("Script: line " + std::to_string(line.LineNumber) +
                  " not run: " + ZvOneLine(std::string_view(line.Arg), 255).toStdString() + "\n");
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

// ---- the scripts a command plays ----------------------------------------------------------

namespace {
// The most scripts one answer covers: a command that plays more is not run.
constexpr size_t kMostPlayedScripts = 256;

// The name the script player is handed for Line, a command line, as the "<" command hands it
// (its one word, in the program's 8-bit text); empty when the line plays no script.
std::string PlayedName(const QString& Line) {
  if (!CommandLineRefusal(Line).empty()) return {};
  QString typed = Line;
  typed.replace('\t', ' ');
  const QStringList words = SplitCommandWords(typed);
  if (words.size() != 2) return {};
  const auto command = FindCommand(words[0], false);
  if (command == ZvCommands.end() || std::strcmp(command->Command->Name, "<") != 0) return {};
  return words[1].toLocal8Bit().toStdString();
}

// Walks the scripts Line plays at nesting level Level and those they play, as the player
// finds and reads them; each name once (again where it plays less deep than before, so
// that what it plays there counts).
class PlayWalk {
 public:
  PlayedScripts Take() { return std::move(Out); }
  void Line(const QString& Text, size_t Level) {
    if (!Out.Refusal.empty() || Level > kMaxNesting) return;
    const std::string name = PlayedName(Text);
    if (name.empty()) return;
    const auto seen = Levels.find(name);
    if (seen != Levels.end() && seen->second <= Level) return;
    if (seen == Levels.end() && Levels.size() == kMostPlayedScripts) {
      Out.Refusal = "it plays more than " + std::to_string(kMostPlayedScripts) + " scripts, more than one answer covers";
      return;
    }
    const bool first = seen == Levels.end();
    Levels[name] = Level;
    ScriptText text;
    std::string refusal, found;
    QByteArray digest;
    const bool plays = LoadLines(name.c_str(), &text, &refusal, &found, &digest) == 0;
    if (first) Out.Scripts.push_back({NameText(name), plays ? FoundText(found) : QString(), plays ? digest : QByteArray()});
    if (!plays) return;
    text.ForEach([&](uint32_t Index, std::string_view Row) {
      const ScriptLine line = PrepareScriptLine(Row.data(), Row.size(), Index + 1);
      if (line.Kind == kScriptCommand) Line(QString::fromUtf8(line.Arg), Level + 1);
      return !Out.Refusal.empty();
    });
  }

 private:
  PlayedScripts Out;
  std::map<std::string, size_t> Levels;  // the least level each name plays at
};
}  // namespace

void ScriptPlayApproved(const QString& Command, const PlayedScripts& Scripts) {
  PendingApproval = std::make_shared<const ApprovedPlay>(ApprovedPlay{Command, Scripts.Scripts});
}

// ---- start-up -----------------------------------------------------------------------------

// The scripts a start-up command plays, for its user's answer (ZvTrust.h): as this player
// finds and reads them.
ZV_COMPONENT(StartupCommandScripts, kLayerFrame) {
  ScriptsPlayedBy.Set([](const QString& Command) {
    PlayWalk walk;
    walk.Line(Command, 1);
    return walk.Take();
  });
}

// The script named with "-zvs=" plays once the main window's start-up has connected and
// read the load sets.
ZV_COMPONENT(StartupScript, kLayerFrame) {
  AddStartupStep(kStartupPostInit, 130, [] {
    const char* path = StartupArgs().StartScriptPath;
    if (path[0]) ScriptRun(path);
  });
}
