/*
 * Small widget helpers plus the two message presenters that InstallMessageBoxPresenters()
 * registers for errors and internal errors. Both presenters block in a modal box until it is
 * answered, except on the offscreen platform, where they print to stderr and return at once.
 */
#include "ZvWidgets.h"

#include <QApplication>
#include <cstdio>
#include <QLayout>
#include <QMessageBox>
#include <QWidget>

#include "OutsideTextView.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvMainWindow.h"
#include "ZvMain.h"

void CompactLayouts(QObject* Root, int Margin, int Spacing) {
  if (!Root) return;
  QList<QLayout*> layouts = Root->findChildren<QLayout*>();
  // findChildren() leaves out Root itself, so a Root that is a layout is added by hand.
  if (auto* own = qobject_cast<QLayout*>(Root)) layouts.prepend(own);
  for (QLayout* layout : layouts) {
    QMargins m = layout->contentsMargins();
    if (m.left() > Margin || m.top() > Margin || m.right() > Margin || m.bottom() > Margin ||
        layout->spacing() > Spacing) {
      // One margin above the limit resets all four: with Margin 4, margins of 9, 2, 2, 2 become 4,
      // 4, 4, 4, so small ones may grow.
      layout->setContentsMargins(Margin, Margin, Margin, Margin);
      if (layout->spacing() > 0) layout->setSpacing(Spacing);
    }
  }
}

const char* SourceFileIconName(int Language) {
  switch (Language) {
    case 0: return ":/asm_file_16x16.ico";
    case 1: return ":/c_file_16x16.ico";
    case 5:
    case 6: return ":/cpp_file_16x16.ico";
    default: return ":/blank_file_16x16.ico";
  }
}

QIcon SourceFileIcon(int Language) { return QIcon(SourceFileIconName(Language)); }

// Timers and posted events still run, so a caller may find its state changed on return; user input
// stays queued for a later pass.
void ZvProcessEvents() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

namespace {
// Headless (the offscreen platform) nobody can answer a box: the text goes to stderr.
bool Headless() { return QGuiApplication::platformName() == "offscreen"; }

void BoxPresenter(const char* Caption, const char* Text) {
  if (Headless()) {
    std::fprintf(stderr, "%s: %s\n", Caption, Text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(Caption), QString::fromUtf8(Text), QMessageBox::Ok);
  ZvPlainBox(&box);
  // Set before exec(), because changing the flags of a visible widget hides it.
  box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
  box.exec();
}

void InternalErrorBox(const char* DetailHtml) {
  if (Headless()) {
    std::fprintf(stderr, "Internal Error: Zv4 experienced an internal error and will now close. %s\n", DetailHtml);
    return;
  }
  QMessageBox box(MainWindow);
  box.setWindowTitle("Qel Zorvan 4");
  box.setIconPixmap(QPixmap(":/Sad.png"));
  box.setStandardButtons(QMessageBox::Ok);
  QPalette palette = box.palette();
  palette.setColor(QPalette::Window, Qt::white);
  box.setPalette(palette);
  box.setTextFormat(Qt::RichText);
  // The detail is rendered as HTML, so plain text with < or & must come escaped. Both values go
  // into one arg() call, which leaves a "%1" inside the detail as it is.
  box.setText(QString("<h2>Internal Error</h2><p>Zv4 experienced an internal error and will now close.<br>"
                      "Version %1</p>%2")
                  .arg(kZvVersion, QString::fromUtf8(DetailHtml)));
  box.exec();
}
}  // namespace

void InstallMessageBoxPresenters() {
  SetErrorBoxPresenter(&BoxPresenter);
  SetInternalErrorPresenter(&InternalErrorBox);
}
