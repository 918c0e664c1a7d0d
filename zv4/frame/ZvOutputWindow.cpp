#include "ZvOutputWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include <optional>

#include "ZvCommandLine.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvFocus.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "OutsideTextView.h"
#include "ZvProjectWrite.h"
#include "TargetId.h"

ZvOutputWindow* OutputWindow = nullptr;
ZvOutputWindowHooks OutputWindowHooks;

namespace {
constexpr int kHistoryMax = 15;  // kept before the entered line is appended
}

ZvCommandCombo::ZvCommandCombo(ZvOutputWindow* Owner, QWidget* Parent) : QComboBox(Parent), Owner(Owner) {
  setEditable(true);
  setMaxVisibleItems(15);
  setMaxCount(25);
  setInsertPolicy(QComboBox::InsertAtTop);
  setDuplicatesEnabled(true);
  setFont(ZvPreferences.TextFont);
  setCompleter(nullptr);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  lineEdit()->setMaxLength(kCommandLineMax);
}

void ZvCommandCombo::keyPressEvent(QKeyEvent* Event) {
  Owner->CompletionPending = false;
  if (Event->key() == Qt::Key_Tab && Event->modifiers() == Qt::NoModifier) {
    QCoreApplication::postEvent(Owner, new ZvCustomEvent(kZvTabPressed));
    return;
  }
  if (Event->matches(QKeySequence::Cut) && currentText().isEmpty()) {
    ZvPostEvent(new ZvCustomEvent(kZvRestart));
    return;
  }
  // A key held with Alt is meant for a menu or the window, never as a letter of the line
  // (Alt+T would type "t"); AltGr's characters come with Ctrl+Alt, or without either.
  const Qt::KeyboardModifiers held = Event->modifiers() & (Qt::AltModifier | Qt::ControlModifier);
  if (held == Qt::AltModifier && !Event->text().isEmpty() && Event->text().at(0).isPrint()) {
    Event->ignore();
    return;
  }
  QComboBox::keyPressEvent(Event);
}

bool ZvCommandCombo::event(QEvent* Event) {
  if (Event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(Event);
    if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
      keyPressEvent(key);
      return true;
    }
  }
  return QComboBox::event(Event);
}

ZvOutputWindow::ZvOutputWindow(QWidget* Parent) : QDockWidget(Parent) {
  setObjectName("ZvOutput");
  setWindowTitle("Output");
  setWindowIcon(QIcon(":/A0_Command.ico"));
  auto* contents = new ZvOutputContents(this);
  auto* layout = new QVBoxLayout(contents);
  layout->setSpacing(1);
  layout->setContentsMargins(1, 1, 1, 1);
  // Both show HTML composed with outside text (names from files, the target's words):
  // their documents load no resource a text names.
  OutputText = new QTextBrowser(contents);
  OutputText->setOpenLinks(false);
  ZvMakeInert(OutputText);
  HintText = new QTextBrowser(contents);
  HintText->setOpenLinks(false);
  ZvMakeInert(HintText);
  HintText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  HintText->hide();
  auto* row = new QHBoxLayout;
  CommandLabel = new QLabel("<a href=\"Zv4:CommandList\">Command:</a>", contents);
  CommandLabel->setToolTip("Command Input (F6)");
  CommandCombo = new ZvCommandCombo(this, contents);
  CommandCombo->setToolTip("Command Input (F6)");
  row->addWidget(CommandLabel);
  row->addWidget(CommandCombo);
  layout->addWidget(OutputText);
  layout->addWidget(HintText);
  layout->addLayout(row);
  setWidget(contents);

  connect(CommandCombo->lineEdit(), &QLineEdit::returnPressed, this, &ZvOutputWindow::returnPressed);
  connect(CommandCombo->lineEdit(), &QLineEdit::textEdited, this, &ZvOutputWindow::commandEdited);
  connect(OutputText, &QTextBrowser::anchorClicked, this, &ZvOutputWindow::anchorClicked);
  connect(HintText, &QTextBrowser::anchorClicked, this, &ZvOutputWindow::anchorClicked);
  connect(CommandLabel, &QLabel::linkActivated, this, &ZvOutputWindow::linkActivated);
  OutputWindow = this;
}

ZvOutputWindow::~ZvOutputWindow() {
  if (OutputWindow == this) OutputWindow = nullptr;
}

void ZvOutputWindow::AppendText(const QString& Text, bool Html) { ZvAppendShown(OutputText, Text, Html); }

namespace {
void DeliverKey(QComboBox* Combo, int Key, const QString& Text) {
  QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text, false, 1);
  static_cast<ZvCommandCombo*>(Combo)->keyPressEvent(&press);
}

// A line typed into the input line, put there whole at once (a long line typed key by key
// made the window wait for minutes); a tab between words becomes a blank (the line edit
// drops it, gluing the words). A line the one check refuses (a character the line edit
// would drop or hide, words that are not what they look like, more characters than the
// line takes) is not typed at all: one line says so and false comes back. Whole: the text
// is a whole command line (else a part of one, such as a pasted name: its characters and
// length are checked).
bool TypeLine(QComboBox* Combo, const char* Text, bool Whole) {
  QString line = QString::fromUtf8(Text);
  // The bytes first: text that is no UTF-8 would be typed as other characters.
  const std::string why = CommandTextRefusal(std::string_view(Text));
  if (!why.empty()) {
    ZvPrint("%s\n", CommandRefusalLine(std::string_view(Text), why).c_str());
    return false;
  }
  if (Whole && CommandLineRefused(line)) return false;
  QLineEdit* edit = Combo->lineEdit();
  // Never cut: a line that does not fit beside what the input line holds is not typed.
  if (edit->text().size() + line.size() > edit->maxLength()) {
    ZvPrint("%s\n", CommandRefusalLine(line, "does not fit into the command line (at most " +
                                                  std::to_string(edit->maxLength()) + " characters)")
                        .c_str());
    return false;
  }
  line.replace('\t', ' ');
  edit->insert(line);
  return true;
}
}  // namespace

void ZvOutputWindow::TypeCommand(const char* Text) {
  CompletionPending = false;  // as a typed key does
  if (!TypeLine(CommandCombo, Text, true)) return;
  ReturnPending = ZvPostEvent(new ZvCustomEvent(kZvPressReturn));
}

void ZvOutputWindow::PasteCommand(const char* Text) {
  CompletionPending = false;
  if (TypeLine(CommandCombo, Text, false)) ZvRaiseWindow(this);
}

void ZvOutputWindow::PressReturn() {
  ReturnPending = false;
  KeyboardEntry = false;
  // The combo hands Return to its line edit, whose returnPressed executes the line.
  DeliverKey(CommandCombo, Qt::Key_Return, "\r");
}

void ZvOutputWindow::returnPressed() {
  QString line = CommandCombo->lineEdit()->text();
  {
    // A line the user typed names files as the user chooses; one a script or the start-up
    // command typed writes outside the project only once the user agrees (ZvProjectWrite.h).
    std::optional<PathsTypedByUser> typed;
    if (KeyboardEntry) typed.emplace();
    OutputWindowHooks.ExecuteLine(line);
  }
  UpdateHistory(line);
}

void ZvOutputWindow::UpdateHistory(const QString& Entered) {
  for (int i = CommandCombo->count() - 1; i >= 0; --i)
    if (CommandCombo->itemText(i).isEmpty()) CommandCombo->removeItem(i);
  // The combo has put the entered line at the top (it puts nothing for an empty line).
  if (CommandCombo->count() > 0 && !Entered.isEmpty() && CommandCombo->itemText(0) == Entered)
    CommandCombo->removeItem(0);
  if (CommandCombo->count() > kHistoryMax) CommandCombo->removeItem(0);
  if (KeyboardEntry && !Entered.isEmpty()) CommandCombo->addItem(Entered);
  CommandCombo->addItem(QString());
  CommandCombo->setCurrentIndex(CommandCombo->count() - 1);
  KeyboardEntry = true;
}

QStringList ZvOutputWindow::History() const {
  QStringList list;
  for (int i = 0; i < CommandCombo->count(); ++i)
    if (!CommandCombo->itemText(i).isEmpty()) list << CommandCombo->itemText(i);
  return list;
}

void ZvOutputWindow::commandEdited(const QString& Text) { UpdateCommandHint(Text); }

void ZvOutputWindow::anchorClicked(const QUrl& Link) { HandleLink(Link); }

void ZvOutputWindow::linkActivated(const QString& Link) { HandleLink(QUrl(Link)); }

void ZvOutputWindow::tabPressed() {
  QString text = CommandCombo->currentText();
  int space = text.lastIndexOf(' ');
  if (space < 0) return;
  QString word = text.mid(space + 1);
  if (word.isEmpty()) return;
  CompletionPending = true;
  if (!OutputWindowHooks.BrowseFindText(word)) CompletionPending = false;  // no symbol browser
}

void ZvOutputWindow::CompleteCommand(const char* Name) {
  if (CompletionPending && Name && *Name) {
    QString text = CommandCombo->currentText();
    int space = text.lastIndexOf(' ');
    if (space < 0) return;  // dropped; the request stays pending
    CommandCombo->setEditText(text.left(space + 1) + QString::fromUtf8(Name));
    ZvRaiseWindow(this);
  }
  CompletionPending = false;
}

void ZvOutputWindow::customEvent(QEvent* Event) {
  if (Event->type() == QEvent::Type(kZvTabPressed)) {
    Event->accept();
    tabPressed();
  }
}

LinkRequest ClassifyLink(const QUrl& Link) {
  LinkRequest request;
  QString scheme = Link.scheme();
  if (scheme == "Zv4" || scheme == "zv4") {
    QString text = Link.toString();
    auto after = [&](const QString& Key) { return text.mid(text.indexOf(Key) + Key.size()); };
    if (text.contains("NotifyFocus:")) {
      request.Action = LinkAction::NotifyFocus;
      request.Address = after("NotifyFocus:").toUInt(nullptr, 16);
    } else if (text.contains("CommandList")) {
      request.Action = LinkAction::CommandList;
    } else if (text.contains("CommandHelp:")) {
      request.Action = LinkAction::CommandHelp;
      request.Topic = after("CommandHelp:");
    } else if (text.contains("FixCpuMismatch")) {
      request.Action = LinkAction::FixCpuMismatch;
    }
    return request;
  }
  if (scheme == "file" || scheme == "qrc" || Link.isRelative()) return request;
  request.Action = LinkAction::Desktop;
  return request;
}

void HandleLink(const QUrl& Link) {
  LinkRequest request = ClassifyLink(Link);
  switch (request.Action) {
    case LinkAction::NotifyFocus: {
      const CpuLocation at{int32_t(CodeSpace), request.Address};
      ZvNotifyFocusRange(4, 2, at, at, true);
      break;
    }
    case LinkAction::CommandList: OutputWindowHooks.ShowCommandListHelp(); break;
    case LinkAction::CommandHelp: OutputWindowHooks.ShowCommandHelp(request.Topic); break;
    case LinkAction::FixCpuMismatch: FixCpuMismatch(); break;
    case LinkAction::Desktop: QDesktopServices::openUrl(Link); break;
    case LinkAction::None: break;
  }
}

void ZvRaiseWindow(QWidget* Dock) {
  if (RemoteMode || !Dock) return;
  Dock->show();
  Dock->activateWindow();
  Dock->raise();
  // The main child: the command input of the output window, else the dock's contents.
  QWidget* child = Dock;
  if (auto* dock = qobject_cast<QDockWidget*>(Dock); dock && dock->widget()) child = dock->widget();
  if (OutputWindow && Dock == OutputWindow) child = OutputWindow->CommandCombo;
  child->setFocus(Qt::OtherFocusReason);
}
