/*
 * Places chip windows in the form area, sized so that each keeps its own dimensions inside the
 * sub-window's frame.
 */
#include "Da14xxxWindowSupport.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWidget>

#include "ZvForms.h"
#include "ZvOutputWindow.h"
#include "ZvPrint.h"
#include "ZvWidgets.h"

bool ShowChipWindow(QWidget* Window) {
  CompactLayouts(Window, 6, 3);
  QMdiArea* Area = FormArea();
  // After false the caller's pointer dangles.
  if (!Area) {
    delete Window;
    return false;
  }
  // The sub-window takes the size the window was given.
  const QSize Wanted = Window->size();
  // The size difference is the frame: if that takes 8x30, a 400x300 window needs a 408x330
  // sub-window.
  QMdiSubWindow* Sub = AddFormToArea(Area, Window);
  Sub->resize(Wanted + (Sub->size() - Window->size()));
  return true;
}

void ActivateChipWindow(QWidget* Window) { BringFormToFront(Window); }

void RaiseOutputAfterClose() {
  if (OutputWindow) ZvRaiseWindow(OutputWindow);
}

