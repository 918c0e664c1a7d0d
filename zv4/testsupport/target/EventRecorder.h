#pragma once
// Receives the events that the target layer posts to the main window (box information,
// interface status, restart, probe arrival, printed texts), in place of the main window.
#include <QCoreApplication>
#include <QObject>

#include <string>
#include <vector>

#include "ZvEvents.h"

struct RecordedEvent {
  uint16_t Code;
  uint32_t Value;
  std::string Text;
};

class EventRecorder : public QObject {
 public:
  EventRecorder() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "target_test";
      static char* argv[] = {name, nullptr};
      static QCoreApplication* app = new QCoreApplication(argc, argv);
      (void)app;
    }
    ZvSetEventReceiver(this);
  }
  ~EventRecorder() override { ZvSetEventReceiver(nullptr); }

  bool event(QEvent* E) override {
    if (E->type() >= QEvent::Type(1001) && E->type() <= QEvent::Type(1033)) {
      auto* e = static_cast<ZvCustomEvent*>(E);
      Events.push_back({e->Code(), e->Value, e->Text});
      return true;
    }
    return QObject::event(E);
  }
  // Delivers what was posted so far and returns everything recorded.
  const std::vector<RecordedEvent>& Take() {
    QCoreApplication::sendPostedEvents(this);
    return Events;
  }
  std::vector<std::string> TextsOf(uint16_t Code) {
    std::vector<std::string> out;
    for (const auto& e : Take())
      if (e.Code == Code) out.push_back(e.Text);
    return out;
  }
  // Everything printed, in order (plain and HTML).
  std::string Printed() {
    std::string out;
    for (const auto& e : Take())
      if (e.Code == kZvPrintText || e.Code == kZvPrintHtml || e.Code == kZvOutputLine)
        out += e.Text + (e.Code == kZvOutputLine ? "\n" : "");
    return out;
  }
  void Clear() {
    Take();
    Events.clear();
  }

 private:
  std::vector<RecordedEvent> Events;
};
