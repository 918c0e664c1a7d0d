#pragma once
// What the chip-view tests on the models share: the application object made before any
// fixture makes a plain one (include this header first), and an MDI area of their own
// into which the views open, with the one open view and its lines.
#include <QApplication>
#include <QMdiArea>
#include <cstdlib>
#include <string>

#include "FrameTestApp.h"
#include "ZvForms.h"
#include "ZvViewForm.h"

namespace sc144xxtest {
inline const bool kApplication = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();

class ViewArea {
 public:
  ViewArea() {
    Area.resize(800, 600);
    SetFormArea(&Area);
  }
  ~ViewArea() {
    for (ZvViewForm* View : Area.findChildren<ZvViewForm*>()) ZvCloseForm(View);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetFormArea(nullptr);
  }
  // The one open view, or null.
  ZvViewForm* Only() {
    auto Views = Area.findChildren<ZvViewForm*>();
    return Views.size() == 1 ? Views[0] : nullptr;
  }
  void Close(ZvViewForm* View) {
    ZvCloseForm(View);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static std::string Line(ZvViewForm* View, uint32_t N) { return View->Lines.at(N).Text; }

 private:
  QMdiArea Area;
};
}  // namespace sc144xxtest
