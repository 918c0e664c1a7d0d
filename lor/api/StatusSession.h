#pragma once
// The version information of every device behind a transport: it waits for the
// transport to be free, reads each device's version and running image, fills one row per
// device, and starts the updater program for a device without a usable application or
// when a newer firmware file lies in the current folder. Plain logic behind StatusView.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LorMail.h"
#include "NamedLock.h"
#include "Transport.h"

namespace lor {

// The lines (without "Lor: ") the version dialog writes for a mail: only the mails it
// sends and takes are named (device count, version and slot information); any other
// is "Unknown LOR mail" and its code.
std::vector<std::string> TraceStatusMail(const uint8_t* Mail, size_t Length);

class StatusView {
 public:
  virtual ~StatusView() = default;
  virtual void SetCell(int Row, int Column, const std::string& Text) = 0;
  virtual void DeleteRows() = 0;
  virtual void StartTimer(int Id, int Ms) = 0;
  virtual void KillTimer(int Id) = 0;
  virtual void StartUpdater(const std::string& Transport) = 0;
  virtual LorCallback Callback() = 0;
};

class StatusSession {
 public:
  enum State { WAIT_MUTEX, WAIT_DEVICE, WAIT_COUNT, WAIT_VERSION, WAIT_INFO_CURRENT, WAIT_INFO_OTHER,
               DEVICE_ERROR, DONE };
  static constexpr size_t kMaxDevices = 10;

  StatusSession(StatusView& View, std::string Transport) : View(View), TransportName(std::move(Transport)) {}
  ~StatusSession() { Close(); }

  void Opened() { EnterState(WAIT_MUTEX); }
  void Timer(int Id);
  void DeviceAbsent();
  void DevicePresent();
  void MailsWaiting();
  void HandleMail(const uint8_t* Mail, size_t Length);
  void Close();  // unbinds the transport and frees it for others
  int CurrentState() const { return Current; }
  // Sends mails to Sink in place of a transport (tests drive the session mail by mail).
  void SetMailSink(std::function<void(const LorMail&)> Sink) { MailSink = std::move(Sink); }

 private:
  struct Device {
    DeviceVersion Version;
    SlotInfo Now, Other;
  };
  void EnterState(int State);
  void Send(const LorMail& Mail);
  void Trace(const uint8_t* Mail, size_t Length);

  StatusView& View;
  std::string TransportName;
  TransportLibrary Transport;
  std::function<void(const LorMail&)> MailSink;
  NamedLock Lock;
  bool Present = false;
  int Current = -1;
  uint8_t NumDevices = 0, Index = 0;
  std::vector<Device> Devices = std::vector<Device>(kMaxDevices);
};

}  // namespace lor
