/*
 * Shows source files as sub-windows, each with a margin of line numbers or icons for the program
 * counter, breakpoints and profiling points. A focus notification enters at SrcNotifyFocus,
 * ShowSrcLocation turns it into a module, source and line range, and OpenSrcWindow finds or makes
 * the window, which then gets the range as a synchronous custom event. In the other direction, a
 * moved text cursor sends out the address range of its line, tagged so that it is not answered
 * here. Lookups and broadcasts go through the list Windows, and a window needs its Module set
 * before its lines can be tied to addresses.
 */
#include "SourceWindow.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QIcon>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include "Breakpoints.h"
#include "CppHighlighter.h"
#include "CpuHooks.h"
#include "RunControl.h"
#include "SafeFile.h"
#include "SourcePath.h"
#include "SourcePathWindow.h"
#include "SourceStep.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvFocus.h"
#include "ZvForms.h"
#include "OutsideTextView.h"
#include "ZvMainWindow.h"
#include "ZvOutputWindow.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"
#include "ZvWatchItem.h"
#include "ZvWidgets.h"

namespace {

// Holds plain pointers and owns nothing: a window enters in its constructor and leaves in its
// destructor, or earlier when CloseOthers or CloseAllSrcWindows has scheduled it to close. A
// window taken out early gets no more broadcasts and is not found by path.
std::list<ZvSrcMarkup*> Windows;

// A source file larger than this is not shown (it is no source a person reads; /dev/zero
// behind a link would otherwise fill the memory).
constexpr size_t kMaxSourceFileSize = size_t(64) << 20;

// Counted in characters of decoded text, not bytes of the file. A text of 499999 still gets the
// C++ highlighter, one of 500000 does not.
constexpr int kNolighterLimit = 500000;

bool PrefOn(uint32_t Bit) { return (ZvPreferences.Flags & Bit) != 0; }
void SetPref(uint32_t Bit, bool On) { ZvPreferences.Flags = On ? (ZvPreferences.Flags | Bit) : (ZvPreferences.Flags & ~Bit); }

// The close waits for the event loop because the caller may be inside the window's own
// constructor, slot or event handler, and closing deletes the window. With W as the timer's
// context object, the call is dropped if W is destroyed first.
void ScheduleClose(ZvSrcMarkup* W) { QTimer::singleShot(0, W, &ZvSrcMarkup::CloseCurrent); }

QMdiSubWindow* SubOf(const QWidget* W) { return SubWindowOf(W); }

const QIcon& MarginIcon(const char* Name) {
  // The icons are loaded once for all windows.
  static std::map<std::string, QIcon> icons;
  // The returned reference stays good while later icons are added, since a std::map does not move
  // its elements on insertion.
  auto it = icons.find(Name);
  if (it == icons.end()) it = icons.emplace(Name, QIcon(QString::fromLatin1(Name))).first;
  return it->second;
}

}  // namespace

// ---- plain functions ---------------------------------------------------------------

SrcRange SrcLineRange(SdbIter Iter) {
  // One address can have several line rows, so the range is widened over neighbours with the same
  // kind, address and source. Rows 12:5 to 12:20 and 13:1 to 13:9 give 12:5 to 13:9. The
  // comparisons look at lines only, so a row on the same line leaves the columns as they were. An
  // iterator without a row gives the default range.
  SrcRange r;
  auto* x = Iter.Get<SdbXref>();
  if (!x) return r;
  r.Source = x->Source;
  r.From = {x->Line, x->Column};
  r.To = {x->EndLine, x->EndColumn};
  void** p = Iter.Position;
  // At most ten entries are looked at, and the first one that differs in kind, address or source
  // ends the walk, so rows must lie next to each other in the index to be merged.
  for (int n = 0; n < 10 && p; ++n) {
    auto* e = static_cast<SdbXref*>(*p);
    if (e->Kind != x->Kind || e->Address != x->Address || e->Source != x->Source) break;
    if (e->Line < r.From.Line) r.From = {e->Line, e->Column};
    if (e->EndLine > r.To.Line) r.To = {e->EndLine, e->EndColumn};
    p = Iter.Index->Next(p);
  }
  return r;
}

const char* SrcMarginIcon(uint32_t Marks) {
  // Only this byte of the marks has a picture; other bits are dropped. With none of them set the
  // result is null, and PaintInfoArea draws the line number instead.
  const uint32_t m = Marks & 0xFF00;
  if (!m) return nullptr;
  const bool pc = m & kSrcMarkPc;
  // The order of the tests is the priority when one line carries several marks: enabled
  // breakpoint, disabled breakpoint, profiling start, profiling end. The program counter does not
  // compete with them, it selects the combined picture.
  if (m & kSrcMarkBptEnabled) return pc ? ":/pc_bpt_enabled_16x16.ico" : ":/bpt_enabled_16x16.ico";
  if (m & kSrcMarkBptDisabled) return pc ? ":/pc_bpt_disabled_16x16.ico" : ":/bpt_disabled_16x16.ico";
  if (m & kSrcMarkProfStart) return pc ? ":/pc_ProfileStart_16x16.ico" : ":/ProfileStart_16x16.ico";
  if (m & kSrcMarkProfEnd) return pc ? ":/pc_ProfileEnd_16x16.ico" : ":/ProfileEnd_16x16.ico";
  return pc ? ":/arrow_yellow_right_16x16.ico" : ":/none_16x16.ico";
}

int SrcMarginDigits(int BlockCount) {
  // Counts divisions by ten: 1234 goes to 123, 12 and 1, which makes 4 digits. The clamp to 1
  // gives an empty document one digit as well.
  int digits = 1;
  for (int n = std::max(1, BlockCount); n >= 10; n /= 10) ++digits;
  return digits;
}

QString SrcAddWatchText(const QString& Selection, bool* Enabled) {
  *Enabled = Selection.size() >= 5 && Selection.size() <= 39;
  return *Enabled ? QString("Add Watch \"%1\"").arg(Selection) : QString("Add Watch");
}

QString SrcCannotOpenText(const QString& Root, const QString& Referenced, const QString& Calculated,
                          const QString& Error) {
  // This becomes the whole text of the window when a file fails to load. It names both the
  // recorded path and the path that was tried, since a mapping may have made them differ.
  return "Cannot open source file:\n  Directory: " + Root + "\n  File: " + Referenced + "\n  Calculated path: " +
         Calculated + "\n  Error: " + Error + "\n\nLocation mapping can be configured from Tools > Source locations.\n\n";
}

QString SrcDecodeText(const QByteArray& Bytes) {
  // The pair must be replaced before the lone CR. In the other order each CR LF would become two
  // line ends, and the line numbers from the debug information would no longer match the text.
  QString text = QString::fromUtf8(Bytes);
  // A CR never shows as a character: CR LF and a lone CR end a line.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

// ---- the margin --------------------------------------------------------------------

ZvInfoArea::ZvInfoArea(ZvSrcMarkup* W) : QWidget(W), Window(W) { setContextMenuPolicy(Qt::CustomContextMenu); }
ZvInfoArea::~ZvInfoArea() = default;
QSize ZvInfoArea::sizeHint() const { return {Window->InfoAreaWidth(), 0}; }
// The painting is done by the window because the block geometry it needs comes from protected
// members of QPlainTextEdit.
void ZvInfoArea::paintEvent(QPaintEvent* Event) { Window->PaintInfoArea(Event); }

void ZvInfoArea::mousePressEvent(QMouseEvent* Event) {
  // Either button first puts the text cursor at the start of the line pressed, so that the
  // margin's menu, which the right press opens next, acts on that line. (The view itself
  // moves its cursor on a left press only.)
  if (Event->button() == Qt::LeftButton || Event->button() == Qt::RightButton)
    Window->MarginPress(Window->cursorForPosition(QPoint(1, Event->pos().y())).blockNumber() + 1, Event->button(),
                        false);
  QWidget::mousePressEvent(Event);
}

ZvBlockMarks::~ZvBlockMarks() = default;

// ---- the window --------------------------------------------------------------------

ZvSrcMarkup::ZvSrcMarkup(const QString& Path, int32_t Language) {
  // The window deletes itself on close, so it must be made with new, and a pointer kept elsewhere
  // goes stale once it has closed. The list Windows is corrected by the destructor.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("ZvSrcMarkup");
  Windows.push_back(this);
  Referenced = Path;
  if (PrefOn(kPrefSrcFollowFocus))
    setStyleSheet("QPlainTextEdit:!active { selection-color: white; selection-background-color: rgb(0, 100, 160); }");
  setWindowIcon(SourceFileIcon(Language));
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setFont(ZvPreferences.TextFont);
  setTabStopDistance(QFontMetricsF(ZvPreferences.TextFont).horizontalAdvance("    "));
  // The margin, the watcher and the timer must exist before LoadSource runs, because loading sets
  // watches and marking a line repaints the margin.
  InfoArea = new ZvInfoArea(this);
  Watcher = new QFileSystemWatcher(this);
  connect(Watcher, &QFileSystemWatcher::directoryChanged, this, &ZvSrcMarkup::DirectoryChanged);
  connect(Watcher, &QFileSystemWatcher::fileChanged, this, &ZvSrcMarkup::FileChanged);
  RefreshTimer = new QTimer(this);
  RefreshTimer->setSingleShot(true);
  connect(RefreshTimer, &QTimer::timeout, this, &ZvSrcMarkup::RefreshTimeout);
  LoadSource(true);
  // The editor's signals are connected only after the first load, so that load sends no focus
  // request and does not adjust the margin. The width is therefore set once by hand here.
  setViewportMargins(InfoAreaWidth(), 0, 0, 0);
  connect(this, &QPlainTextEdit::blockCountChanged, this, &ZvSrcMarkup::UpdateInfoAreaWidth);
  connect(this, &QPlainTextEdit::updateRequest, this, &ZvSrcMarkup::UpdateInfoArea);
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, &ZvSrcMarkup::CursorPositionChanged);

  // The actions are children of the window, not of a menu, so the same objects serve the margin's
  // menu and every context menu that BuildContextMenu makes.
  auto action = [this](const char* Text, const char* Icon, void (ZvSrcMarkup::*Slot)(bool)) {
    auto* a = new QAction(QString::fromLatin1(Text), this);
    if (Icon) a->setIcon(QIcon(QString::fromLatin1(Icon)));
    connect(a, &QAction::triggered, this, Slot);
    return a;
  };
  auto option = [&](const char* Text, uint32_t Bit, void (ZvSrcMarkup::*Slot)(bool)) {
    QAction* a = action(Text, nullptr, Slot);
    a->setCheckable(true);
    a->setChecked(PrefOn(Bit));
    return a;
  };
  ToggleBreakpointAction = action("Toggle breakpoint", nullptr, &ZvSrcMarkup::ToggleBreakpoint);
  // The icon and tip are taken from the main window's own action when there is one; without it the
  // action simply has neither.
  if (MainWindow)
    if (auto* shared = MainWindow->findChild<QAction*>("actionToggle_breakpoint")) {
      ToggleBreakpointAction->setIcon(shared->icon());
      ToggleBreakpointAction->setToolTip(shared->toolTip());
    }
  ToggleProfileStartAction = action("Toggle Profiling Start Watchpoint", ":/ProfileStart_16x16.ico",
                                    &ZvSrcMarkup::ToggleProfileStart);
  ToggleProfileEndAction =
      action("Toggle Profiling End Watchpoint", ":/ProfileEnd_16x16.ico", &ZvSrcMarkup::ToggleProfileEnd);
  AddWatchAction = action("Add Watch", nullptr, &ZvSrcMarkup::AddSelWatch);
  DeleteAllAction = action("Delete &All Breakpoints", ":/Defaults.ico", &ZvSrcMarkup::DeleteAll);
  CloseAction = action("Close", nullptr, &ZvSrcMarkup::CloseThis);
  CloseAction->setShortcut(QKeySequence::Close);
  CloseOthersAction = action("Close All But This", nullptr, &ZvSrcMarkup::CloseOthers);
  FollowPcAction = option("Follow PC", kPrefFollowPc, &ZvSrcMarkup::FollowPC);
  FollowFocusAction = option("Follow Focus", kPrefSrcFollowFocus, &ZvSrcMarkup::FollowFocus);
  SingleSourceAction = option("Single Source Window", kPrefSingleSource, &ZvSrcMarkup::SingleSource);
  ChromaCodingAction = option("Chroma Coding", kPrefChromaCoding, &ZvSrcMarkup::ChromaCoding);
  InfoAreaMenu = new QMenu(this);
  InfoAreaMenu->addAction(ToggleBreakpointAction);
  InfoAreaMenu->addAction(ToggleProfileStartAction);
  InfoAreaMenu->addAction(ToggleProfileEndAction);
  InfoAreaMenu->addAction(DeleteAllAction);
  connect(InfoArea, &QWidget::customContextMenuRequested, this, &ZvSrcMarkup::InfoAreaMenuRequested);

  if (QMdiArea* area = FormArea()) {
    QMdiSubWindow* sub = area->addSubWindow(this);
    // A window that opens on a notification (a stop) leaves the keyboard where it was,
    // so that what is typed still goes to the command line.
    QPointer<QWidget> focus = QApplication::focusWidget();
    sub->setAttribute(Qt::WA_ShowWithoutActivating);
    if (!RemoteMode) {
      if (PrefOn(kPrefSrcMaximized))
        sub->showMaximized();
      else
        sub->show();
    }
    // The focus is put back only if showing the window moved it. The QPointer reads null if the
    // widget was destroyed in the meantime.
    if (focus && QApplication::focusWidget() != focus) focus->setFocus(Qt::OtherFocusReason);
  }
}

ZvSrcMarkup::~ZvSrcMarkup() {
  // Removal is by value, so it does nothing for a window that was already taken out of the list
  // when its close was scheduled.
  Windows.remove(this);
  Marks.clear();
}

const std::list<ZvSrcMarkup*>& SrcWindows() { return Windows; }

int ZvSrcMarkup::InfoAreaWidth() const {
  // Digits of the highest line number times the width of a 9, plus 3 pixels. A text growing from
  // 99 to 100 lines goes from two digits to three, which is why blockCountChanged is connected to
  // the margin update.
  return SrcMarginDigits(blockCount()) * fontMetrics().horizontalAdvance(QLatin1Char('9')) + 3;
}

void ZvSrcMarkup::UpdateInfoAreaWidth(int) { setViewportMargins(InfoAreaWidth(), 0, 0, 0); }

void ZvSrcMarkup::UpdateInfoArea(const QRect& Rect, int Dy) {
  // The editor reports either a scroll by Dy pixels or a rectangle to redraw. Following both keeps
  // the numbers level with their lines.
  if (Dy)
    InfoArea->scroll(0, Dy);
  else
    InfoArea->update(0, Rect.y(), InfoArea->width(), Rect.height());
  if (Rect.contains(viewport()->rect())) UpdateInfoAreaWidth(0);
}

void ZvSrcMarkup::resizeEvent(QResizeEvent* Event) {
  QPlainTextEdit::resizeEvent(Event);
  const QRect r = contentsRect();
  // The viewport margin only reserves the space; the margin widget is not in a layout and has to
  // be placed over that space on each resize.
  InfoArea->setGeometry(QRect(r.left(), r.top(), InfoAreaWidth(), r.height()));
}

void ZvSrcMarkup::PaintInfoArea(QPaintEvent* Event) {
  QPainter painter(InfoArea);
  painter.fillRect(Event->rect(), Qt::lightGray);
  QTextBlock block = firstVisibleBlock();
  // Block geometry is in document coordinates, and adding contentOffset turns it into viewport
  // coordinates. From there each block's top is the previous block's bottom.
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  int bottom = top + qRound(blockBoundingRect(block).height());
  const int height = fontMetrics().height();
  while (block.isValid() && top <= Event->rect().bottom()) {
    // Blocks above the strip being repainted are stepped over but still measured, since the
    // positions below depend on their heights. The loop ends at the first block below the strip.
    if (block.isVisible() && bottom >= Event->rect().top()) {
      auto* data = static_cast<ZvBlockMarks*>(block.userData());
      const uint32_t marks = data ? (data->Marks & 0xFF00) : 0;
      const QRect cell(0, top, InfoArea->width(), height);
      if (const char* icon = SrcMarginIcon(marks)) {
        MarginIcon(icon).paint(&painter, cell, Qt::AlignRight | Qt::AlignVCenter);
      } else {
        painter.setPen(Qt::black);
        painter.drawText(cell, Qt::AlignRight, QString::number(block.blockNumber() + 1));
      }
    }
    block = block.next();
    top = bottom;
    bottom = top + qRound(blockBoundingRect(block).height());
  }
}

uint32_t ZvSrcMarkup::LineMarks(int Line) const {
  // Lines count from 1 as in the debug information, blocks from 0. A line outside the text, or one
  // that never had a mark, gives 0.
  const QTextBlock block = document()->findBlockByNumber(Line - 1);
  auto* data = block.isValid() ? static_cast<ZvBlockMarks*>(block.userData()) : nullptr;
  return data ? data->Marks : 0;
}

void ZvSrcMarkup::SetLineMark(int Line, uint32_t Bits, bool Set) {
  QTextBlock block = document()->findBlockByNumber(Line - 1);
  if (!block.isValid()) return;
  auto* data = static_cast<ZvBlockMarks*>(block.userData());
  if (!data) {
    // Clearing a line without data needs no work, so data is allocated only for lines that get a
    // mark. The document takes ownership of it through setUserData and deletes it along with the
    // block.
    if (!Set) return;
    data = new ZvBlockMarks;
    block.setUserData(data);
  }
  data->Marks = Set ? (data->Marks | Bits) : (data->Marks & ~Bits);
}

void ZvSrcMarkup::MarkTheLine(const SrcMark& Mark) {
  // A mark is kept twice: in the list, so that ClearMarks can find it again without scanning the
  // text, and as bits on its first line, which the margin paints from. Both must change together.
  Marks.push_back(Mark);
  SetLineMark(Mark.From.Line, Mark.Mask, true);
  // Only a program counter mark repaints at once. Breakpoint marks come in batches, and
  // UpdateSrcBptMarks asks for one repaint at the end.
  if (Mark.Mask == kSrcMarkPc) InfoArea->repaint();
}

void ZvSrcMarkup::ClearMarks(uint32_t Mask) {
  for (auto it = Marks.begin(); it != Marks.end();) {
    // Mask may name several kinds, and a mark goes if it shares a bit with it. The bits taken off
    // the line are those of the mark itself, so marks of other kinds on that line stay.
    if (it->Mask & Mask) {
      SetLineMark(it->From.Line, it->Mask, false);
      if (Mask == kSrcMarkPc) InfoArea->repaint();
      it = Marks.erase(it);
    } else {
      ++it;
    }
  }
}

void ZvSrcMarkup::MarkPcLine() {
  const CpuLocation pc = CpuHooks.CpuPc;
  if (pc.Space == 0) return;
  uint32_t offset = 0;
  const SdbIter it = FindCodeLineAt(pc.Space, pc.Address, &offset);
  auto* x = it.Get<SdbXref>();
  // Rows of another module are left out, as is a window whose Module is null, because its text
  // cannot be matched with the address.
  if (!x || !Module || SdbXrefModule(x) != Module) return;
  const SrcRange r = SrcLineRange(it);
  MarkTheLine({kSrcMarkPc, r.Source, r.From, r.To});
}

void ZvSrcMarkup::GotoRange(SrcPos From, SrcPos To) {
  // This line number stands for no position: the cursor, the view and the remembered range all
  // stay as they are.
  if (From.Line == 0xFFFF) return;
  QTextCursor c = textCursor();
  c.clearSelection();
  c.movePosition(QTextCursor::Start);
  if (From.Column || To.Column) {
    c.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, From.Line - 1);
    if (From.Line == To.Line) {
      // Columns count from 1 and the end column is included. For columns 5 to 8 the cursor goes to
      // position 8 and then selects 4 characters back, ending at position 4, the start of the
      // range.
      c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, To.Column);
      c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, To.Column - From.Column + 1);
    } else {
      c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, From.Column - 1);
      c.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, To.Line - From.Line);
      // Moving down keeps the column, so the cursor must return to the start of the line first.
      // Otherwise To.Column would be counted from the start column of the range.
      c.movePosition(QTextCursor::StartOfLine, QTextCursor::KeepAnchor);
      c.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, To.Column);
    }
  } else {
    // Without columns the whole line is selected. It is selected from its end backwards, which
    // leaves the cursor at the start of the line.
    c.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, From.Line - 1);
    c.movePosition(QTextCursor::EndOfLine);
    c.movePosition(QTextCursor::StartOfLine, QTextCursor::KeepAnchor);
  }
  setTextCursor(c);
  centerCursor();
  // The range is remembered so that LoadSource can select it again after replacing the text.
  ShownFrom = From;
  ShownTo = To;
}

void ZvSrcMarkup::SetHighlighter(int32_t Length) {
  const bool cpp = PrefOn(kPrefChromaCoding) && Length < kNolighterLimit;
  // A highlighter of the right kind is kept. It is attached to the document, not to the text, so
  // it goes on working when setPlainText replaces the content.
  if (Highlighter && (qobject_cast<CppEditor::Internal::CppHighlighter*>(Highlighter) != nullptr) == cpp) return;
  delete Highlighter;
  if (cpp) {
    auto* h = new CppEditor::Internal::CppHighlighter(document());
    ConfigureSourceFormats(h);
    Highlighter = h;
  } else {
    Highlighter = new ZvNolighter(document());
  }
}

void ZvSrcMarkup::LoadSource(bool Force) {
  char found[1024] = {};
  SdbFindSourceFile(found, Referenced.toLocal8Bit().constData(), CurrentImageDatabase());
  Calculated = QString::fromLocal8Bit(found);
  // Either path separator: a recorded path of another system opens with forward slashes.
  if (!QFileInfo::exists(Calculated) && QFileInfo::exists(LocalSourcePath(Calculated)))
    Calculated = LocalSourcePath(Calculated);
  bool ignored = false;
  Mapped = false;
  QString mapped;
  // The user's mappings are consulted only when the lookup found no existing file. A match with an
  // empty result means the path is on the ignore list, and the window then closes without loading
  // anything.
  if (!QFileInfo::exists(Calculated) && MapSourcePath(mapped, Referenced)) {
    if (mapped.isEmpty()) {
      mapped = Referenced;
      ignored = true;
    }
    Calculated = LocalSourcePath(mapped);
    Mapped = true;
  }
  const QString fileName = QFileInfo(Calculated).fileName();
  if (Mapped) {
    setWindowTitle("[mapped source location] " + fileName);
    // The referenced path comes from the program's debug information: shown as text.
    setToolTip(ZvTextTip("Referenced file: " + Referenced + "\nCurrent location: " + Calculated));
  } else {
    setWindowTitle(fileName);
    setToolTip(QString());
  }
  if (ignored) {
    ScheduleClose(this);
    return;
  }
  const QFileInfo info(Calculated);
  // An unforced load, as after a watcher signal, stops here if the time stamp is the one already
  // loaded. A file that does not exist goes on, so that the window changes to the error text.
  if (!Force && info.exists() && info.lastModified() == LastModified) return;
  // Old watches go first, because Calculated may now name another file. A successful load then
  // watches the file, a failed one its folder, if that exists, to notice the file appearing.
  if (!Watcher->files().isEmpty()) Watcher->removePaths(Watcher->files());
  if (!Watcher->directories().isEmpty()) Watcher->removePaths(Watcher->directories());
  // Besides avoiding flicker this silences CursorPositionChanged, which returns early while
  // updates are off. Replacing the text and restoring the selection would otherwise send focus
  // requests that no user action caused.
  setUpdatesEnabled(false);
  // The name comes from the debug information or the project's source-path mapping:
  // through the one bounded reader (a pipe or a device refused, never waited on; a link
  // followed, as source trees have them).
  std::string bytes;
  safefile::ReadOptions how;
  how.FollowLink = true;
  const int err = safefile::ReadFile(QFile::encodeName(Calculated).toStdString(), kMaxSourceFileSize, &bytes, how);
  Opened = err == 0;
  if (Opened) {
    const QString text = SrcDecodeText(QByteArray(bytes.data(), int(bytes.size())));
    SetHighlighter(text.size());
    // The marks refer to lines of the old text, whose blocks and mark data disappear with
    // setPlainText. The program counter mark is worked out anew once the text is in place.
    Marks.clear();
    setPlainText(text);
    Watcher->addPath(Calculated);
    LastModified = info.lastModified();
    MarkPcLine();
    GotoRange(ShownFrom, ShownTo);
  } else {
    const QString root = g_SdbRoot ? QString::fromLocal8Bit(g_SdbRoot->RootFolder) : QString();
    SetHighlighter(0);
    Marks.clear();
    setPlainText(SrcCannotOpenText(root, Referenced, Calculated, QString::fromStdString(safefile::ReadErrorText(err))));
    setWindowTitle("[file not found] " + fileName);
    // An invalid time stamp matches no real file, so the next unforced load reads the file as soon
    // as it exists.
    LastModified = QDateTime();
    const QString folder = info.absolutePath();
    if (QFileInfo::exists(folder)) Watcher->addPath(folder);
  }
  setUpdatesEnabled(true);
  // The load may still be running inside the constructor, so opening the other window is left to
  // the event loop.
  if (!Opened && (ZvConfig.DebugFlags & kDebugFlagShowSrcLocs)) QTimer::singleShot(1, this, &ZvSrcMarkup::ShowSrcLocs);
}

SdbLocation ZvSrcMarkup::LineLocation(int Line) const {
  SdbLocation from, to;
  if (Module) FindLineAddressRange(&from, &to, Module, uint16_t(Line));
  return from;
}

void ZvSrcMarkup::CursorPositionChanged() {
  // Updates are switched off on purpose around cursor moves that must not be reported, in
  // LoadSource and when a selection is cleared.
  if (!updatesEnabled()) return;
  const QTextCursor c = textCursor();
  const int line = c.blockNumber() + 1;
  SdbLocation from, to;
  if (Module) FindLineAddressRange(&from, &to, Module, uint16_t(line));
  ZvFocus request;
  // SrcNotifyFocus ignores requests from this sender. Without the tag, a click in the text would
  // come back as an order to clear the selection and jump.
  request.Sender = FocusSender::Source;
  request.Type = FocusType::Selected;
  request.From = from;
  request.To = to;
  request.RestoreFocus = 1;
  ZvNotifyFocusRange(request);
}

void ZvSrcMarkup::MarginPress(int Line, Qt::MouseButton Button, bool Popup) {
  // A line below 1 is treated as the first line. Moving the cursor also sends the focus request,
  // so a press in the margin selects the line's address like a click in the text.
  QTextCursor c(document()->findBlockByNumber(std::max(0, Line - 1)));
  setTextCursor(c);
  MarginLine = Line;
  if (Button == Qt::RightButton && Popup) InfoAreaMenuRequested(QPoint(1, cursorRect(c).center().y()));
}

void ZvSrcMarkup::InfoAreaMenuRequested(const QPoint& Pos) { InfoAreaMenu->popup(InfoArea->mapToGlobal(Pos)); }

// The breakpoint goes to the code of the line the cursor is on (the margin's press put it
// there), whichever line the disassembly window shows.
void ZvSrcMarkup::ToggleBreakpoint(bool) {
  const SdbLocation at = LineLocation(textCursor().blockNumber() + 1);
  // Kind 0 means that the line has no code address, and the command then does nothing.
  if (at.Kind != 0) ToggleBreakpointAt(&at);
}
void ZvSrcMarkup::ToggleProfileStart(bool) { ToggleProfileStartAtCursor(); }
void ZvSrcMarkup::ToggleProfileEnd(bool) { ToggleProfileEndAtCursor(); }
void ZvSrcMarkup::AddSelWatch(bool) {
  const QString selection = textCursor().selectedText();
  WatchOps.AddWatch(selection.toLocal8Bit().constData(), 1);
}
void ZvSrcMarkup::DeleteAll(bool) { ZvPostEvent(new ZvCustomEvent(kZvDeleteAllBreakpoints)); }

void ZvSrcMarkup::closeEvent(QCloseEvent* Event) {
  Event->accept();
  // The Source Locations window goes along with whichever source window closes, even if others
  // stay open.
  if (SrcLocWindow && SrcLocWindow->SubWindow) SrcLocWindow->SubWindow->close();
}

void ZvSrcMarkup::CloseCurrent() {
  // Closing must go through the surrounding sub-window when there is one, otherwise its empty
  // frame would be left in the area.
  if (QMdiSubWindow* sub = SubOf(this))
    sub->close();
  else
    close();
}
void ZvSrcMarkup::CloseThis(bool) { CloseCurrent(); }

void ZvSrcMarkup::CloseOthers(bool) {
  // The loop runs over a copy because it removes entries from Windows. Each window leaves the list
  // before its close is due, so that no lookup returns it in between.
  for (ZvSrcMarkup* w : std::list<ZvSrcMarkup*>(Windows)) {
    if (w == this) continue;
    Windows.remove(w);
    ScheduleClose(w);
  }
}

void ZvSrcMarkup::FollowPC(bool Checked) { SetPref(kPrefFollowPc, Checked); }
void ZvSrcMarkup::FollowFocus(bool Checked) { SetPref(kPrefSrcFollowFocus, Checked); }
void ZvSrcMarkup::SingleSource(bool Checked) {
  SetPref(kPrefSingleSource, Checked);
  CloseOthers(Checked);
}
void ZvSrcMarkup::ChromaCoding(bool Checked) {
  SetPref(kPrefChromaCoding, Checked);
  LoadSource(true);
}
// Each signal restarts the two seconds, so a burst of writes causes one reload: changes at 0 and
// 1.5 seconds lead to a load at 3.5 seconds, when the writer has probably finished.
void ZvSrcMarkup::DirectoryChanged(const QString&) { RefreshTimer->start(2000); }
void ZvSrcMarkup::FileChanged(const QString&) { RefreshTimer->start(2000); }
void ZvSrcMarkup::RefreshTimeout() { LoadSource(false); }
void ZvSrcMarkup::ShowSrcLocs() { ShowSrcLocWindow(Referenced); }

QMenu* ZvSrcMarkup::BuildContextMenu() {
  QMenu* menu = createStandardContextMenu();
  // The window's own entries go in front of the editor's standard ones. With an empty standard
  // menu the anchor is null, and Qt then appends them instead.
  QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
  CloseOthersAction->setEnabled(Windows.size() > 1);
  bool enabled = false;
  const QString selection = textCursor().selectedText();
  AddWatchAction->setText(SrcAddWatchText(selection, &enabled));
  AddWatchAction->setEnabled(enabled);
  // A null entry stands for a separator.
  const QList<QAction*> front = {CloseAction,           CloseOthersAction,        nullptr,
                                 FollowPcAction,        FollowFocusAction,        SingleSourceAction,
                                 ChromaCodingAction,    nullptr,                  ToggleBreakpointAction,
                                 ToggleProfileStartAction, ToggleProfileEndAction, DeleteAllAction,
                                 AddWatchAction,        nullptr};
  for (QAction* a : front) {
    if (a)
      menu->insertAction(first, a);
    else
      menu->insertSeparator(first);
  }
  // The caller owns the menu and deletes it. The actions survive that, because their parent is the
  // window.
  return menu;
}

void ZvSrcMarkup::contextMenuEvent(QContextMenuEvent* Event) {
  QMenu* menu = BuildContextMenu();
  menu->exec(Event->globalPos());
  delete menu;
}

namespace {
bool IsLineStepKey(const QKeyEvent* Event) {
  return Event->modifiers() == Qt::NoModifier && (Event->key() == Qt::Key_F7 || Event->key() == Qt::Key_F8);
}
}  // namespace

// F7 and F8 in a source window step by source line (Step Into, Step Over); the main
// window's actions of the same keys step by instruction everywhere else.
bool ZvSrcMarkup::event(QEvent* Event) {
  if (Event->type() == QEvent::ShortcutOverride && IsLineStepKey(static_cast<QKeyEvent*>(Event))) {
    // Accepting the override makes Qt deliver the key as an ordinary key press instead of
    // triggering the main window's shortcut. The stepping itself happens in keyPressEvent.
    Event->accept();
    return true;
  }
  return QPlainTextEdit::event(Event);
}

void ZvSrcMarkup::keyPressEvent(QKeyEvent* Event) {
  if (IsLineStepKey(Event)) {
    SrcStepLine(Event->key() == Qt::Key_F8);
    return;
  }
  const int low = Event->key() & 0xFF;
  // The limit on the full key code is needed because special keys can share a low byte with a
  // letter: F18 ends in 0x41, the code of A.
  if (Event->modifiers() == Qt::NoModifier && low >= 0x41 && low <= 0x5A && Event->key() <= 0xFF && OutputWindow) {
    // Typing a command in a source window lands in the command line.
    ZvRaiseWindow(OutputWindow);
    OutputWindow->CommandCombo->setFocus(Qt::OtherFocusReason);
    // The focus has moved, but this key press was already delivered here, so a copy is passed on.
    // Without it the first letter of the command would be lost.
    QKeyEvent copy(Event->type(), Event->key(), Event->modifiers(), Event->text());
    QApplication::sendEvent(OutputWindow->CommandCombo, &copy);
    return;
  }
  QPlainTextEdit::keyPressEvent(Event);
}

void ZvSrcMarkup::changeEvent(QEvent* Event) {
  if (Event->type() == QEvent::WindowStateChange)
    if (QMdiSubWindow* sub = SubOf(this)) SetPref(kPrefSrcMaximized, sub->windowState() == Qt::WindowMaximized);
  QPlainTextEdit::changeEvent(Event);
}

void ZvSrcMarkup::customEvent(QEvent* Event) {
  auto* e = static_cast<ZvCustomEvent*>(Event);
  switch (int(Event->type())) {
    case kSrcClearSelection: {
      // The remembered range is forgotten along with the selection, so a later reload does not
      // select it again.
      QTextCursor c = textCursor();
      c.clearSelection();
      const bool updates = updatesEnabled();
      setUpdatesEnabled(false);  // no focus notification for this
      setTextCursor(c);
      setUpdatesEnabled(updates);
      ShownFrom = ShownTo = SrcPos{};
      return;
    }
    case kSrcGoto: GotoRange(UnpackSrcPos(e->Value3), UnpackSrcPos(e->Value4)); return;
    case kSrcSetMark:
      MarkTheLine({e->Value, int32_t(e->Value2), UnpackSrcPos(e->Value3), UnpackSrcPos(e->Value4)});
      return;
    case kSrcClearMarks: ClearMarks(e->Value); return;
    case kSrcRepaintMargin: InfoArea->update(); return;
    case kSrcActivate:
      if (QMdiSubWindow* sub = SubOf(this))
        if (QMdiArea* area = sub->mdiArea(); area && !RemoteMode) area->setActiveSubWindow(sub);
      return;
    case kSrcFontChanged: setFont(ZvPreferences.TextFont); return;
    case kSrcLocationsChanged:
      // Windows that already show their file are left alone when the mappings change; only failed
      // ones try again.
      if (!Opened) LoadSource(true);
      return;
    default: QPlainTextEdit::customEvent(Event);
  }
}

// ---- the functions for the rest of Zv4 ---------------------------------------------

void SendSrcEvent(ZvSrcMarkup* Window, uint16_t Code, uint32_t Value, uint32_t Value2, uint32_t Value3,
                  uint32_t Value4) {
  // Sending is synchronous, so an event on the stack is enough and its effect is complete on
  // return. A null Window means all windows, and the loop uses a copy of the list because a
  // handler may change it.
  ZvCustomEvent e(Code);
  e.Value = Value;
  e.Value2 = Value2;
  e.Value3 = Value3;
  e.Value4 = Value4;
  if (Window) {
    QApplication::sendEvent(Window, &e);
    return;
  }
  for (ZvSrcMarkup* w : std::list<ZvSrcMarkup*>(Windows)) QApplication::sendEvent(w, &e);
}

ZvSrcMarkup* FindSrcWindow(const QString& Path) {
  for (ZvSrcMarkup* w : Windows)
    if (w->Referenced == Path) return w;
  return nullptr;
}

ZvSrcMarkup* OpenSrcWindow(SdbModule* Module, int32_t Source) {
  // The result is null for a missing module, a negative or unknown source index, or a path on the
  // ignore list. Callers have to test for it.
  if (!Module || Source < 0) return nullptr;
  const SdbSource* rec = Module->SourceAt(Source);
  if (!rec) return nullptr;
  const QString path = QString::fromUtf8(rec->Path);
  ZvSrcMarkup* w = FindSrcWindow(path);
  const bool made = !w;
  if (!w) {
    if (PrefOn(kPrefSingleSource)) CloseAllSrcWindows();
    QString mapped;
    if (MapSourcePath(mapped, path) && mapped.isEmpty()) return nullptr;
    w = new ZvSrcMarkup(path, Module->Language);
  }
  // The module is set for an existing window too, because ReleaseSrcModules may have cleared it
  // when a symbol database ended.
  w->Module = Module;
  // The breakpoint update is posted rather than called, so it runs after this function has set the
  // module, by which it picks the windows to mark.
  if (made)
    ZvPostEvent(new ZvCustomEvent(kZvUpdateSrcBptMarks));
  else
    SendSrcEvent(w, kSrcActivate);
  return w;
}

void ShowSrcLocation(int Type, const SdbLocation& From, SdbSymbol* Symbol) {
  // A symbol that carries its own source position is shown there, and the address is not looked
  // at, even if the window cannot be opened.
  if (Symbol && Symbol->Source != -1 && SdbSymbolClass(Symbol) == 31) {
    if (ZvSrcMarkup* w = OpenSrcWindow(Symbol->Module, Symbol->Source))
      SendSrcEvent(w, kSrcGoto, 0, uint32_t(Symbol->Source), PackSrcPos({Symbol->Line, Symbol->Column}),
                   PackSrcPos({Symbol->EndLine, Symbol->EndColumn}));
    return;
  }
  uint32_t offset = 0;
  const SdbIter it = FindCodeLineAt(From.Kind, From.Value, &offset);
  auto* x = it.Get<SdbXref>();
  if (!x) return;
  ZvSrcMarkup* w = OpenSrcWindow(SdbXrefModule(x), x->Source);
  if (!w) return;
  // The jump comes first, then the mark, and the mark only for a program counter focus. Both use
  // the same widened range, so the arrow stands on the first selected line.
  const SrcRange r = SrcLineRange(it);
  SendSrcEvent(w, kSrcGoto, 0, uint32_t(r.Source), PackSrcPos(r.From), PackSrcPos(r.To));
  if (Type == int(FocusType::Pc))
    SendSrcEvent(w, kSrcSetMark, kSrcMarkPc, uint32_t(r.Source), PackSrcPos(r.From), PackSrcPos(r.To));
}

void ClearSrcSelections(int Type) {
  SendSrcEvent(nullptr, kSrcClearSelection);
  // The program counter mark is removed only when the counter itself is being reported; other
  // focus changes leave the arrow where it is.
  if (Type == int(FocusType::Pc)) SendSrcEvent(nullptr, kSrcClearMarks, kSrcMarkPc);
}

void CloseAllSrcWindows() {
  std::list<ZvSrcMarkup*> all;
  // Taking the whole list at once empties Windows before anything closes, so a window opened right
  // afterwards is a new one and not one about to vanish.
  all.swap(Windows);
  for (ZvSrcMarkup* w : all) {
    w->Module = nullptr;  // closed on the next turn of the event loop: nothing reads it before
    ScheduleClose(w);
  }
}

void ReleaseSrcModules() {
  // The windows stay open with their text, but lines no longer resolve to addresses until
  // OpenSrcWindow sets a module again.
  for (ZvSrcMarkup* w : Windows) w->Module = nullptr;
}

void NotifySrcFontChanged() { SendSrcEvent(nullptr, kSrcFontChanged); }

void SrcNotifyFocus(ZvFocus* Info) {
  if (RemoteMode || Info->Sender == FocusSender::Source) return;
  // Clearing comes before the preference tests, so an old selection disappears even when following
  // is switched off and nothing new is shown.
  ClearSrcSelections(int(Info->Type));
  switch (int(Info->Type)) {
    case 1:
      if (!PrefOn(kPrefSrcFollowFocus)) return;
      break;
    case 2: break;
    case 3:
      // While the target runs the counter is not followed, since its position would be out of date
      // at once.
      if (!PrefOn(kPrefFollowPc) || Info->Running) return;
      break;
    case 4: CloseAllSrcWindows(); return;
    case 5: NotifySrcFontChanged(); return;
    default: return;
  }
  ShowSrcLocation(int(Info->Type), Info->From, Info->Symbol);
}

void UpdateSrcBptMarks() {
  if (RemoteMode) return;
  // The marks are rebuilt from the table each time: all breakpoint and profiling marks go, then
  // each entry adds its own. Entries of other types, and code entries whose Origin is not 0, get
  // no mark.
  SendSrcEvent(nullptr, kSrcClearMarks, kSrcMarkBreakpoints);
  for (uint32_t i = 0; i < BptTable.Count && i < kBptTableSize; ++i) {
    const BptEntry& e = BptTable.Entries[i];
    uint32_t bit = 0;
    if (e.Type == kBptCode && e.Origin == 0)
      bit = e.Enabled ? kSrcMarkBptEnabled : kSrcMarkBptDisabled;
    else if (e.Type == kBptProfStart)
      bit = kSrcMarkProfStart;
    else if (e.Type == kBptProfEnd)
      bit = kSrcMarkProfEnd;
    if (!bit) continue;
    uint32_t offset = 0;
    const SdbIter it = FindCodeLineAt(e.Space, e.Address, &offset);
    auto* x = it.Get<SdbXref>();
    if (!x) continue;
    for (ZvSrcMarkup* w : Windows) {
      if (w->Module != SdbXrefModule(x)) continue;
      const SrcRange r = SrcLineRange(it);
      SendSrcEvent(w, kSrcSetMark, bit, uint32_t(r.Source), PackSrcPos(r.From), PackSrcPos(r.To));
      break;
    }
  }
  // Setting and clearing these marks did not repaint, so one repaint here shows the finished
  // result.
  SendSrcEvent(nullptr, kSrcRepaintMargin);
}

void RetryUnopenedSources() {
  if (RemoteMode) return;
  SendSrcEvent(nullptr, kSrcLocationsChanged);
}

// The source windows go with the focus receivers that open them: when the registries are
// emptied for a fresh start in the same process, the windows that earlier stops opened
// close too, and none is left holding the modules of a symbol database that has ended.
namespace {
// The initialiser runs at program start and registers the callback; the constant only gives it a
// place to run.
const bool kWindowsCloseAtReset = [] {
  OnRegistryReset(&CloseAllSrcWindows);
  return true;
}();
}  // namespace

ZV_COMPONENT(SourceWindows, kLayerViews) {
  // The end of a symbol database only detaches the windows from its modules, while a registry
  // reset closes them.
  SdbOnTerminate(&ReleaseSrcModules);
  FocusReceivers.Add(&SrcNotifyFocus, kFocusSource);
  MainWindowEvents.UpdateSrcBptMarks.Add(&UpdateSrcBptMarks);
}
