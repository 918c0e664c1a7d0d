/*
 * Drives a firmware update as a state machine in which each confirm from the device triggers the
 * next request. A timer loads the transport; a present device is asked for count, name, version
 * and then its two slots or its single map; the chosen file is checked against it; then the plan
 * is erased, written, verified by CRC and the device switched. Current says which confirm is
 * acceptable, while Plan, Cursor and Done say how far the running list has got. Requests start an
 * ack timer, whose expiry leads to one reset attempt and then to failure. Terminate ends the run
 * once and unloads the transport before the window closes.
 */
#include "UpdateSession.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

#include "Win32Error.h"

namespace lor {

namespace {

const std::map<int, const char*>& Texts() {
  static const std::map<int, const char*> t = {
      {101, "English"}, {110, "Software Update"}, {120, "Waiting for device."}, {121, "Device error."},
      {122, "Getting device information."}, {123, "Version: "}, {124, "None (device is empty)"},
      {125, "No file selected."}, {126, "File doesnt match device."}, {127, "Ready for update."},
      {128, "Update complete."}, {129, "Update failed."}, {130, "Erasing old software."},
      {131, "Writing new software."}, {132, "Verifying new software."}, {133, "Resetting."},
      {160, "&Revert"}, {161, "&Update"}, {162, "&Close"}, {165, "Remaining time"}, {170, "HEX files"},
      {171, "All files"}, {200, "Version Info"}, {201, "Name"}, {202, "Timestamp"}, {203, "Label"}};
  return t;
}

// Timers of the window.
enum { kStartTimer = 1, kAckTimer = 2, kResetTimer = 3, kEndTimer = 4, kNoDeviceTimer = 5 };
// Unattended, nobody closes the window: a run that finds no device ends after this.
constexpr int kUnattendedDeviceWaitMs = 30000;

std::string CurrentFolder() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? cwd : ".";
}

}  // namespace

// An id without a text gives a visible placeholder, for example "ResId 999", instead of an empty
// string.
std::string LorText(int Id) {
  auto it = Texts().find(Id);
  return it != Texts().end() ? it->second : Format("ResId %d", Id);
}

// The table is indexed by the state's number, so its order has to follow the State enumeration,
// and a new state needs its name at the same place. Numbers outside the table give "?".
const char* UpdateStateName(int State) {
  static const char* kNames[] = {
      "WAIT_DEVICE", "DEVICE_ERROR", "WAIT_COUNT", "WAIT_NAME", "WAIT_VERSION", "ST_WAIT_INFO_OTHER",
      "ST_WAIT_INFO_CURRENT", "WAIT_MAP_COUNT", "WAIT_MAP_INFO", "WAIT_FILE", "BAD_FILE", "READY",
      "WAIT_PATCH", "WAIT_SECTOR", "WAIT_RANGE", "WAIT_WRITE", "WAIT_CRC", "WAIT_BOOT_MODE",
      "WAIT_MAIN_MODE", "WAIT_OTHER_MODE", "ST_SUCCESS", "ST_SUCCESS", "FAILED"};
  return State >= 0 && State <= FAILED ? kNames[State] : "?";
}

UpdateSession::UpdateSession(UpdateView& V, UpdateLog& L, std::string Transport_, std::string DevicePath_,
                             const char* File_)
    : View(V), Logger(L), TransportName(std::move(Transport_)), DevicePath(std::move(DevicePath_)) {
  // Two flags are kept: FileGiven means the run is automatic now and is cleared when it fails,
  // while WasGiven stays set so that Succeeded still knows how the run began.
  if (File_) {
    FileText = std::string(File_).substr(0, 259);
    FileGiven = WasGiven = true;
  }
}

UpdateSession::~UpdateSession() { Transport.Unload(); }

// With a file given, only a reached switch counts. Without one, closing the window before any
// update was started is also a success; a started update has to have reached its end.
bool UpdateSession::Succeeded() const { return WasGiven ? Reached : !Started || Reached; }

// In automatic mode the file controls and the close button are locked from the start. The
// transport is not loaded here but in Timer, 150 ms later, after this call has returned.
void UpdateSession::Opened() {
  View.SetText(kStatus, LorText(StatusText));
  if (FileGiven) {
    View.Enable(kClose, false);
    View.Enable(kFileField, false);
    View.Enable(kBrowse, false);
    View.SetFileField(FileText);
  }
  EnableRevert(false);
  View.Enable(kUpdate, false);
  View.StartTimer(kStartTimer, 150);
}

// File and Plan are left alone on purpose: after a restart, CheckSwitch still needs the link date
// of the file that was written. HaveVersion goes back to false, so mails are traced with version 0
// until the device has reported its own.
void UpdateSession::ClearDevice() {
  Device = DeviceVersion{};
  HaveVersion = false;
  DeviceName.clear();
  Map = SlotInfo{};
  Other = Now = Slot{};
}

void UpdateSession::EnableRevert(bool On) {
  RevertEnabled = On;
  View.Enable(kRevert, On);
}

void UpdateSession::EnableFileControls(bool On) {
  View.Enable(kFileField, On);
  View.Enable(kBrowse, On);
  View.Enable(kClose, On);
}

// Gives "Version: None (device is empty)" for an empty link date, the date alone without a label,
// and otherwise the label followed by the date in parentheses.
std::string UpdateSession::VersionText(const uint8_t LinkDate[5], const std::string& Label) const {
  std::string t = LorText(123);
  if (LinkDateEmpty(LinkDate)) return t + LorText(124);
  if (Label.empty()) return t + LinkDateText(LinkDate);
  return t + Label + " (" + LinkDateText(LinkDate) + ")";
}

// Entering the current state again does nothing, so the progress and texts of a running step are
// not disturbed. WAIT_DEVICE is the exception: it clears the window and, unattended, starts its
// time limit anew each time.
void UpdateSession::EnterState(int State) {
  if (State == Current && State != WAIT_DEVICE) return;
  Log(Format("State %s", UpdateStateName(State)));
  Current = State;
  auto status = [&](int Id) {
    StatusText = Id;
    View.SetText(kStatus, LorText(Id));
  };
  if (State == WAIT_DEVICE && View.Unattended())
    View.StartTimer(kNoDeviceTimer, kUnattendedDeviceWaitMs);
  else if (State != WAIT_DEVICE)
    View.KillTimer(kNoDeviceTimer);
  switch (State) {
    case WAIT_DEVICE:
      View.SetText(kDeviceName, "");
      View.SetText(kDeviceVersion, "");
      View.SetText(kFileVersion, "");
      status(120);
      EnableRevert(false);
      View.Enable(kUpdate, false);
      if (!FileGiven) EnableFileControls(true);
      ResetProgress(100);
      break;
    case DEVICE_ERROR:
      View.SetText(kDeviceName, LorText(121));
      View.SetText(kDeviceVersion, "");
      status(121);
      break;
    case WAIT_COUNT:
      status(122);
      ShowProgress(10);
      break;
    case WAIT_NAME:
      ShowProgress(20);
      break;
    case WAIT_VERSION:
      View.SetText(kDeviceName, DeviceName);
      ShowProgress(40);
      break;
    case ST_WAIT_INFO_OTHER:
      ShowProgress(60);
      break;
    case ST_WAIT_INFO_CURRENT:
      View.SetText(kDeviceVersion, VersionText(Other.Info.LinkDate, TrimLabel(Other.Info.Label)));
      ShowProgress(80);
      break;
    case WAIT_MAP_COUNT:
      View.SetText(kDeviceVersion, VersionText(Device.LinkDate, TrimLabel(Device.Label)));
      ShowProgress(60);
      break;
    case WAIT_MAP_INFO:
      ShowProgress(80);
      break;
    case WAIT_FILE:
      ResetProgress(100);
      View.SetText(kFileVersion, "");
      status(125);
      break;
    // The file controls open so that a user can choose another file. FileGiven stays set, so a
    // fitting choice then starts the update without a click on the button.
    case BAD_FILE:
      View.SetText(kFileVersion, "");
      status(126);
      if (FileGiven) {
        EnableFileControls(true);
        if (RevertPossible) EnableRevert(true);
      }
      break;
    case READY:
      View.SetText(kFileVersion, VersionText(File.LinkDate, File.Label));
      status(127);
      break;
    case WAIT_PATCH: case WAIT_CRC:
      status(132);
      break;
    case WAIT_SECTOR: case WAIT_RANGE:
      status(130);
      break;
    case WAIT_WRITE:
      status(131);
      break;
    case WAIT_BOOT_MODE: case WAIT_MAIN_MODE: case WAIT_OTHER_MODE: case WAIT_REVERT_MODE:
      status(133);
      break;
    case ST_SUCCESS:
      status(128);
      Reached = true;
      if (FileGiven) View.PostCommand(kIdOk);
      else EnableFileControls(true);
      break;
    // An automatic run shows the failure for two seconds before the end timer terminates it.
    // Clearing FileGiven also lets later steps treat the window as one used by hand.
    case FAILED:
      status(129);
      View.Enable(kClose, true);
      if (FileGiven) {
        FileGiven = false;
        View.StartTimer(kEndTimer, 2000);
      }
      break;
  }
}

void UpdateSession::NoUsableFile() {
  // In automatic mode without anybody to choose another file, a missing or unfit file
  // ends the run as failed.
  if (!WasGiven || !FileGiven || !View.Unattended()) return;
  // Cleared first, so that a further call returns early and ProcessFile does not reopen the
  // controls of a run that is about to end.
  FileGiven = false;
  Log("Unattended: no usable file.");
  View.StartTimer(kEndTimer, 2000);
}

// A mail sink, when set, takes the mail instead of the transport. Without either there is nothing
// to send to, and no ack timer is started.
void UpdateSession::Send(const LorMail& Mail) {
  if (!Transport.LorWrite && !MailSink) return;
  for (const std::string& line : TraceMail(HaveVersion ? Device.LorVersion : 0, Mail.data(), Mail.size())) Log(line);
  uint32_t st = 0;
  if (MailSink) MailSink(Mail);
  else st = Transport.LorWrite(Mail.data(), uint32_t(Mail.size()));
  if (st) {
    Log(Format("LorWrite 0x%X=%u", st, st));
    return;
  }
  // All requests share this one timer, and the next request starts it again. A range erase gets 50
  // s because one mail can cover many ranges that the device has to erase before it confirms.
  View.StartTimer(kAckTimer, Mail[0] == LOR_RANGE_ERASE_REQ ? 50000 : 5000);
}

// Stopping the timer first makes every timer of the session fire once per start.
void UpdateSession::Timer(int Id) {
  View.KillTimer(Id);
  switch (Id) {
    case kStartTimer: {
      ClearDevice();
      Plan = UpdatePlan{};
      uint32_t st = Transport.Load(TransportName);
      Log(Format("LoadTransportDll 0x%X=%u", st, st));
      if (!st) {
        st = Transport.LorInitialize(View.Callback(), DevicePath.empty() ? nullptr : DevicePath.c_str());
        Log(Format("LorInitialize 0x%X=%u", st, st));
      }
      if (st) {
        View.ErrorBox(st, TransportName);
        // Needed for the result: without a file argument, a run that never started would count as
        // success.
        Started = true;  // the run could not even begin
        Terminate();
        return;
      }
      // The window queues transport events, so even a device reported during LorInitialize is
      // handled after this state is entered.
      EnterState(WAIT_DEVICE);
      break;
    }
    // A bad confirm to a query, erase, write or CRC request sets DEVICE_ERROR but leaves this
    // timer running. Its expiry then starts the reset for that case as well, just as it does for a
    // device that stays silent.
    case kAckTimer:
      Log(Format("Error: Ack timeout in state %s", UpdateStateName(Current)));
      EnterState(DEVICE_ERROR);
      View.StartTimer(kResetTimer, 2000);
      break;
    case kResetTimer: {
      Log(Format("Reset timeout in state %s", UpdateStateName(Current)));
      // Holds the count before this expiry. With 0 the device is sent a mode request; if that also
      // goes unanswered, the ack and reset timers run again, before is 1 and the run fails.
      // DeviceAbsent does not clear the count, so a later error does not get a fresh attempt.
      const unsigned before = ResetCounter++;
      if (Current != DEVICE_ERROR) break;
      if (before == 0 || before == 255) {
        Send(MakeDeviceModeReq(LOR_MODE_REQ, 0, 0));
        // Replaces the 5 s that Send has just set with a shorter wait.
        View.StartTimer(kAckTimer, 2000);
        EnterState(WAIT_BOOT_MODE);
      } else {
        EnterState(FAILED);
      }
      break;
    }
    case kEndTimer:
      Terminate();
      break;
    case kNoDeviceTimer:
      if (Current != WAIT_DEVICE) break;
      Log(SwitchUnconfirmed ? "Error: Unattended: the device did not come back after the switch (unconfirmed)."
                            : "Error: Unattended: no device came.");
      Terminate();
      break;
  }
}

void UpdateSession::DeviceAbsent() {
  Log("Device absent");
  // A device that restarts on the switch may go before its confirm can be read; whether
  // the switch took is seen when it comes back.
  if (Current == WAIT_MAIN_MODE || Current == WAIT_OTHER_MODE) SwitchUnconfirmed = true;
  // This must come after the test above, because entering WAIT_DEVICE overwrites the state that
  // tells whether a switch was under way.
  if (Present) {
    Present = false;
    EnterState(WAIT_DEVICE);
  }
  ClearDevice();
  // A pending end, reset or ack belongs to the device that left; firing later, it would hit the
  // next device or the waiting state.
  View.KillTimer(kEndTimer);
  View.KillTimer(kResetTimer);
  View.KillTimer(kAckTimer);
}

// A second arrival without a departure is handled as a departure first, so the query chain starts
// over with no data or timers of the earlier device.
void UpdateSession::DevicePresent() {
  Log("Device present");
  if (Present) DeviceAbsent();
  Present = true;
  ClearDevice();
  Send(MakeDeviceCountReq());
  EnterState(WAIT_COUNT);
}

void UpdateSession::MailsWaiting() {
  const uint32_t st = Transport.ReadMails([this](const uint8_t* Mail, size_t Length) {
    HandleMail(Mail, Length);
    // Reading stops once the session has ended, since Terminate unloads the library that LorRead
    // belongs to.
    return !Ended;
  });
  if (st) Log(Format("LorRead 0x%X=%u", st, st));
}

void UpdateSession::NotExpected(uint8_t Code) {
  Log(Format("Error: 0x%X not expected in state %s", Code, UpdateStateName(Current)));
}

// The cases share one pattern: a mail that the current state does not wait for is logged and
// changes nothing, then length and status are checked, and only then is the next request sent and
// its state entered.
void UpdateSession::HandleMail(const uint8_t* m, size_t n) {
  for (const std::string& line : TraceMail(HaveVersion ? Device.LorVersion : 0, m, n)) Log(line);
  if (n == 0) return;
  uint8_t status = 0;
  // A confirm too short for its fields is a device error where it was expected.
  auto shortMail = [&](int Expected) {
    if (Current != Expected) {
      NotExpected(m[0]);
      return true;
    }
    Log(Format("Error: short mail 0x%X (%zu bytes)", m[0], n));
    EnterState(DEVICE_ERROR);
    return true;
  };
  switch (m[0]) {
    case LOR_DEVICE_COUNT_CFM:
      if (Current != WAIT_COUNT) return NotExpected(m[0]);
      if (n < 3) return void(shortMail(WAIT_COUNT));
      // Exactly one device is accepted, which is why the requests in this file can use device
      // index 0 throughout.
      if (m[2] != 1) {
        Log("Error: Wrong NumDevices");
        return EnterState(DEVICE_ERROR);
      }
      if (m[1] != 0) return EnterState(DEVICE_ERROR);
      Send(MakeDeviceReq(LOR_DEVICE_NAME_REQ, 0));
      return EnterState(WAIT_NAME);
    case LOR_DEVICE_NAME_CFM:
      if (Current != WAIT_NAME) return NotExpected(m[0]);
      if (!ReadStatus(m, n, &status)) return void(shortMail(WAIT_NAME));
      if (status) return EnterState(DEVICE_ERROR);
      // The name is whatever follows the three leading bytes, with its length taken from the mail
      // and not from a terminator: a mail of 40 bytes gives 37 characters. More than 255 are cut.
      DeviceName.assign(reinterpret_cast<const char*>(m + 3), std::min<size_t>(n - 3, 255));
      Send(MakeDeviceReq(LOR_DEVICE_VERSION_REQ, 0));
      return EnterState(WAIT_VERSION);
    case LOR_DEVICE_VERSION_CFM:
      if (Current != WAIT_VERSION) return NotExpected(m[0]);
      if (!ReadDeviceVersion(m, n, &Device)) return void(shortMail(WAIT_VERSION));
      Device.Label = TrimLabel(Device.Label);
      HaveVersion = true;
      // The chain splits here: a device with two slots is asked for the other slot and then the
      // current one, while any other is asked for its map. HaveVersion is set before, so the
      // following mails are traced in the device's version.
      if (TwoSlots()) {
        Send(MakeDeviceModeReq(LOR_DEVICE_INFO_REQ, 0, 5));
        return EnterState(ST_WAIT_INFO_OTHER);
      }
      Send(MakeDeviceReq(LOR_MAP_COUNT_REQ, 0));
      return EnterState(WAIT_MAP_COUNT);
    case LOR_DEVICE_INFO_CFM: {
      if (Current != ST_WAIT_INFO_OTHER && Current != ST_WAIT_INFO_CURRENT) return NotExpected(m[0]);
      SlotInfo s;
      if (!ReadDeviceInfo(m, n, &s)) return void(shortMail(Current));
      if (s.Status) return EnterState(DEVICE_ERROR);
      s.Label = TrimLabel(s.Label);
      // Both slots are answered with the same mail code, so the state alone tells which one this
      // mail describes. The order of the two requests must therefore match the order of the
      // states.
      if (Current == ST_WAIT_INFO_OTHER) {
        Other = {s, true};
        Send(MakeDeviceModeReq(LOR_DEVICE_INFO_REQ, 0, 4));
        return EnterState(ST_WAIT_INFO_CURRENT);
      }
      Now = {s, true};
      return FinishTwoSlot();
    }
    case LOR_MAP_COUNT_CFM:
      if (Current != WAIT_MAP_COUNT) return NotExpected(m[0]);
      if (n < 4) return void(shortMail(WAIT_MAP_COUNT));
      if (m[2]) return EnterState(DEVICE_ERROR);
      if (m[3] != 1) {
        Log("Error: Wrong NumMaps");
        return EnterState(DEVICE_ERROR);
      }
      Send(MakeDeviceModeReq(LOR_MAP_INFO_REQ, 0, 0));
      return EnterState(WAIT_MAP_INFO);
    case LOR_MAP_INFO_CFM:
      if (Current != WAIT_MAP_INFO) return NotExpected(m[0]);
      if (!ReadMapInfo(m, n, &Map)) return void(shortMail(WAIT_MAP_INFO));
      if (Map.Status) return EnterState(DEVICE_ERROR);
      return FinishOneMap();
    case LOR_SECTOR_ERASE_CFM:
      if (Current != WAIT_SECTOR) return NotExpected(m[0]);
      if (!ReadStatus(m, n, &status)) return void(shortMail(WAIT_SECTOR));
      return status ? EnterState(DEVICE_ERROR) : EraseNextSector();
    case LOR_RANGE_ERASE_CFM:
      if (Current != WAIT_RANGE) return NotExpected(m[0]);
      if (!ReadStatus(m, n, &status)) return void(shortMail(WAIT_RANGE));
      return status ? EnterState(DEVICE_ERROR) : EraseNextRanges();
    case LOR_BLOCK_WRITE_CFM:
      if (Current != WAIT_WRITE) return NotExpected(m[0]);
      if (!ReadStatus(m, n, &status)) return void(shortMail(WAIT_WRITE));
      // Status 0 finishes a block. Status 0x11 does not: the block stays counted as outstanding,
      // but WriteNext may send one more.
      if (status == 0) return WriteNext(true);
      if (status == 0x11) return WriteNext(false);
      return EnterState(DEVICE_ERROR);
    case LOR_BLOCK_CRC_CFM: {
      if (Current != WAIT_PATCH && Current != WAIT_CRC) return NotExpected(m[0]);
      uint16_t crc;
      if (!ReadBlockCrc(Device.LorVersion, m, n, &status, &crc)) return void(shortMail(Current));
      if (status) return EnterState(DEVICE_ERROR);
      if (crc == ExpectedCrc) return VerifyNext();
      // Before the erase a wrong CRC only means that the slot does not hold this image yet, so the
      // normal erase and write follow. After the write the same mismatch is an error.
      if (Current == WAIT_PATCH) return StartErase();
      Log(Format("Bad CRC, expected 0x%04X", ExpectedCrc));
      return EnterState(DEVICE_ERROR);
    }
    case LOR_MODE_CFM:
      // Relies on the mode states standing next to each other in the enumeration, from
      // WAIT_BOOT_MODE to WAIT_REVERT_MODE.
      if (Current < WAIT_BOOT_MODE || Current > WAIT_REVERT_MODE) return NotExpected(m[0]);
      View.KillTimer(kAckTimer);
      // The device's status is read here (it is not examined otherwise): a switch the
      // device refused is no success.
      if (!ReadStatus(m, n, &status) || status != 0) {
        Log(Format("Error: mode change refused, Status=0x%X", n > 2 ? m[2] : 0xFFu));
        return EnterState(Current == WAIT_MAIN_MODE || Current == WAIT_OTHER_MODE ? FAILED : DEVICE_ERROR);
      }
      // These two states end an update, so the confirm is its success. After a reset or a revert
      // the device is expected to restart, and the session waits for it.
      if (Current == WAIT_MAIN_MODE || Current == WAIT_OTHER_MODE) return EnterState(ST_SUCCESS);
      return EnterState(WAIT_DEVICE);
    default:
      return;  // other codes are only traced
  }
}

// Describes the place an update would be written to. With two slots the target data offset is
// relative to the other slot, so 0x200 with a slot at 0x8000 gives 0x8200, and that slot's link
// date is used; with one map the address is taken as it stands.
LorDeviceInfo UpdateSession::SearchInfo() const {
  LorDeviceInfo info{};
  info.DeviceId = Device.DeviceId;
  if (TwoSlots()) {
    info.TargetDataAddr = Device.LorTargetData + Other.Info.Adr;
    memcpy(info.LinkDate, Other.Info.LinkDate, 5);
  } else {
    info.TargetDataAddr = Device.LorTargetData;
    memcpy(info.LinkDate, Device.LinkDate, 5);
  }
  return info;
}

// Settles a switch whose confirm was lost, by comparing the five bytes of the running link date
// with those of the written file. True means the outcome is decided and the caller must not go on
// to choose a file. The flag is cleared first, so each lost confirm is judged once.
bool UpdateSession::CheckSwitch(const uint8_t RunningDate[5]) {
  if (!SwitchUnconfirmed) return false;
  SwitchUnconfirmed = false;
  if (memcmp(RunningDate, File.LinkDate, 5) == 0) {
    Log("The device runs the new image.");
    EnterState(ST_SUCCESS);
  } else {
    Log("Error: the device does not run the new image.");
    EnterState(FAILED);
  }
  return true;
}

void UpdateSession::FinishTwoSlot() {
  // No request is open from here on; left running, the timer would report a device error while a
  // user is still choosing a file.
  View.KillTimer(kAckTimer);
  if (CheckSwitch(Now.Info.LinkDate)) return;
  if (Now.Info.Mode == 0) {
    RevertPossible = !LinkDateEmpty(Other.Info.LinkDate);
    if (RevertPossible && !FileGiven) EnableRevert(true);
  }
  ShowProgress(100);
  if (FileText != "autoselect") {
    EnterState(WAIT_FILE);
    return ProcessFile();
  }
  // The low four bits of Mode steer the automatic selection, so 0x11 is kind 1. Kinds 0 and 7
  // search for the newest file. Kind 1 makes a search of its own, and unless that returns
  // kMoreData the device is switched to its other slot without writing anything.
  const unsigned kind = Now.Info.Mode & 0x0F;
  if (kind == 0 || kind == 7) AutoSelectFile(SearchInfo());
  if (kind != 1) {
    EnterState(WAIT_FILE);
    return ProcessFile();
  }
  std::string path;
  if (FindUpdateFile(SearchInfo(), CurrentFolder(), kSearchSingle, &path) == win32::kMoreData) {
    Log(Format("Updating bootcode file=%s", path.c_str()));
    View.SetFileField(path);
    EnterState(WAIT_FILE);
    return ProcessFile();
  }
  Send(MakeDeviceModeReq(LOR_MODE_REQ, 0, 5));
  EnterState(WAIT_OTHER_MODE);
}

void UpdateSession::FinishOneMap() {
  View.KillTimer(kAckTimer);
  if (CheckSwitch(Device.LinkDate)) return;
  RevertPossible = !LinkDateEmpty(Device.LinkDate);
  if (RevertPossible && !FileGiven) EnableRevert(true);
  ShowProgress(100);
  AutoSelectFile(SearchInfo());
  EnterState(WAIT_FILE);
  ProcessFile();
}

// Acts only when the file argument is the word "autoselect". The result of the search is not
// examined: path starts empty, and if it stays so, ProcessFile finds an empty field and reports
// that no file is selected.
void UpdateSession::AutoSelectFile(const LorDeviceInfo& Info) {
  if (FileText != "autoselect") return;
  const std::string folder = CurrentFolder();
  Log(Format("folder=%s", folder.c_str()));
  std::string path;
  FindUpdateFile(Info, folder, kSearchNewest, &path);
  Log(Format("file=%s", path.c_str()));
  View.SetFileField(path);
}

void UpdateSession::ProcessFile() {
  // The pieces of the plan point into the image held by File, so both are emptied together and no
  // piece outlives its bytes.
  Plan = UpdatePlan{};
  File = LorFileInfo{};
  // A file is accepted only between the end of the queries and the start of an update. The
  // comparison needs WAIT_FILE, BAD_FILE and READY to be neighbours in the enumeration.
  if (!Present || Current < WAIT_FILE || Current > READY) return;
  std::string path = View.FileField().substr(0, 260);
  if (path.empty()) {
    Log("No file selected.");
    EnterState(WAIT_FILE);
    NoUsableFile();
    if (FileGiven) {
      EnableFileControls(true);
      if (RevertPossible) EnableRevert(true);
    }
    return;
  }
  Log("Processing \"" + path + "\"");
  std::string why;
  uint32_t st = ReadHexFile(path, &File.Image, &why);
  if (st) {
    Log(Format("ReadHexFile 0x%X=%u", st, st) + (why.empty() ? "" : ": " + why));
    EnterState(BAD_FILE);
    return NoUsableFile();
  }
  // The target information is looked for where the image will be written: inside the other slot in
  // the V2 format, or at the device's own address in V1. A failure here is shown as a file that
  // does not match the device.
  st = TwoSlots() ? GetFileTargetInfo(&File, Device.LorTargetData + Other.Info.Adr, Device.DeviceId, TargetInfoFormat::V2)
                  : GetFileTargetInfo(&File, Device.LorTargetData, Device.DeviceId, TargetInfoFormat::V1);
  if (st) {
    Log(Format("GetFileTargetInfo 0x%X=%u", st, st));
    EnterState(BAD_FILE);
    return NoUsableFile();
  }
  const uint8_t* d = File.LinkDate;
  Log(Format("  DeviceId=0x%08X", File.DeviceId));
  Log(Format("  LinkDate=%02X.%02X.%02X.%02X.%02X", d[0], d[1], d[2], d[3], d[4]));
  EnterState(READY);
  // Acts like a click on the update button once this call is over. If the device leaves before
  // then, the state is no longer READY and Command ignores it.
  if (FileGiven) View.PostCommand(kUpdate);
  else View.Enable(kUpdate, true);
}

void UpdateSession::Browsed(const std::string& Path) {
  View.SetFileField(Path);
  ProcessFile();
}

// Turning the button off before sending also clears RevertEnabled, so neither a second click nor
// Terminate sends the request twice.
void UpdateSession::RevertNow() {
  EnableRevert(false);
  View.Enable(kUpdate, false);
  Send(MakeDeviceModeReq(LOR_MODE_REQ, 0, TwoSlots() ? 5 : 1));
  EnterState(WAIT_REVERT_MODE);
}

void UpdateSession::Command(int Item) {
  if (Ended) return;
  switch (Item) {
    case kRevert:
      Log("IDC_REVERTBUTTON");
      if (Present && RevertEnabled) RevertNow();
      break;
    case kUpdate:
      Log("IDC_UPDATEBUTTON");
      if (Current == READY) StartUpdate();
      break;
    case kClose:
      Log("IDC_CLOSEBUTTON");
      Terminate();
      break;
    case kIdOk:
      Log("IDOK");
      Terminate();
      break;
    case 2:
      Log("IDCANCEL");
      // Esc has to be pressed five times in all before the session ends, so a stray key does not
      // break off an update.
      if (++Escapes >= 5) Terminate();
      break;
    default:
      Log("WM_CLOSE");
      Terminate();
      break;
  }
}

void UpdateSession::Terminate() {
  if (Ended) return;
  Log("Terminate");
  // Leaving while the device could still go back to its image: it does, without waiting
  // for the confirm.
  if (Present && RevertEnabled) RevertNow();
  Log("Cleanup");
  // Set before the unload and EndDialog, so that a command arriving from either of them returns at
  // once. The revert above has to come earlier, as it needs the transport.
  Ended = true;
  Transport.Unload();
  Plan = UpdatePlan{};
  // The timer ids run from 1 without gaps, so a new timer must keep kNoDeviceTimer the last one.
  // This also stops the ack timer that a revert has just started.
  for (int id = 1; id <= kNoDeviceTimer; ++id) View.KillTimer(id);
  View.EndDialog();
}

// ---------------------------------------------------------------------------------
// The update procedure

void UpdateSession::StartUpdate() {
  Log("Update.");
  Started = true;
  // The close button stays locked until the update has succeeded or failed.
  for (int item : {kFileField, kBrowse, kUpdate, kClose}) View.Enable(item, false);
  EnableRevert(false);
  if (TwoSlots()) {
    // A sector size with the top bit set means no sectors: 0xFFFFFFFF becomes 0, and 0 makes both
    // the plan and StartErase use range erases.
    Target = {Other.Info.Adr, Other.Info.Size, Other.Info.EraseSectorSize >= 0x80000000u ? 0 : Other.Info.EraseSectorSize,
              Other.Info.ProgramBlockSize};
  } else {
    Target = {Map.Adr, Map.Size, Map.EraseSectorSize >= 0x80000000u ? 0 : Map.EraseSectorSize, Map.ProgramBlockSize};
  }
  Log(Target.SectorSize ? "Creating sector erase list." : "Creating range erase list.");
  Log("Creating write list.");
  Log("Creating CRC list.");
  // A block size that cannot cut the image into mails the device takes, and an image that
  // does not fit the slot being written (a byte past it, or in the slot that runs) end the
  // update before anything is erased: the device is never switched to a slot that does
  // not hold the whole image.
  Region running;
  if (TwoSlots() && Now.Known) running = {Now.Info.Adr, Now.Info.Size};
  std::string why;
  const uint32_t planned =
      BuildPlan(File.Image, Target, BlockWriteHeader(Device.LorVersion), &Plan, running.Size ? &running : nullptr, &why);
  // Tested apart from the other errors because BuildPlan fills no reason for this one.
  if (planned == win32::kInvalidParameter) {
    Log(Format("Error: ProgramBlockSize 0x%X does not fit a mail", Target.BlockSize));
    return EnterState(FAILED);
  }
  if (planned) {
    Log("Error: the update is refused: " + why + ".");
    return EnterState(FAILED);
  }
  Cursor = -1;
  // In this mode the slot is compared with the image first. If all pieces match, the device is
  // switched without any erase or write; the first mismatch goes to StartErase. Cursor at -1 tells
  // VerifyNext to begin at the first piece.
  if (TwoSlots() && (Now.Info.Mode & 0x0F) == 1) {
    EnterState(WAIT_PATCH);
    return VerifyNext();
  }
  StartErase();
}

void UpdateSession::StartErase() {
  Cursor = -1;
  if (Target.SectorSize) EraseNextSector();
  else EraseNextRanges();
}

// The first call is recognised by the state and sets the counters up; later calls come from a
// confirm and move on by one sector. The end of the list leads straight to writing.
void UpdateSession::EraseNextSector() {
  if (Current != WAIT_SECTOR) {
    EnterState(WAIT_SECTOR);
    ResetProgress(Plan.TotalBytes);
    Done = 0;
    Cursor = 0;
  } else {
    ++Cursor;
  }
  if (size_t(Cursor) >= Plan.Erase.size()) return WriteNext(false);
  const Piece& p = Plan.Erase[size_t(Cursor)];
  Send(MakeSectorEraseReq(Device.LorVersion, 0, p.Address));
  // Length is the number of image bytes first counted in this sector, not the sector size. With
  // 4096-byte sectors, 512 bytes from 0x1F00 give two entries of 256 each, so Done never passes
  // TotalBytes.
  Done += p.Length;
  ShowProgress(Done);
}

void UpdateSession::EraseNextRanges() {
  if (Current != WAIT_RANGE) {
    EnterState(WAIT_RANGE);
    ResetProgress(Plan.TotalBytes);
    Done = 0;
    Cursor = 0;
  }
  if (size_t(Cursor) >= Plan.Erase.size()) return WriteNext(false);
  EraseRange ranges[kLorMaxRanges];
  size_t count = 0;
  // One mail takes up to kLorMaxRanges entries. Cursor moves on while they are packed, so unlike
  // the sector version nothing is added when the confirm comes back.
  while (count < kLorMaxRanges && size_t(Cursor) < Plan.Erase.size()) {
    const Piece& p = Plan.Erase[size_t(Cursor++)];
    ranges[count++] = {p.Address, p.Length};
    Done += p.Length;
  }
  Send(MakeRangeEraseReq(Device.LorVersion, 0, ranges, count));
  ShowProgress(Done, false);
}

// Keeps at most two blocks in flight. After the first block Outstanding is 1; status 0x11 leaves
// it there and a second block goes out, making 2; another 0x11 sends nothing. A final confirm
// lowers it to 1, and the next block makes it 2 again.
void UpdateSession::WriteNext(bool Final) {
  if (Current != WAIT_WRITE) {
    EnterState(WAIT_WRITE);
    ResetProgress(Plan.TotalBytes);
    Done = 0;
    Outstanding = 0;
    Cursor = -1;
  } else {
    if (Outstanding && Final) --Outstanding;
    if (Outstanding > 1) return;
  }
  if (size_t(Cursor + 1) < Plan.Write.size()) {
    const Piece& p = Plan.Write[size_t(++Cursor)];
    Send(MakeBlockWriteReq(Device.LorVersion, 0, p.Address, p.Data, p.Length));
    Done += p.Length;
    ShowProgress(Done);
    ++Outstanding;
    return;
  }
  // With the list used up, checking waits until the last outstanding block has its final confirm;
  // otherwise a CRC could be asked for while data is still being written.
  if (Outstanding == 0) {
    EnterState(WAIT_CRC);
    Cursor = -1;
    VerifyNext();
  }
}

// Serves the comparison before the erase as well as the check after the write. A negative Cursor
// starts at the first piece, otherwise the confirmed piece is passed; the end of the list in
// either use leads to the switch.
void UpdateSession::VerifyNext() {
  if (Cursor < 0) {
    ResetProgress(Plan.TotalBytes);
    Done = 0;
    Cursor = 0;
  } else {
    ++Cursor;
  }
  if (size_t(Cursor) >= Plan.Verify.size()) return SwitchDevice();
  const Piece& p = Plan.Verify[size_t(Cursor)];
  Send(MakeBlockCrcReq(Device.LorVersion, 0, p.Address, p.Length));
  Done += p.Length;
  ShowProgress(Done);
  // Computed from the image and kept for the one CRC request that is open. The confirm is handled
  // in a later call, so setting it after Send is early enough.
  ExpectedCrc = LorCrc16(p.Data, p.Length);
}

void UpdateSession::SwitchDevice() {
  // Only a slot whose every piece was checked is switched to (the plan is never empty).
  if (Plan.Verify.empty()) {
    Log("Error: nothing was written or checked; the device is not switched.");
    return EnterState(FAILED);
  }
  if (TwoSlots()) {
    const bool boot = (Now.Info.Mode & 0x0F) == 1;
    Send(MakeDeviceModeReq(LOR_MODE_REQ, 0, 5));
    // Both states are handled alike when the confirm or the departure of the device comes; they
    // differ in the name that is logged.
    EnterState(boot ? WAIT_OTHER_MODE : WAIT_MAIN_MODE);
  } else {
    Send(MakeDeviceModeReq(LOR_MODE_REQ, 0, 1));
    EnterState(WAIT_MAIN_MODE);
  }
}

void UpdateSession::ResetProgress(uint64_t Total) {
  ProgressTotal = Total;
  // Values that no real position or percentage can have, so the first ShowProgress after a reset
  // is sure to update the window.
  LastPosition = UINT64_MAX;
  ShownPercent = ShownMinutes = ShownSeconds = -1;
  Calls = 0;
  StartMs = View.NowMs();
  View.SetProgressRange(Total);
  View.SetText(kPercent, "");
  View.SetText(kRemaining, "");
  View.SetProgressPosition(0);
}

void UpdateSession::ShowProgress(uint64_t DoneBytes, bool WithTexts) {
  const uint64_t position = std::min(DoneBytes, ProgressTotal);
  if (position != LastPosition) {
    LastPosition = position;
    View.SetProgressPosition(position);
  }
  if (!WithTexts) return;
  uint64_t p = position, total = ProgressTotal;
  // Large totals are scaled down with rounding before the percentage is taken: 10000000 of
  // 20000000 bytes becomes 39063 of 78125, which still gives 50.
  if (total > 16384000) {
    p = (p + 128) / 256;
    total = (total + 128) / 256;
  }
  const int percent = total ? int(std::min<uint64_t>(100, p * 100 / total)) : 0;
  if (percent != ShownPercent) {
    ShownPercent = percent;
    View.SetText(kPercent, Format("%u%%", unsigned(percent)));
  }
  // The first 20 calls after a reset show no remaining time, so short steps, such as the device
  // queries, never show one.
  if (Calls < 20) {
    ++Calls;
    return;
  }
  if (position == 0) return;
  const double elapsed = double(View.NowMs() - StartMs);
  // Projects the whole duration from the share already done and subtracts the time spent: a
  // quarter done after 10 s gives 40 s in all and shows 0:30. The zero test above keeps this from
  // dividing by zero.
  const double remaining = (double(ProgressTotal) * elapsed / double(position) - elapsed) / 1000.0;
  const int minutes = int(remaining / 60), seconds = int(remaining) % 60;
  if (minutes != ShownMinutes || seconds != ShownSeconds) {
    ShownMinutes = minutes;
    ShownSeconds = seconds;
    View.SetText(kRemaining, Format("%s %u:%02u", LorText(165).c_str(), unsigned(minutes), unsigned(seconds)));
  }
}

}  // namespace lor
