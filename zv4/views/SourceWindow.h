#pragma once
// The source window: one source file of the loaded program in a plain text view inside the
// main window's multiple-document area, with a margin of line numbers and marks for the
// program counter, breakpoints and profiling points. Source windows open and follow on
// focus broadcasts (a stop, a double click in another window); a cursor move in one
// broadcasts the code range of its line in turn. Each file (by its recorded path) is shown
// at most once. GUI thread only.
#include <QDateTime>
#include <QPlainTextEdit>
#include <QTextBlockUserData>
#include <cstdint>
#include <list>

#include "Sdb.h"

class QFileSystemWatcher;
class QMenu;
class QSyntaxHighlighter;
class QTimer;
struct ZvFocus;

// Marks of a line.
enum SrcMarkBit : uint32_t {
  kSrcMarkPc = 0x100,
  kSrcMarkBptEnabled = 0x200,
  kSrcMarkBptDisabled = 0x400,
  kSrcMarkProfStart = 0x800,
  kSrcMarkProfEnd = 0x1000,
  kSrcMarkBreakpoints = 0x1E00,
};

// Window events handed to customEvent.
enum SrcEventCode : uint16_t {
  kSrcClearSelection = 1201,
  kSrcGoto = 1203,
  kSrcSetMark = 1204,
  kSrcClearMarks = 1205,
  kSrcRepaintMargin = 1206,
  kSrcActivate = 1207,
  kSrcFontChanged = 1208,
  kSrcLocationsChanged = 1209,
};

// ZvPreferences Flags bits of the source windows.
constexpr uint32_t kPrefSrcFollowFocus = 0x20;
constexpr uint32_t kPrefSrcMaximized = 0x40;
constexpr uint32_t kPrefSingleSource = 0x100;
constexpr uint32_t kPrefFollowPc = 0x10000;
constexpr uint32_t kPrefChromaCoding = 0x80000;

// A line and column (1-based); Line 0xFFFF: none.
struct SrcPos {
  uint16_t Line = 0xFFFF;
  uint16_t Column = 0xFFFF;
};
inline uint32_t PackSrcPos(SrcPos P) { return uint32_t(P.Line) | (uint32_t(P.Column) << 16); }
inline SrcPos UnpackSrcPos(uint32_t V) { return {uint16_t(V & 0xFFFF), uint16_t(V >> 16)}; }

struct SrcMark {
  uint32_t Mask;
  int32_t Source;
  SrcPos From, To;
};

// The range of lines that the rows of a line cross-reference give for its address.
struct SrcRange {
  int32_t Source = -1;
  SrcPos From, To;
};
SrcRange SrcLineRange(SdbIter Iter);

// ---- plain functions of what the window shows

// The margin's icon for the marks of a line (bits 8..15); null: the line number is shown.
const char* SrcMarginIcon(uint32_t Marks);
// Decimal digits of the margin for a document of BlockCount blocks (at least 1).
int SrcMarginDigits(int BlockCount);
// The text context menu's Add Watch entry for a selection: its text and whether it is
// enabled (5 to 39 characters).
QString SrcAddWatchText(const QString& Selection, bool* Enabled);
// The text shown for a file that cannot be read.
QString SrcCannotOpenText(const QString& Root, const QString& Referenced, const QString& Calculated,
                          const QString& Error);
// A file's text as the view shows it: line ends of CR LF and lone CR become one line break.
QString SrcDecodeText(const QByteArray& Bytes);

class ZvSrcMarkup;

class ZvInfoArea : public QWidget {
 public:
  explicit ZvInfoArea(ZvSrcMarkup* Window);
  ~ZvInfoArea() override;
  QSize sizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;

 private:
  ZvSrcMarkup* Window;
};

class ZvBlockMarks : public QTextBlockUserData {
 public:
  ~ZvBlockMarks() override;
  uint32_t Marks = 0;
};

class ZvSrcMarkup : public QPlainTextEdit {
  Q_OBJECT
 public:
  ZvSrcMarkup(const QString& Path, int32_t Language);
  ~ZvSrcMarkup() override;

  void LoadSource(bool Force);
  void GotoRange(SrcPos From, SrcPos To);
  void ClearMarks(uint32_t Mask);
  void MarkPcLine();
  void SetHighlighter(int32_t Length);
  int InfoAreaWidth() const;
  // The marks of line Line (1-based); 0 without any.
  uint32_t LineMarks(int Line) const;
  // The margin's press at a line (1-based) with a button: the cursor goes to the start of
  // the line; the right button opens the margin's menu (not when Popup is false).
  void MarginPress(int Line, Qt::MouseButton Button, bool Popup = true);
  // The code location of a line (1-based) of this window's module; kind 0 when none.
  SdbLocation LineLocation(int Line) const;

  SdbModule* Module = nullptr;
  QString Referenced;
  QString Calculated;
  QDateTime LastModified;
  SrcPos ShownFrom, ShownTo;
  std::list<SrcMark> Marks;
  ZvInfoArea* InfoArea = nullptr;
  QMenu* InfoAreaMenu = nullptr;
  QAction* ToggleBreakpointAction = nullptr;
  QAction* ToggleProfileStartAction = nullptr;
  QAction* ToggleProfileEndAction = nullptr;
  QAction* AddWatchAction = nullptr;
  QAction* DeleteAllAction = nullptr;
  QAction* CloseAction = nullptr;
  QAction* CloseOthersAction = nullptr;
  QAction* FollowPcAction = nullptr;
  QAction* FollowFocusAction = nullptr;
  QAction* SingleSourceAction = nullptr;
  QAction* ChromaCodingAction = nullptr;
  QFileSystemWatcher* Watcher = nullptr;
  QSyntaxHighlighter* Highlighter = nullptr;
  QTimer* RefreshTimer = nullptr;
  bool Opened = false;
  bool Mapped = false;
  int MarginLine = 0;  // the line of the margin's last press (1-based)

  QSize sizeHint() const override { return {600, 400}; }
  // The text context menu as contextMenuEvent builds it (the caller deletes it).
  QMenu* BuildContextMenu();

 public slots:
  void UpdateInfoAreaWidth(int newBlockCount);
  void UpdateInfoArea(const QRect& Rect, int Dy);
  void CursorPositionChanged();
  void InfoAreaMenuRequested(const QPoint& Pos);
  void ToggleBreakpoint(bool);
  void ToggleProfileStart(bool);
  void ToggleProfileEnd(bool);
  void AddSelWatch(bool);
  void DeleteAll(bool);
  void CloseCurrent();
  void CloseThis(bool);
  void CloseOthers(bool);
  void FollowPC(bool Checked);
  void FollowFocus(bool Checked);
  void SingleSource(bool Checked);
  void ChromaCoding(bool Checked);
  void DirectoryChanged(const QString&);
  void FileChanged(const QString&);
  void RefreshTimeout();
  void ShowSrcLocs();

 protected:
  bool event(QEvent* Event) override;
  void customEvent(QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;
  void changeEvent(QEvent* Event) override;

 private:
  void SetLineMark(int Line, uint32_t Bits, bool Set);
  void MarkTheLine(const SrcMark& Mark);
  void PaintInfoArea(QPaintEvent* Event);
  friend class ZvInfoArea;
};

// The open source windows in order of creation.
const std::list<ZvSrcMarkup*>& SrcWindows();
ZvSrcMarkup* FindSrcWindow(const QString& Path);
ZvSrcMarkup* OpenSrcWindow(SdbModule* Module, int32_t Source);
void ShowSrcLocation(int Type, const SdbLocation& From, SdbSymbol* Symbol);
void ClearSrcSelections(int Type);
void CloseAllSrcWindows();
// The symbols end (a load replaces them): the windows stay and show their text, but no
// longer stand for a module of the ended symbols (no line has code) until a new location
// opens them on a module of the new symbols.
void ReleaseSrcModules();
void NotifySrcFontChanged();
void SrcNotifyFocus(ZvFocus* Info);
void UpdateSrcBptMarks();
void RetryUnopenedSources();
// Hands a window event to every source window (the senders build it, the windows act
// synchronously).
void SendSrcEvent(ZvSrcMarkup* Window, uint16_t Code, uint32_t Value = 0, uint32_t Value2 = 0, uint32_t Value3 = 0,
                  uint32_t Value4 = 0);
