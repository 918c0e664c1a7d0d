/*
 * Carries events from any thread to one registered receiver object, either queued or delivered
 * while the caller waits. The post functions fill a heap event and hand it to ZvPostEvent, which
 * queues it or drops it when no receiver is set. The marshal functions go through SendToGui, which
 * blocks until the GUI thread has handled the event and reports the outcome as a code. An internal
 * error takes the queued path too, but is presented on the spot and ends the process when raised
 * on the GUI thread or when nobody can receive it.
 */
#include "ZvEvents.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <QCoreApplication>
#include <QObject>

#include "GuiThread.h"
#include "Win32Error.h"

ZvCustomEvent::~ZvCustomEvent() = default;

namespace {
// Guards the receiver against being withdrawn while another thread posts to it.
std::mutex ReceiverLock;
QObject* Receiver = nullptr;
}  // namespace

void ZvSetEventReceiver(QObject* NewReceiver) {
  std::lock_guard<std::mutex> lock(ReceiverLock);
  Receiver = NewReceiver;
}

QObject* ZvEventReceiver() {
  std::lock_guard<std::mutex> lock(ReceiverLock);
  return Receiver;
}

// Takes ownership of Event in both outcomes: Qt's queue deletes it after delivery, or it is
// deleted here and the result is false. Callers must not touch it afterwards. Posting only queues,
// so no handler runs while the lock is held.
bool ZvPostEvent(ZvCustomEvent* Event) {
  {
    std::lock_guard<std::mutex> lock(ReceiverLock);
    if (Receiver) {
      QCoreApplication::postEvent(Receiver, Event);
      return true;
    }
  }
  delete Event;
  return false;
}

namespace {
void PostWith(uint16_t Code, const char* Text, uint32_t Value = 0) {
  auto* event = new ZvCustomEvent(Code);
  if (Text) event->Text = Text;
  event->Value = Value;
  ZvPostEvent(event);
}
}  // namespace

void ZvPostBoxInfo(const char* Text) { PostWith(kZvBoxInfo, Text); }
void ZvPostRunState(uint8_t Running) { PostWith(kZvRunState, nullptr, Running); }
void ZvPostDeviceStatus(const char* Text, const char* ToolTip) {
  auto* event = new ZvCustomEvent(kZvDeviceStatus);
  if (Text) event->Text = Text;
  if (ToolTip) event->Text2 = ToolTip;
  ZvPostEvent(event);
}
void ZvPostInterfaceStatus(const char* Text) { PostWith(kZvInterfaceStatus, Text); }
void ZvPostEjtagAccessError(uint32_t Method, uint32_t Address) {
  auto* event = new ZvCustomEvent(kZvEjtagAccessError);
  event->Value = Method;
  event->Value2 = Address;
  event->Value3 = 0;
  ZvPostEvent(event);
}
void ZvPostSdiError(const char* Text) { PostWith(kZvSdiError, Text); }
void ZvPostScopeNotification() { PostWith(kZvScopeNotification, nullptr); }
void ZvPostPipeState(uint32_t State) { PostWith(kZvPipeState, nullptr, State); }

namespace {
// The result is 0 once the receiver was sent the event, whatever its handler did with it. On the
// GUI thread nothing is sent, and the code tells the caller to act itself.
uint8_t SendToGui(ZvCustomEvent* Event) {
  if (IsGuiThread()) {
    delete Event;
    return uint8_t(win32::kAlreadyAssigned);  // 85: do the work in place
  }
  bool delivered = false;
  RunOnGuiThreadBlocking([&] {
    // Runs on the GUI thread, which owns the main window's lifetime.
    QObject* receiver = ZvEventReceiver();
    if (receiver) {
      QCoreApplication::sendEvent(receiver, Event);
      delivered = true;
    }
  });
  // sendEvent, unlike postEvent, leaves ownership with the sender.
  delete Event;
  return delivered ? 0 : uint8_t(win32::kInvalidHandle);
}
}  // namespace

uint8_t ZvMarshalToGuiThread(uint16_t Code, const char* Text) {
  auto* event = new ZvCustomEvent(Code);
  if (Text) event->Text = Text;
  return SendToGui(event);
}

uint8_t ZvMarshalToGuiThreadAt(uint16_t Code, uint32_t Value, uint32_t LocKind, uint32_t LocValue) {
  auto* event = new ZvCustomEvent(Code);
  event->Value = Value;
  event->Value2 = LocKind;
  event->Value3 = LocValue;
  return SendToGui(event);
}

namespace {
void StderrInternalError(const char* DetailHtml) {
  std::fprintf(stderr, "Internal Error: Zv4 experienced an internal error and will now close. %s\n",
               DetailHtml);
}
std::atomic<InternalErrorPresenter> ErrorPresenter{&StderrInternalError};
}  // namespace

InternalErrorPresenter SetInternalErrorPresenter(InternalErrorPresenter Presenter) {
  // A null Presenter restores the stderr one, so the pointer loaded later is never null. The
  // previous presenter is returned.
  return ErrorPresenter.exchange(Presenter ? Presenter : &StderrInternalError);
}

void ZvInternalError(const char* File, uint32_t Line, const char* Text) {
  std::string detail;
  if (File) {
    char buffer[1024];
    // Text that does not fit is cut to 1023 characters, which can lose the closing tag.
    std::snprintf(buffer, sizeof buffer, "<p>%s:%u<br>%s</p>", File, Line, Text ? Text : "");
    detail = buffer;
  } else {
    detail = Text ? Text : "";
  }
  if (IsGuiThread()) {
    ErrorPresenter.load()(detail.c_str());
    // _Exit flushes no streams and runs no destructors, so buffered output is written first.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  auto* event = new ZvCustomEvent(kZvInternalError);
  event->Text = detail;
  if (!ZvPostEvent(event)) {
    // No main window to show it: report here and end as the GUI thread would.
    ErrorPresenter.load()(detail.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
  }
}
