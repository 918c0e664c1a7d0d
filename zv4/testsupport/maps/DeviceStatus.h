#pragma once
// The device texts that SoC detection posts to the status bar, collected while the object
// lives ("text|tool tip", or the text alone). Makes the test's application object once.
#include <QCoreApplication>
#include <QObject>
#include <string>
#include <vector>

#include "ZvEvents.h"

class DeviceStatus : public QObject {
 public:
  explicit DeviceStatus(bool WithToolTip = true) : WithToolTip(WithToolTip) {
    App();
    ZvSetEventReceiver(this);
  }
  ~DeviceStatus() override { ZvSetEventReceiver(nullptr); }
  bool event(QEvent* Event) override {
    if (Event->type() != QEvent::Type(kZvDeviceStatus)) return QObject::event(Event);
    auto* e = static_cast<ZvCustomEvent*>(Event);
    Texts.push_back(WithToolTip ? e->Text + "|" + e->Text2 : e->Text);
    return true;
  }
  std::vector<std::string> Taken() {
    QCoreApplication::sendPostedEvents(this);
    return std::move(Texts);
  }
  std::vector<std::string> Texts;

  static QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "zvsoctest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
  }

 private:
  bool WithToolTip;
};
