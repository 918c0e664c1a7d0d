#pragma once
// The real output window with the command interpreter behind it: lines are typed into
// its input key by key and Return pressed, as a user does; what is printed travels as
// events to the window (through the main window's dispatcher) and is read back from it.
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextBrowser>
#include <string>

#include "EventPump.h"
#include "FrameTestApp.h"
#include "ZvCommandTable.h"
#include "ZvEvents.h"
#include "ZvMainWindow.h"
#include "ZvOutputWindow.h"
#include "ZvRegistry.h"

class OutputHarness {
 public:
  OutputHarness() {
    FrameTestApp();
    // Every linked component afresh: the commands, the actions and the frame's seams.
    ResetRegistries();
    InstallComponents();
    ResetCommandTable();
    BuildCommandTable();
    Window = new ZvOutputWindow;
    Window->show();
    ZvSetEventReceiver(&Pump);
  }
  ~OutputHarness() {
    Settle();
    ZvSetEventReceiver(nullptr);
    delete Window;
    ResetCommandTable();
    ResetRegistries();
  }
  // Types Line key by key into the input (which also updates the hint) without Return.
  void Keys(const QString& Line) {
    for (QChar c : Line) {
      QKeyEvent key(QEvent::KeyPress, c.unicode(), Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(Window->CommandCombo, &key);
    }
  }
  // Types Line and presses Return; the printed text has arrived when this returns.
  void Type(const QString& Line) {
    Keys(Line);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(Window->CommandCombo, &enter);
    Settle();
  }
  // Lets posted events (printed text) arrive.
  void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  std::string Output() {
    Settle();
    return Window->OutputText->toPlainText().toStdString();
  }
  // The output since the last call.
  std::string Take() {
    std::string all = Output();
    std::string fresh = all.substr(std::min(Seen, all.size()));
    Seen = all.size();
    return fresh;
  }
  void Clear() {
    Window->OutputText->clear();
    Seen = 0;
  }

  EventPump Pump;
  ZvOutputWindow* Window = nullptr;
  size_t Seen = 0;
};
