#pragma once
// Work that starts outside the GUI thread (probe-library threads, the remote-control
// pipe, load workers, the poll timer) travels to the GUI thread as one ZvCustomEvent
// posted to the main window, or sent synchronously with ZvMarshalToGuiThread.
// QtCore only: the main window registers itself as the receiver.
#include <cstdint>
#include <string>

#include <QEvent>

class QObject;
class QWaitCondition;

// Event codes (the QEvent type). The main window handles 1001 to 1033.
enum ZvEventCode : uint16_t {
  kZvPollTick = 1001,
  kZvOutputLine = 1002,
  kZvCompleteCommand = 1003,
  kZvScopeNotification = 1004,
  kZvPrepareSdbLoad = 1005,
  kZvFinishLoad = 1006,
  kZvUpdateBptViews = 1008,
  kZvTabPressed = 1010,
  kZvPrintText = 1011,
  kZvPrintHtml = 1012,
  kZvProcessChanged = 1013,
  kZvShowDebugLocation = 1014,
  kZvProbeArrived = 1015,
  kZvUpdateDownloadFinished = 1016,
  kZvUpdateDownloadVersion = 1017,
  kZvRestart = 1018,
  kZvStopInOtherModule = 1019,
  kZvSdiError = 1020,
  kZvDeleteAllBreakpoints = 1021,
  kZvSourceFocusRange = 1022,
  kZvUpdateSrcBptMarks = 1023,
  kZvPressReturn = 1024,
  kZvDeferredRefresh = 1025,
  kZvDeviceStatus = 1026,
  kZvInternalError = 1027,
  kZvInterfaceStatus = 1028,
  kZvRunState = 1029,
  kZvCpuRunControl = 1030,
  kZvBoxInfo = 1031,
  kZvEjtagAccessError = 1032,
  kZvDeviceListChanged = 1033,
  // Not a code of the table: the remote-control pipe's state (0 disconnected,
  // 1 connected, 2 request waiting) in Value, for ZvrPipeEvent.
  kZvPipeState = 0x800D,
};

class ZvCustomEvent : public QEvent {
 public:
  explicit ZvCustomEvent(uint16_t Code) : QEvent(QEvent::Type(Code)) {}
  ~ZvCustomEvent() override;
  uint16_t Code() const { return uint16_t(type()); }

  QWaitCondition* WaitCondition = nullptr;  // woken (all) after the main window handled it
  uint32_t Value = 0;
  std::string Text;   // first text (narrow, as printed)
  std::string Text2;  // second text (a tool tip)
  uint32_t Value2 = 0, Value3 = 0;  // first location: kind, value
  uint32_t Value4 = 0, Value5 = 0;  // second location: kind, value
};

// The object that receives posted and sent events: the main window publishes itself
// in its constructor and withdraws in its destructor. Null: events are dropped.
void ZvSetEventReceiver(QObject* Receiver);
QObject* ZvEventReceiver();

// Posts Event to the main window (any thread); the event then belongs to the queue.
// Without a main window the event is deleted. Returns false when it was dropped.
bool ZvPostEvent(ZvCustomEvent* Event);

void ZvPostBoxInfo(const char* Text);
void ZvPostRunState(uint8_t Running);
void ZvPostDeviceStatus(const char* Text, const char* ToolTip = nullptr);
void ZvPostInterfaceStatus(const char* Text);
void ZvPostEjtagAccessError(uint32_t Method, uint32_t Address);
void ZvPostSdiError(const char* Text);
void ZvPostScopeNotification();
void ZvPostPipeState(uint32_t State);

// Synchronous hand-over. On a worker thread the event is sent to the main window, the
// call returns after the GUI thread handled it, and the result is 0 (6 when no main
// window exists: nothing ran). On the GUI thread nothing is sent and the result is 85:
// the caller does the work itself, in place. A worker must not call this while the
// GUI thread waits for that worker.
uint8_t ZvMarshalToGuiThread(uint16_t Code, const char* Text = nullptr);
// The same with Value and a location (kind, value) in Value2 and Value3.
uint8_t ZvMarshalToGuiThreadAt(uint16_t Code, uint32_t Value, uint32_t LocKind,
                               uint32_t LocValue);

// A broken internal invariant. In the GUI thread the presenter shows the detail
// ("<p>file:line<br>text</p>", or the text alone) and the process ends with code 1;
// elsewhere event 1027 carries the detail to the GUI thread.
void ZvInternalError(const char* File, uint32_t Line, const char* Text);
using InternalErrorPresenter = void (*)(const char* DetailHtml);
InternalErrorPresenter SetInternalErrorPresenter(InternalErrorPresenter Presenter);
