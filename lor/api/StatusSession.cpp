/*
 * Runs the state machine behind the version window. Timer claims the transport's lock and loads
 * the transport; DevicePresent then asks for the device count, and HandleMail asks each device in
 * turn for its version and two info records, sending the next request only once the last one is
 * answered. Index is both the device being asked and its table row. Entering WAIT_MUTEX gives the
 * transport up, either to try again later or to let the updater program have it.
 */
#include "StatusSession.h"

#include <unistd.h>

#include <cstring>

#include "DebugTrace.h"
#include "HexImage.h"
#include "UpdateLog.h"
#include "UpdateSession.h"
#include "Win32Error.h"

namespace lor {

namespace {
// Indexed by the state's value, so the order must match the state constants.
const char* kStateNames[] = {"WAIT_MUTEX", "WAIT_DEVICE", "WAIT_COUNT", "WAIT_VERSION", "WAIT_INFO_CURRENT",
                             "WAIT_INFO_OTHER", "DEVICE_ERROR", "DONE"};
enum { kStatusClaimTimer = 1, kStatusAckTimer = 2 };
}  // namespace

// The count confirm gets a line of its own because three bytes are enough for this window, while
// TraceMail wants four. Codes the window does not use get one short line. The rest go to
// TraceMail, whose output for them does not depend on the version passed.
std::vector<std::string> TraceStatusMail(const uint8_t* m, size_t n) {
  if (n == 0) return {"Unknown LOR mail: "};
  switch (m[0]) {
    case LOR_DEVICE_COUNT_CFM:
      if (n < 3) break;
      return {Format("< LOR_DEVICE_COUNT_CFM Status=0x%X NumDevices=0x%X", m[1], m[2])};
    case LOR_DEVICE_COUNT_REQ: case LOR_DEVICE_VERSION_REQ: case LOR_DEVICE_VERSION_CFM: case LOR_DEVICE_INFO_REQ:
    case LOR_DEVICE_INFO_CFM:
      break;
    default:
      return {Format("Unknown LOR mail %02X", m[0])};
  }
  // The update log's lines of the same mails (a mail too short for its fields in hex).
  std::vector<std::string> lines = TraceMail(0x300, m, n);
  if (m[0] == LOR_DEVICE_INFO_CFM && !lines.empty() && !lines[0].empty() && lines[0].back() == ' ')
    lines[0].pop_back();
  return lines;
}

// The transport is unloaded before the lock is released, so that whoever takes the lock next does
// not meet it still loaded here.
void StatusSession::Close() {
  Transport.Unload();
  Lock.Release();
}

void StatusSession::EnterState(int State) {
  // WAIT_MUTEX may be entered again from itself, because each failed claim needs its timer started
  // anew.
  if (State == Current && State != WAIT_MUTEX) return;
  DebugPrint("Lor: State %s\n", kStateNames[State]);
  Current = State;
  switch (State) {
    case WAIT_MUTEX:
      Close();
      View.StartTimer(kStatusClaimTimer, 2000);
      break;
    case WAIT_DEVICE:
      View.DeleteRows();
      View.SetCell(0, 0, LorText(120));
      break;
    case WAIT_COUNT:
      View.DeleteRows();
      View.SetCell(0, 0, LorText(122));
      break;
    case WAIT_VERSION:
      // Index must already point at the device in question, since the text goes into its row.
      View.SetCell(Index, 0, LorText(122));
      break;
    case DEVICE_ERROR:
      View.SetCell(Index, 0, LorText(121));
      break;
    case DONE:
      View.KillTimer(kStatusAckTimer);
      break;
    default:
      break;
  }
}

void StatusSession::Timer(int Id) {
  // Stopping the timer first makes each start good for a single shot.
  View.KillTimer(Id);
  if (Id == kStatusAckTimer) return;  // a device that does not answer is waited for
  DebugPrint("Lor: Timeout in state %s\n", kStateNames[Current]);
  if (Current != WAIT_MUTEX) return;
  if (uint32_t st = ClaimTransport(TransportName, &Lock)) {
    DebugPrint("Lor: CreateInstance 0x%X\n", st);
    if (st == win32::kAlreadyExists) return EnterState(WAIT_MUTEX);  // another updater: wait for it
    // The lock cannot be taken at all (its runtime folder is missing or refused): waiting
    // would not change that, so the dialog says so instead of trying every 2 s for ever.
    View.DeleteRows();
    Index = 0;
    return EnterState(DEVICE_ERROR);
  }
  // The first presence event after a fresh load must not be taken for a repeated one.
  Present = false;
  uint32_t st = Transport.Load(TransportName);
  DebugPrint("Lor: LoadTransportDll 0x%X=%u\n", st, st);
  if (!st) {
    st = Transport.LorInitialize(View.Callback(), nullptr);
    DebugPrint("Lor: LorInitialize 0x%X=%u\n", st, st);
  }
  // A failed load or initialization goes back to WAIT_MUTEX, which unloads, releases the lock and
  // tries again after 2 seconds. The dialog queues transport events, so one raised during
  // LorInitialize is handled after this line and its state is not overwritten.
  EnterState(st ? WAIT_MUTEX : WAIT_DEVICE);
}

void StatusSession::DeviceAbsent() {
  DebugOutput("Lor: DeviceAbsent\n");
  if (Present) {
    Present = false;
    // A late event must not leave WAIT_MUTEX, because Timer claims the transport in that state
    // only.
    if (Current != WAIT_MUTEX) EnterState(WAIT_DEVICE);
  }
  View.KillTimer(kStatusAckTimer);
}

void StatusSession::DevicePresent() {
  DebugOutput("Lor: DevicePresent\n");
  // A second presence without an absence between counts as a new device. The detour through
  // WAIT_DEVICE clears the table and lets WAIT_COUNT be entered afresh.
  if (Present) DeviceAbsent();
  Present = true;
  EnterState(WAIT_COUNT);
  Send(MakeDeviceCountReq());
}

// MailSink, when set, takes the mail in place of the transport, and st then stays 0. The answer
// timer is started only for a mail that went out.
void StatusSession::Send(const LorMail& Mail) {
  if (!Transport.LorWrite && !MailSink) return;
  Trace(Mail.data(), Mail.size());
  uint32_t st = 0;
  if (MailSink) MailSink(Mail);
  else st = Transport.LorWrite(Mail.data(), uint32_t(Mail.size()));
  if (st) DebugPrint("Lor: LorWrite 0x%X=%u\n", st, st);
  else View.StartTimer(kStatusAckTimer, 5000);
}

void StatusSession::Trace(const uint8_t* Mail, size_t Length) {
  for (const std::string& line : TraceStatusMail(Mail, Length)) DebugPrint("Lor: %s\n", line.c_str());
}

void StatusSession::MailsWaiting() {
  const uint32_t st = Transport.ReadMails([this](const uint8_t* Mail, size_t Length) {
    HandleMail(Mail, Length);
    return true;
  });
  if (st) DebugPrint("Lor: LorRead 0x%X=%u\n", st, st);
}

void StatusSession::HandleMail(const uint8_t* m, size_t n) {
  Trace(m, n);
  if (n == 0) return;
  // A confirm that does not fit the state is logged and dropped, so a late or repeated answer
  // cannot move the sequence on.
  auto notExpected = [&] { DebugPrint("Lor: Error: 0x%X not expected in state %s\n", m[0], kStateNames[Current]); };
  switch (m[0]) {
    case LOR_DEVICE_COUNT_CFM:
      if (Current != WAIT_COUNT) return notExpected();
      if (n < 3 || m[1] != 0) return EnterState(DEVICE_ERROR);
      // The table holds ten devices; more are not shown.
      NumDevices = uint8_t(std::min<size_t>(m[2], kMaxDevices));
      Index = 0;
      if (NumDevices == 0) return EnterState(DONE);
      EnterState(WAIT_VERSION);
      return Send(MakeDeviceReq(LOR_DEVICE_VERSION_REQ, 0));
    case LOR_DEVICE_VERSION_CFM: {
      if (Current != WAIT_VERSION) return notExpected();
      Device& d = Devices[Index];
      // Passing true fixes the record at offset 4 instead of judging by its bytes, so a mail under
      // 22 bytes is an error here.
      if (!ReadDeviceVersion(m, n, &d.Version, true) || d.Version.LorVersion < 0x200) return EnterState(DEVICE_ERROR);
      if (d.Version.Mode == 0) {
        // The state changes before the program starts, because WAIT_MUTEX frees the transport and
        // the lock that the updater needs.
        EnterState(WAIT_MUTEX);
        return View.StartUpdater(TransportName);
      }
      EnterState(WAIT_INFO_CURRENT);
      return Send(MakeDeviceModeReq(LOR_DEVICE_INFO_REQ, Index, 4));
    }
    case LOR_DEVICE_INFO_CFM: {
      if (Current != WAIT_INFO_CURRENT && Current != WAIT_INFO_OTHER) return notExpected();
      SlotInfo s;
      // The mail is read into a local copy, so a bad one leaves the stored device as it was.
      if (!ReadDeviceInfo(m, n, &s) || s.Status) return EnterState(DEVICE_ERROR);
      s.Label = TrimLabel(s.Label);
      Device& d = Devices[Index];
      // Both requests are answered with the same code; only the state tells whether this is the
      // record for mode 4 or mode 5.
      if (Current == WAIT_INFO_CURRENT) {
        d.Now = s;
        EnterState(WAIT_INFO_OTHER);
        return Send(MakeDeviceModeReq(LOR_DEVICE_INFO_REQ, Index, 5));
      }
      d.Other = s;
      View.SetCell(Index, 0, d.Now.Name);
      View.SetCell(Index, 1, LinkDateEmpty(d.Now.LinkDate) ? LorText(124) : LinkDateText(d.Now.LinkDate));
      View.SetCell(Index, 2, d.Now.Label);
      // Index moves on before WAIT_VERSION is entered, which writes to the new row. With two
      // devices it goes from 0 to 1 and asks again, then reaches 2 and ends in DONE.
      if (++Index < NumDevices) {
        EnterState(WAIT_VERSION);
        return Send(MakeDeviceReq(LOR_DEVICE_VERSION_REQ, Index));
      }
      EnterState(DONE);
      const Device& first = Devices[0];
      LorDeviceInfo info{};
      info.DeviceId = first.Version.DeviceId;
      // LorTargetData is an offset from the start of the image: 0x08004000 + 0x200 gives
      // 0x08004200.
      info.TargetDataAddr = first.Now.Adr + first.Version.LorTargetData;
      memcpy(info.LinkDate, first.Now.LinkDate, 5);
      char cwd[4096];
      std::string path;
      // Only the first device is searched for, in the working directory. With any result other
      // than kMoreData the finished table simply stays on show.
      if (FindUpdateFile(info, getcwd(cwd, sizeof cwd) ? cwd : ".", kSearchSingle, &path) == win32::kMoreData) {
        EnterState(WAIT_MUTEX);
        View.StartUpdater(TransportName);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace lor
