// The jump dialog (see JumpWindow.h).
#include "JumpWindow.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>

#include "Sdb.h"
#include "ZvAddressExpr.h"
#include "ZvEvents.h"
#include "ZvMainWindow.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

namespace {
// Asks for an address expression, posts the resolved location as an event and keeps a history of
// the typed texts. OpenJumpWindow creates the one dialog on first use and runs it again on later
// calls. Return and OK both end in returnPressed, which parses the text, posts or prints the
// outcome, records the text and closes the dialog. Combo entry 0 is always empty, and History and
// UpdateHistory count on that.
ZvJumpWindow* Instance = nullptr;
constexpr int kHistoryTexts = 15;
}  // namespace

ZvJumpWindow* JumpWindow() { return Instance; }

// Tab is caught here because QWidget::event would use it to move the focus before keyPressEvent is
// reached.
bool ZvJumpCombo::event(QEvent* Event) {
  if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Tab) {
    Event->accept();
    return true;
  }
  return QComboBox::event(Event);
}

void ZvJumpCombo::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Tab) {
    Event->accept();
    return;
  }
  QComboBox::keyPressEvent(Event);
}

ZvJumpWindow::ZvJumpWindow(QWidget* Parent) : QDialog(Parent) {
  Instance = this;
  setWindowTitle("Move cursor to...");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setSizeGripEnabled(true);
  Combo = new ZvJumpCombo(this);
  Combo->setEditable(true);
  // Falls back to 8 pixels while no text cell width is known, which makes the minimum width 520.
  const int Cell = ZvPreferences.TextCell.width() > 0 ? ZvPreferences.TextCell.width() : 8;
  Combo->setMinimumWidth(65 * Cell);
  QSizePolicy Policy = Combo->sizePolicy();
  Policy.setHorizontalStretch(1);
  Combo->setSizePolicy(Policy);
  Combo->setMaxVisibleItems(15);
  Combo->setMaxCount(25);
  // The dialog keeps the history itself, the same way for Return and for OK.
  Combo->setInsertPolicy(QComboBox::NoInsert);
  Combo->setDuplicatesEnabled(true);
  Combo->setCompleter(nullptr);
  Combo->addItem(QString());
  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  auto* Layout = new QHBoxLayout(this);
  Layout->addWidget(Combo);
  Layout->addWidget(Buttons);
  connect(Combo->lineEdit(), &QLineEdit::returnPressed, this, &ZvJumpWindow::returnPressed);
  connect(Buttons, &QDialogButtonBox::accepted, this, &ZvJumpWindow::returnPressed);
}

ZvJumpWindow::~ZvJumpWindow() {
  if (Instance == this) Instance = nullptr;
}

QStringList ZvJumpWindow::History() const {
  QStringList Texts;
  for (int i = 1; i < Combo->count(); ++i) Texts << Combo->itemText(i);
  return Texts;
}

void ZvJumpWindow::UpdateHistory(const QString& Text) {
  QStringList Texts = History();
  // The old texts were read before the combo is cleared below. A sixteenth text pushes out the
  // oldest; a repeated text is listed again.
  Texts.prepend(Text);
  while (Texts.size() > kHistoryTexts) Texts.removeLast();
  Combo->clear();
  Combo->addItem(QString());
  Combo->addItems(Texts);
  Combo->setCurrentIndex(0);
  Combo->setEditText(QString());
}

void ZvJumpWindow::returnPressed() {
  const QString Typed = Combo->currentText();
  // UpdateHistory empties the edit, so a second signal for the same key press stops here.
  if (Typed.isEmpty()) return;
  // The whole text, a location in a space the CPU has; else the one line says why.
  const QByteArray Text = Typed.trimmed().toLocal8Bit();
  TargetRange At;
  std::string Refusal;
  if (ParseTargetRange(std::string_view(Text.constData(), size_t(Text.size())), RangeRules{}, kResolveSilent, &At,
                       &Refusal)) {
    auto* Event = new ZvCustomEvent(kZvShowDebugLocation);
    Event->Value2 = uint32_t(At.Space());
    // Only the first address counts if the expression names a range.
    Event->Value3 = At.First();
    ZvPostEvent(Event);
  } else if (Refusal.rfind("Unknown identifier", 0) == 0) {
    ZvPrint("Move cursor: Target not found.\n");
  } else {
    ZvPrint("Move cursor: %.300s\n", Refusal.c_str());
  }
  // A text that could not be resolved is recorded too, untrimmed, so it can be picked and
  // corrected next time.
  UpdateHistory(Typed);
  accept();
}

int OpenJumpWindow() {
  // The constructor stores itself in Instance, so the result of new is not needed. The dialog is
  // only hidden when it finishes, which keeps its history.
  if (!Instance) new ZvJumpWindow(MainWindow);
  return Instance->exec();
}

ZV_COMPONENT(JumpWindow, kLayerViews) {
  AddActionHandler("actionJump_to_Location", [] { OpenJumpWindow(); });
}
