#pragma once
// An MDI area of its own for the OS views' windows in a test: opened on demand, its
// windows closed and deleted at the end; the tree window whose title starts with a text.
#include <QCoreApplication>
#include <QMdiArea>
#include <QTreeWidget>
#include <memory>

#include "ZvForms.h"
#include "ZvPreferences.h"
#include "ZvTreeForm.h"

struct OsFormArea {
  void Open() {
    Area = std::make_unique<QMdiArea>();
    Area->resize(1400, 900);
    Area->show();
    SetFormArea(Area.get());
    MeasureTextCell();
  }
  void Close() {
    if (!Area) return;
    Area->closeAllSubWindows();
    SetFormArea(nullptr);
    Area.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QList<ZvTreeForm*> Trees() const { return Area->findChildren<ZvTreeForm*>(); }
  ZvTreeForm* Tree(const QString& TitleStart) const {
    for (ZvTreeForm* f : Trees())
      if (f->windowTitle().startsWith(TitleStart)) return f;
    return nullptr;
  }
  std::unique_ptr<QMdiArea> Area;
};
