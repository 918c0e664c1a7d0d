/*
 * Puts forms into the MDI area as sub-windows and later closes or raises those sub-windows given
 * only the form. The link is the parent chain: closing and raising both go through SubWindowOf, so
 * the form may sit at any depth inside its sub-window. The installed area is the only state kept
 * here.
 */
#include "ZvForms.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QWidget>

#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvMainWindow.h"

namespace {
// Becomes null by itself when the installed area is destroyed; AreaInstalled stays set, so
// FormArea then returns null and does not fall back to the main window's area.
QPointer<QMdiArea> InstalledArea;
bool AreaInstalled = false;
}  // namespace

QMdiArea* FormArea() {
  if (AreaInstalled) return InstalledArea.data();
  return MainWindow ? MainWindow->MdiArea : nullptr;
}

void SetFormArea(QMdiArea* Area) {
  InstalledArea = Area;
  AreaInstalled = Area != nullptr;
}

void ZvSetWindowTitle(QWidget* Widget, const char* Title) {
  if (Widget) Widget->setWindowTitle(QString::fromLocal8Bit(Title ? Title : ""));
}

void NormaliseFormSize(uint32_t* Columns, uint32_t* Rows) {
  if (*Columns > 150) *Columns = 150;
  if (*Columns == 0 && *Rows == 0) {
    *Columns = 80;
    *Rows = 25;
  }
}

void NoticeViewMode(QObject* Form, uint32_t* Seen) {
  if (*Seen == ZvConfig.ViewMode) return;
  *Seen = ZvConfig.ViewMode;
  // Posted, not sent, so the form handles it after the current resize; the event queue deletes the
  // event.
  if (*Seen == 0) QCoreApplication::postEvent(Form, new QEvent(QEvent::Type(kZvDeferredRefresh)));
}

QMdiSubWindow* AddFormToArea(QMdiArea* Area, QWidget* Form) {
  QMdiSubWindow* sub = Area->addSubWindow(Form);
  sub->move(20, 20);
  Form->show();
  sub->show();
  return sub;
}

QMdiSubWindow* SubWindowOf(const QWidget* Form) {
  for (QWidget* w = Form ? Form->parentWidget() : nullptr; w; w = w->parentWidget())
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) return sub;
  return nullptr;
}

bool ZvCloseForm(QWidget* Form) {
  QMdiSubWindow* sub = SubWindowOf(Form);
  return sub && sub->close();
}

void BringFormToFront(QWidget* Form) {
  QMdiSubWindow* sub = SubWindowOf(Form);
  if (!sub) {
    Form->raise();
    return;
  }
  if (sub->isMinimized()) sub->showNormal();
  sub->show();
  if (sub->mdiArea()) sub->mdiArea()->setActiveSubWindow(sub);
  sub->raise();
}

FormKey ClassifyFormKey(const QKeyEvent* Event) {
  const int key = Event->key();
  switch (key) {
    case Qt::Key_Escape: case Qt::Key_Tab: case Qt::Key_Backspace: case Qt::Key_Return:
    case Qt::Key_Delete: case Qt::Key_Home: case Qt::Key_End: case Qt::Key_Left:
    case Qt::Key_Up: case Qt::Key_Right: case Qt::Key_Down: case Qt::Key_PageUp:
    case Qt::Key_PageDown: case Qt::Key_F5:
      return {FormKey::Virtual, QtKeyToVirtualKey(key)};
    default:
      break;
  }
  // Qt's codes for non-character keys lie far above 255 and end here as Other. For the rest the
  // typed text decides: "a" gives 65, while "ÿ" has the upper case U+0178 (376) and gives
  // Character with code 0.
  if (key < 1 || key > 255) return {};
  const QString text = Event->text();
  const int code = text.isEmpty() ? key : text.at(0).toUpper().unicode();
  return code > 0 && code < 256 ? FormKey{FormKey::Character, code} : FormKey{FormKey::Character, 0};
}
