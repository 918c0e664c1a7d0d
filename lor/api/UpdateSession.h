#pragma once
// The update of one device behind a transport: the device dialogue (count, name,
// version, slot or map information), the choice and check of the firmware file, and the
// update itself (erase, write with up to two blocks in flight, verify by CRC, switch).
// The session is plain logic: the window it drives, its timers and the posting of
// commands come through UpdateView, so tests can run it without a window.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "HexImage.h"
#include "LorMail.h"
#include "Transport.h"
#include "UpdateLog.h"
#include "UpdatePlan.h"

namespace lor {

// Control and text ids of the update window.
enum UpdateItem : int {
  kDeviceName = 102,
  kDeviceVersion = 103,
  kFileVersion = 104,
  kBrowse = 106,
  kFileField = 107,
  kRevert = 109,
  kUpdate = 110,
  kClose = 111,
  kStatus = 113,
  kPercent = 114,
  kRemaining = 115,
  kIdOk = 1,
};

// The library's one table of texts; "ResId %d" for an id it does not hold.
std::string LorText(int Id);

enum UpdateState : int {
  WAIT_DEVICE, DEVICE_ERROR, WAIT_COUNT, WAIT_NAME, WAIT_VERSION, ST_WAIT_INFO_OTHER,
  ST_WAIT_INFO_CURRENT, WAIT_MAP_COUNT, WAIT_MAP_INFO, WAIT_FILE, BAD_FILE, READY, WAIT_PATCH,
  WAIT_SECTOR, WAIT_RANGE, WAIT_WRITE, WAIT_CRC, WAIT_BOOT_MODE, WAIT_MAIN_MODE,
  WAIT_OTHER_MODE, WAIT_REVERT_MODE, ST_SUCCESS, FAILED,
};
const char* UpdateStateName(int State);

class UpdateView {
 public:
  virtual ~UpdateView() = default;
  virtual void SetText(int Item, const std::string& Text) = 0;
  virtual void Enable(int Item, bool On) = 0;
  virtual std::string FileField() = 0;
  virtual void SetFileField(const std::string& Text) = 0;
  virtual void SetProgressRange(uint64_t Total) = 0;
  virtual void SetProgressPosition(uint64_t Position) = 0;
  virtual void StartTimer(int Id, int Ms) = 0;
  virtual void KillTimer(int Id) = 0;
  virtual void PostCommand(int Item) = 0;  // handled later by Command()
  virtual void EndDialog() = 0;
  virtual void ErrorBox(uint32_t Code, const std::string& Caption) = 0;
  // True when nobody can answer the window (no display): in automatic mode a file that
  // cannot be used then ends the run as a failure instead of waiting for a choice.
  virtual bool Unattended() const = 0;
  virtual uint64_t NowMs() const = 0;
  // The function the transport calls with its events (it posts them to the window).
  virtual LorCallback Callback() = 0;
};

class UpdateSession {
 public:
  UpdateSession(UpdateView& View, UpdateLog& Log, std::string Transport, std::string DevicePath,
                const char* File);
  ~UpdateSession();

  void Opened();  // the window exists: texts, controls, timer 1
  void DeviceAbsent();
  void DevicePresent();
  void MailsWaiting();
  void Timer(int Id);
  void Command(int Item);  // buttons, IDOK, IDCANCEL (2), WM_CLOSE (-1)
  void Browsed(const std::string& Path);  // after the file dialog (Cancel: the old text)

  int State() const { return Current; }
  // Whether the run ended as it should: in automatic mode only a completed update counts.
  bool Succeeded() const;
  bool Automatic() const { return WasGiven; }
  // Feeds one mail as if it came from the transport (tests; MailsWaiting uses it too).
  void HandleMail(const uint8_t* Mail, size_t Length);
  // Sends mails to Sink in place of a transport (tests drive the session mail by mail).
  void SetMailSink(std::function<void(const LorMail&)> Sink) { MailSink = std::move(Sink); }

 private:
  struct Slot {
    SlotInfo Info;
    bool Known = false;
  };
  void Log(const std::string& Text) { Logger.Line(Text); }
  void EnterState(int State);
  void Send(const LorMail& Mail);
  void Terminate();
  void ClearDevice();
  void FinishTwoSlot();
  void FinishOneMap();
  void AutoSelectFile(const LorDeviceInfo& Device);
  void ProcessFile();
  void NoUsableFile();
  // After a switch whose confirm was lost: success when the device runs the file's image.
  bool CheckSwitch(const uint8_t RunningDate[5]);
  void EnableFileControls(bool On);
  void EnableRevert(bool On);  // the Revert button, whose state Revert and Terminate ask
  std::string VersionText(const uint8_t LinkDate[5], const std::string& Label) const;
  void NotExpected(uint8_t Code);
  bool TwoSlots() const { return Device.LorVersion >= 0x200; }
  LorDeviceInfo SearchInfo() const;
  void RevertNow();
  // The update procedure.
  void StartUpdate();
  void StartErase();
  void EraseNextSector();
  void EraseNextRanges();
  void WriteNext(bool Final);
  void VerifyNext();
  void SwitchDevice();
  void ResetProgress(uint64_t Total);
  void ShowProgress(uint64_t Done, bool WithTexts = true);

  UpdateView& View;
  UpdateLog& Logger;
  std::string TransportName, DevicePath, FileText;
  bool FileGiven = false, WasGiven = false;
  TransportLibrary Transport;
  std::function<void(const LorMail&)> MailSink;
  bool Present = false;
  int Current = -1;
  int StatusText = 120;
  DeviceVersion Device;
  bool HaveVersion = false;
  std::string DeviceName;
  SlotInfo Map;
  Slot Other, Now;  // the slot that does not run, the one that runs
  bool RevertPossible = false;
  bool RevertEnabled = false;
  unsigned ResetCounter = 0;
  int Escapes = 0;
  bool Ended = false;
  bool Reached = false;  // an update ended in success
  bool Started = false;  // an update was started
  bool SwitchUnconfirmed = false;
  // The loaded file and the update lists.
  LorFileInfo File;
  UpdatePlan Plan;
  Region Target;
  long Cursor = -1;
  uint64_t Done = 0;
  int Outstanding = 0;
  uint16_t ExpectedCrc = 0;
  // Progress display.
  uint64_t ProgressTotal = 100, LastPosition = UINT64_MAX, StartMs = 0;
  int ShownPercent = -1, ShownMinutes = -1, ShownSeconds = -1;
  unsigned Calls = 0;
};

}  // namespace lor
