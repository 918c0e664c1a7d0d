// The remote-control server: the request pipe's events, the handlers of the requests, the
// answers on the reply pipe and the load's progress indications.
#include "ZvRemote.h"

#include <QSocketNotifier>
#include <QTimer>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "CpuHooks.h"
#include "DebugTrace.h"
#include "IpcPipe.h"
#include "JobOutput.h"
#include "ProbeBinding.h"
#include "ProbeConfig.h"
#include "RunControl.h"
#include "SafeFile.h"
#include "TargetMemory.h"
#include "Win32Error.h"
#include "ZvCommandLine.h"
#include "ZvCommandTable.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvLongWork.h"
#include "ZvMain.h"
#include "ZvMainWindow.h"
#include "ZvMap.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvProjectWrite.h"
#include "ZvRemoteDecode.h"

ZvProvider<void> ZvrOpenLoadWindow{[] {}};

namespace {

// 0 when Path names a plain file that can be read (opened as the bounded reader opens it: a
// pipe is not waited on), else the Win32 error of the refusal.
uint32_t PlainFileError(const std::string& Path) {
  int err = 0;
  const int fd = safefile::OpenPlainFile(Path, true, nullptr, &err);
  if (fd < 0) return safefile::Win32FromFileError(err);
  close(fd);
  return 0;
}

// How much of a log the crash-log command reads (it cuts a longer one there).
constexpr size_t kLogReadLimit = size_t(1) << 20;

// 0 when the log Path can be read as the crash-log command reads it (through the bounded
// reader, a link followed, cut at its bound), else the reason it could not: a file that
// opens but cannot be read (a /proc file of a process's memory) fails its read here, and is
// answered with that, not confirmed to fail later.
uint32_t LogReadError(const std::string& Path) {
  std::string text;
  bool cut = false;
  safefile::ReadOptions how;
  how.FollowLink = true;
  how.CutAtLimit = true;
  how.Cut = &cut;
  const int err = safefile::ReadFile(Path, kLogReadLimit, &text, how);
  if (err == EIO) return win32::kReadFault;  // it opened: its bytes could not be read
  return err ? safefile::Win32FromFileError(err) : 0;
}

IpcServer RequestPipe;
IpcClient ReplyPipe;
// The pipe serves one connection at a time, numbered as they come (IpcPipe.h). A connection
// is served once its Connect opened the reply pipe, and only while its client is there:
// ReplyClient is the connection whose Connect was served (until its Disconnect or the
// next Connect), ServedClient the one of the request being served, LoadClient the one
// whose load reports its progress.
uint32_t ReplyClient = 0;
uint32_t ServedClient = 0;
uint32_t LoadClient = 0;

// The running load's progress: its state, the amount of the running phase and the
// percentage last sent.
struct {
  uint32_t State = 0;
  uint32_t Total = 0;
  uint8_t Percent = 0;
} Progress;

constexpr uint32_t kTraceFlag = 2;  // ZvrFlags bit 1

bool Tracing() { return (ZvrFlags & kTraceFlag) != 0; }

void Trace(const uint8_t* Message, uint32_t Length, bool Received) {
  if (Tracing()) DebugOutput(ZvrTraceText(Message, Length, Received).c_str());
}

void PipeCallback(uintptr_t, int PipeState) { ZvPostPipeState(uint32_t(PipeState)); }

// The requests taken from the pipe and not yet served, in the order they came, each with
// its connection. A request is taken as soon as it arrives, also while other work runs, so
// that the client's cancellation behind it is seen: a request its client gave up on is
// never served, nor is one whose client has gone.
struct WaitingRequest {
  uint32_t Client;
  std::vector<uint8_t> Message;
  uint32_t Id() const { return Message.size() >= 4 ? ZvrWord(Message.data(), 0) : 0; }
};
std::deque<WaitingRequest> Waiting;

void ScheduleServing();
void TakeMessage();
void PrintLine(const char* Text);

// The answers the reply pipe did not take at once, in their order: nothing waits for a
// client to read them. It takes them as it reads; meanwhile no further request of it is
// served (its answers keep their order, and what waits stays small). A client that takes
// none of them for kReplyStallMs, or lets more than kOutboxMax bytes wait, is dropped.
struct {
  std::deque<std::vector<uint8_t>> Messages;
  size_t Bytes = 0;
  QSocketNotifier* Writable = nullptr;  // on the reply pipe while messages wait
  QTimer* Stall = nullptr;
} Outbox;
constexpr int kReplyStallMs = 5000;
constexpr size_t kOutboxMax = size_t(1) << 20;
// The connection dropped last: its disconnection that follows is not said again.
uint32_t DroppedClient = 0;

// Before the reply pipe closes: what waited for it goes.
void EmptyOutbox() {
  if (Outbox.Writable) {
    // Off at once (its descriptor may close next); deleted later, since this may run from
    // its own signal.
    Outbox.Writable->setEnabled(false);
    Outbox.Writable->deleteLater();
  }
  Outbox.Writable = nullptr;
  if (Outbox.Stall) Outbox.Stall->stop();
  Outbox.Messages.clear();
  Outbox.Bytes = 0;
}

void CloseReplyPipe() {
  EmptyOutbox();
  IpcCloseClient(&ReplyPipe);
}

// A connection that cannot be served on: it ends, with the requests it left waiting (and,
// for the client of the reply pipe, the answers that wait for it), in one line that says
// why. Its client sees its pipe closed at once, and the pipe serves the next client.
void DropConnection(uint32_t Client, const char* Why) {
  size_t dropped = 0;
  for (auto at = Waiting.begin(); at != Waiting.end();) {
    if (at->Client == Client) {
      at = Waiting.erase(at);
      ++dropped;
    } else {
      ++at;
    }
  }
  const size_t answers = Client == ReplyClient ? Outbox.Messages.size() : 0;
  char line[192];
  std::snprintf(line, sizeof line, "Zvr: Client dropped: %s; %zu answer%s and %zu waiting request%s dropped.\n", Why,
                answers, answers == 1 ? "" : "s", dropped, dropped == 1 ? "" : "s");
  PrintLine(line);
  if (Client == ReplyClient) {
    CloseReplyPipe();
    ReplyClient = 0;
  }
  if (LoadClient == Client) LoadClient = 0;
  if (IpcClientPresent(&RequestPipe, Client)) DroppedClient = Client;
  IpcDropClient(&RequestPipe, Client);
  TakeMessage();  // the pipe reads on (a message it held is the dropped client's)
  ScheduleServing();
}

// The client of the reply pipe takes nothing.
void DropReplyClient(const char* Why) { DropConnection(ReplyClient, Why); }

// Hands the waiting answers to the reply pipe while it takes them.
void FlushOutbox() {
  while (!Outbox.Messages.empty()) {
    const std::vector<uint8_t>& next = Outbox.Messages.front();
    const uint32_t error = IpcWrite(&ReplyPipe, next.data(), uint32_t(next.size()), 0);
    if (error == win32::kWaitTimeout) return;  // still full: the notifier calls again
    if (error) return EmptyOutbox();           // the client went away: nobody to answer
    Outbox.Bytes -= next.size();
    Outbox.Messages.pop_front();
    Outbox.Stall->start(kReplyStallMs);  // it reads: its time starts again
  }
  EmptyOutbox();
  ScheduleServing();  // its next request
}

void Enqueue(std::vector<uint8_t> Message) {
  Outbox.Bytes += Message.size();
  Outbox.Messages.push_back(std::move(Message));
  if (Outbox.Bytes > kOutboxMax) return DropReplyClient("its answers were not read");
  if (!Outbox.Stall) {
    Outbox.Stall = new QTimer;
    Outbox.Stall->setSingleShot(true);
    QObject::connect(Outbox.Stall, &QTimer::timeout, [] {
      if (!Outbox.Messages.empty()) DropReplyClient("it read no answer for 5 s");
    });
  }
  if (!Outbox.Writable) {
    Outbox.Writable = new QSocketNotifier(ReplyPipe.Handle, QSocketNotifier::Write);
    QObject::connect(Outbox.Writable, &QSocketNotifier::activated, [] { FlushOutbox(); });
    Outbox.Stall->start(kReplyStallMs);
  }
}

// Writes one answer to the client of connection To: the header with Id, Seq and Status,
// then Payload. Nothing goes to the reply pipe for any other connection than its own, and
// nothing waits for the client to read it (Outbox).
void Send(uint32_t To, uint32_t Id, uint8_t Seq, uint32_t Status, const void* Payload = nullptr, uint32_t Length = 0) {
  if (To == 0 || To != ReplyClient) return;
  std::vector<uint8_t> message(kZvrHeaderSize + Length);
  ZvrPutWord(message.data(), 0, Id);
  message[4] = Seq;
  message[5] = 0;
  message[6] = uint8_t(Status);
  message[7] = uint8_t(Status >> 8);
  if (Length) std::memcpy(message.data() + kZvrHeaderSize, Payload, Length);
  Trace(message.data(), uint32_t(message.size()), false);
  if (!Outbox.Messages.empty()) return Enqueue(std::move(message));
  // A lost client is no error here.
  if (IpcWrite(&ReplyPipe, message.data(), uint32_t(message.size()), 0) == win32::kWaitTimeout)
    Enqueue(std::move(message));
}

void Confirm(const ZvrRequestView& R, uint32_t Status, const void* Payload = nullptr, uint32_t Length = 0) {
  Send(ServedClient, R.MsgId + 1, R.Seq, Status, Payload, Length);
}

void PrintLine(const char* Text) {
  ZvPrint("%s", Text);
  if (Tracing()) DebugPrint("Zv4: %s", Text);
}

// The Status of an operation that failed: the probe's loss, the error of the probe call that
// failed during it (Watch), the probe's last error, else a general failure.
// (The confirm carries 16 bits: a code that would read as 0 there is a general failure.)
uint32_t FailureStatus(const ProbeCallWatch& Watch) {
  uint32_t code = win32::kGenFailure;
  if (ProbeLost.load())
    code = win32::kDeviceNotConnected;
  else if (Watch.Failed() && ProbeCallWatch::LastFailure())
    code = ProbeCallWatch::LastFailure();
  else if (LastProbeError)
    code = LastProbeError;
  return (code & 0xFFFF) ? code : uint32_t(win32::kGenFailure);
}

// ---- handlers -----------------------------------------------------------------------------

void Connect(const ZvrRequestView& R) {
  std::string name;
  ZvrPayloadText(R, 0, R.PayloadLength, &name);
  CloseReplyPipe();
  ReplyClient = 0;
  if (uint32_t error = IpcOpenClient(&ReplyPipe, name.c_str())) {
    char line[64];
    std::snprintf(line, sizeof line, "ZvrConnect: Failed 0x%X\n", error);
    PrintLine(line);
    // No answer can reach this client: its connection ends, so that it learns at once and
    // the pipe is free for the next client.
    DropConnection(ServedClient, "its reply pipe could not be opened");
    return;
  }
  ReplyClient = ServedClient;
  Confirm(R, 0);
}

void Disconnect(const ZvrRequestView& R) {
  CloseReplyPipe();
  ReplyClient = 0;
  if (R.Word(0) != 0 && MainWindow) QTimer::singleShot(0, MainWindow, [] { MainWindow->close(); });
}

void CfgMemoryMap(const ZvrRequestView& R) {
  const uint32_t type = R.Word(0), address = R.Word(1), size = R.Word(2);
  if (type == 255) {
    MapDeleteAll();
    return Confirm(R, 0);
  }
  uint32_t mapType = 0;
  int32_t space = int32_t(CodeSpace);
  switch (type) {
    case 1: mapType = 4; break;
    case 4: mapType = 6; break;
    case 5: mapType = 7; break;
    case 7: mapType = 5; break;
    case 8: mapType = 9, space = 6; break;
    case 17: case 23: case 24: case 25: case 26: case 27: case 28: case 29: case 30: mapType = type; break;
    case 19: case 21: mapType = type, space = 6; break;
    default: return Confirm(R, win32::kInvalidParameter);
  }
  ZvMap* map = MapCreate(mapType, TargetAddress{space, address}, TargetAddress{space, address + (size - 1)});
  if (!map && !MapRefusalText().empty())
    ZvPrint("Error: remote memory map refused: %s; nothing created.\n", MapRefusalText().c_str());
  Confirm(R, map ? 0u : uint32_t(win32::kInvalidParameter));
}

void PluvoSerial(const ZvrRequestView& R) {
  ZvConfig.PluvoSerial = R.Word(0);
  PifCloseProbe();
  PifOpenProbe();
  Confirm(R, LastProbeError);
}

// The probe's interface types: 0 automatic, 1 5-wire, 2 and 3 1-wire, 4 SWD.
constexpr uint32_t kLastInterfaceType = 4;

// The clock that Freq sets (Field: the configuration's field, Value: its value), or false for
// a frequency that no interface has.
bool ClockOf(uint32_t Freq, uint32_t ZvConfigRecord::** Field, uint32_t* Value) {
  *Value = Freq;
  switch (Freq) {
    case 100000: case 500000: case 1000000: case 2000000: case 3000000: case 4000000: case 5000000:
    case 6000000: case 7000000: case 8000000: case 9000000: case 10000000:
      *Field = &ZvConfigRecord::Pluvo5WireFreq;
      return true;
    case 921600: case 1036800: case 1200000: case 1228800: *Field = &ZvConfigRecord::Pluvo1WireFreq; return true;
    default: break;
  }
  switch (Freq - 0x53000000u) {
    case 0: case 0x4000: case 0x8000: case 1000000: case 2000000: case 3000000: case 4000000: case 5000000:
      *Field = &ZvConfigRecord::PluvoSwdFreq;
      *Value = Freq - 0x53000000u;
      return true;
    default: return false;
  }
}

void PluvoIf(const ZvrRequestView& R) {
  // An interface or a clock that does not exist is refused with nothing changed.
  const uint32_t type = R.Word(0), freq = R.Word(1);
  uint32_t ZvConfigRecord::*clock = nullptr;
  uint32_t value = 0;
  if (type > kLastInterfaceType || (freq != 0 && !ClockOf(freq, &clock, &value)))
    return Confirm(R, win32::kInvalidParameter);
  ZvConfig.JtagIf = type;
  if (freq == 0)
    ZvConfig.Pluvo5WireFreq = ZvConfig.Pluvo1WireFreq = 0;
  else
    ZvConfig.*clock = value;
  const ProbeCallWatch watch;
  PifSendConfiguration(0);
  if (LastProbeError || ProbeLost.load()) return Confirm(R, FailureStatus(watch));
  Confirm(R, 0);
}

void PluvoVersion(const ZvrRequestView& R) {
  // A probe that is gone has no version to tell, whatever the library kept of it.
  const ProbeCallWatch watch;
  if (TargetUnreachable()) return Confirm(R, FailureStatus(watch));
  char text[256] = {};
  PifProbeVersionText(text);
  if (LastProbeError || ProbeLost.load()) return Confirm(R, FailureStatus(watch));
  text[kZvrVersionTextSize - 1] = 0;  // what a client reserves
  Confirm(R, 0, text, uint32_t(std::strlen(text) + 1));
}

void JtagReset(const ZvrRequestView& R) {
  uint8_t id[4];
  ZvrPutWord(id, 0, PifJtagReset());
  uint32_t status = LastProbeError;
  if (ZvConfig.DebugModule == 1) {  // SDI+: its interface is enabled again
    PifSdiZorvanEnable();
    if (!status) status = LastProbeError;
  }
  Confirm(R, status, id, 4);
}

void JtagShift(const ZvrRequestView& R) {
  const uint8_t bits = uint8_t(R.Word(0));
  const uint32_t bytes = ZvrShiftBytes(bits);
  std::vector<uint8_t> in(bytes + 4, 0);  // room for a module that writes whole words
  PifJtagShift(bits, R.Payload + 4, in.data());
  Confirm(R, LastProbeError, in.data(), bytes);
}

void CpuReset(const ZvrRequestView& R) {
  const ProbeCallWatch watch;
  const bool done = ResetTarget(R.Word(0) ? 7 : 6, false);
  CpuHooks.CpuRunning = 0;
  UpdateRunState();
  Confirm(R, done ? 0 : FailureStatus(watch));
}

// Run (StartAddress 0xFFFFFFFF continues) and stop: the Status is what the run control did.
void CpuRun(const ZvrRequestView& R) {
  const ProbeCallWatch watch;
  // A start address is a code address: one the CPU cannot run from is refused (87), in
  // one line, before the core is touched.
  if (R.Word(0) != 0xFFFFFFFF && CodeAddressRefused(int32_t(CodeSpace), R.Word(0), "remote run refused"))
    return Confirm(R, win32::kInvalidParameter);
  const bool taken = R.Word(0) == 0xFFFFFFFF ? CpuRunControl(4) : CpuRunControl(5, int32_t(CodeSpace), R.Word(0));
  Confirm(R, taken ? 0 : FailureStatus(watch));
}

void CpuStop(const ZvrRequestView& R) {
  const ProbeCallWatch watch;
  Confirm(R, CpuRunControl(0) ? 0 : FailureStatus(watch));
}

// The block [Address, Address + Size) of the data space, checked as the command line's
// ranges are (CheckTargetRange): a block that runs past the top would wrap to address 0.
// A refused block is one line in the output window.
bool WithinAddressSpace(uint32_t Address, uint32_t Size, bool Write, TargetRange* Range = nullptr) {
  RangeRules rules;
  rules.EmptyAllowed = true;
  rules.Write = Write;
  std::string error;
  if (CheckTargetRange(int32_t(DataSpace), Address, Size, rules, Range, &error)) return true;
  ZvPrint("Error: remote %s refused: %s; nothing %s.\n", Write ? "write" : "read", error.c_str(),
          Write ? "written" : "read");
  return false;
}

// The probe's lines that a client may drive or read: TRST, TMS, TDI, TCK, the target's
// power sense, the SDI+ line and the target's reset. Another number names no line; it is
// refused rather than cut to a byte and sent to whatever line that byte names.
constexpr uint32_t kProbePinFirst = 1, kProbePinLast = 7;
bool ProbePin(uint32_t Pin) { return Pin >= kProbePinFirst && Pin <= kProbePinLast; }
// The TAP's sixteen states (IEEE 1149.1 numbering).
constexpr uint32_t kTapStates = 16;

void Read(const ZvrRequestView& R) {
  const uint32_t size = R.Word(1);
  if (!WithinAddressSpace(R.Word(0), size, false)) return Confirm(R, win32::kInvalidParameter);
  std::vector<uint8_t> data(size);
  if (size && !ReadTargetMemoryRaw(int32_t(DataSpace), R.Word(0), data.data(), size))
    return Confirm(R, LastProbeError ? LastProbeError : win32::kReadFault);  // no data
  Confirm(R, 0, data.data(), size);
}

void Write(const ZvrRequestView& R) {
  const uint32_t size = R.PayloadLength - 4;
  TargetRange range;
  if (!WithinAddressSpace(R.Word(0), size, true, &range)) return Confirm(R, win32::kInvalidParameter);  // nothing written
  // The bytes are read back: a write the memory did not keep (nothing there, ROM, flash)
  // fails as a refused one does; one the link lost fails with the probe's status.
  WriteVerdict verdict;
  if (size && !WriteRangeRaw(range, R.Payload + 4, &verdict))
    return Confirm(R, verdict.NoAnswer && LastProbeError ? LastProbeError : win32::kWriteFault);
  Confirm(R, 0);
}

void CfgLoadFile(const ZvrRequestView& R) {
  if (R.PayloadLength == 12) {  // no path: the load list is emptied
    for (LoadSet& set : ZvConfig.Files) {
      set = LoadSet{};
      set.Flags = 0xFF;
    }
    return Confirm(R, 0);
  }
  // A relocation kind that does not exist is refused, not taken as another.
  const uint32_t relocation = R.Word(0);
  if (relocation != 0 && relocation != 1 && relocation != 6 && relocation != 7)
    return Confirm(R, win32::kInvalidParameter);
  std::string path;
  ZvrPayloadText(R, 12, kZvrPathField, &path);
  // Only a plain file can be loaded: a folder or a device holds no image, and a pipe is
  // never waited on.
  if (uint32_t error = PlainFileError(path)) return Confirm(R, error);
  LoadSet* free = nullptr;
  for (LoadSet& set : ZvConfig.Files) {
    if (set.Name[0] == 0) {
      if (!free) free = &set;
    } else if (std::strlen(set.Name) == path.size() && strcasecmp(set.Name, path.c_str()) == 0) {
      return Confirm(R, win32::kAlreadyAssigned);
    }
  }
  if (!free) return Confirm(R, 68);  // no free entry
  std::snprintf(free->Name, sizeof free->Name, "%s", path.c_str());
  free->Flags = R.Word(2);
  free->Format = 0;  // detected from the file
  free->Relocation = relocation;
  free->Offset = int32_t(R.Word(1));
  // Relocation 0 loads the image where it is linked: an offset there moves nothing.
  if (relocation == 0 && R.Word(1) != 0)
    ZvPrint("Note: \"%s\" is loaded without relocation: its offset 0x%X is ignored.\n", path.c_str(),
            unsigned(R.Word(1)));
  Confirm(R, 0);
}

void LoadFlash(const ZvrRequestView& R) {
  Confirm(R, 0);
  Progress = {};
  LoadClient = ServedClient;
  // After this request is released: the load window runs its own event loop. Work that
  // runs by then (a command started meanwhile) ends first.
  QTimer::singleShot(0, [] { ZvWhenIdle([] { ZvrOpenLoadWindow(); }); });
}

void Cat(const ZvrRequestView& R) {
  std::string in, out;
  ZvrPayloadText(R, 0, kZvrPathField, &in);
  ZvrPayloadText(R, kZvrPathField, kZvrPathField, &out);
  // The paths are the command's words: they pass the one check of a command's text.
  for (const std::string* path : {&in, &out})
    if (const std::string why = CommandTextRefusal(*path); !why.empty()) {
      ZvPrint("%s\n", CommandRefusalLine(std::string_view(*path), why, "the remote Cat's file name").c_str());
      return Confirm(R, win32::kInvalidParameter);
    }
  // What can be known before the command runs is answered: a log that cannot be read, an
  // output that the writer refuses or that is the log itself (by any name), no crash-log
  // plug-in to run it.
  if (uint32_t error = LogReadError(in)) return Confirm(R, error);
  if (const int err = jobfile::CheckJobOutput(out, in)) {
    ZvPrint("Error: remote Cat refused: cannot write \"%s\": %s; nothing written.\n", out.c_str(),
            jobfile::JobOutputErrorText(err).c_str());
    return Confirm(R, safefile::Win32FromFileError(err));
  }
  if (FindCommand(".catf", false) == ZvCommands.end()) return Confirm(R, win32::kModNotFound);
  Confirm(R, 0);
  // The crash-log plug-in's command, called with the two paths as its arguments (no
  // command line is typed, so paths with blanks or quotes stay whole).
  // The paths are the client's, the user's own program's (its uid checked): written where
  // it says, as a path typed at the command line is.
  QTimer::singleShot(0, [in, out] {
    ZvWhenIdle([in, out] {
      auto entry = FindCommand(".catf", false);
      if (entry == ZvCommands.end()) return PrintCommandNotAvailable(".catf");
      const PathsTypedByUser client;
      RunCommand(*entry, ZvCommandArgs{QVariant(QString::fromUtf8(in.c_str())), QVariant(QString::fromUtf8(out.c_str()))});
    });
  });
}

void Serve(const ZvrRequestView& R) {
  switch (R.MsgId) {
    case ZvrConnectReq: return Connect(R);
    case ZvrDisconnectMsg: return Disconnect(R);
    case ZvrZorvanVersionReq:
      return Confirm(R, 0, kZvrZorvanVersion, uint32_t(std::strlen(kZvrZorvanVersion) + 1));
    case ZvrCfgMemoryMapReq: return CfgMemoryMap(R);
    case ZvrPluvoSerialReq: return PluvoSerial(R);
    case ZvrPluvoIfReq: return PluvoIf(R);
    case ZvrPluvoVersionReq: return PluvoVersion(R);
    case ZvrJtagResetReq: return JtagReset(R);
    case ZvrJtagSetPinReq:
      if (!ProbePin(R.Word(0))) return Confirm(R, win32::kInvalidParameter);
      PifJtagSetPin(uint8_t(R.Word(0)), R.Payload[4]);
      return Confirm(R, LastProbeError);
    case ZvrJtagGetPinReq: {
      if (!ProbePin(R.Word(0))) return Confirm(R, win32::kInvalidParameter);
      uint8_t value[4] = {PifJtagGetPin(uint8_t(R.Word(0))), 0, 0, 0};
      return Confirm(R, LastProbeError, value, 4);
    }
    case ZvrJtagGotoStateReq:
      if (R.Word(0) >= kTapStates) return Confirm(R, win32::kInvalidParameter);
      PifJtagGotoState(uint8_t(R.Word(0)));
      return Confirm(R, LastProbeError);
    case ZvrJtagShiftReq: return JtagShift(R);
    case ZvrCpuResetReq: return CpuReset(R);
    case ZvrCpuRunReq: return CpuRun(R);
    case ZvrCpuStopReq: return CpuStop(R);
    case ZvrReadReq: return Read(R);
    case ZvrWriteReq: return Write(R);
    case ZvrCfgLoadFileReq: return CfgLoadFile(R);
    case ZvrLoadFlashReq: return LoadFlash(R);
    case ZvrCatReq: return Cat(R);
    default: return;
  }
}

// An indication goes to the client whose load it is, while it is connected.
void SendProgress() {
  uint8_t payload[8] = {};
  ZvrPutWord(payload, 0, Progress.State);
  payload[4] = Progress.Percent;
  Send(LoadClient, ZvrProgressInd, 0, 0, payload, sizeof payload);
}


// At most this many wait; further ones stay in the pipe until one was served.
constexpr size_t kWaitingMax = 64;
bool PipeHeld = false;       // a received message stays in the pipe (Waiting is full)
bool ServeScheduled = false;  // a serve waits for the running work to end

void ScheduleServing();

// Takes the pipe's received message: a cancellation drops its waiting request, anything
// else waits to be served. The pipe then reads the next message.
void TakeMessage() {
  if (Waiting.size() >= kWaitingMax) {
    PipeHeld = true;
    return;
  }
  PipeHeld = false;
  uint32_t length = 0, client = 0;
  const uint8_t* received = IpcGetMessage(&RequestPipe, &length, &client);
  // What a dropped client had sent before its connection ended goes with it, unsaid.
  if (received && client == DroppedClient) received = nullptr;
  if (received) {
    WaitingRequest request{client, std::vector<uint8_t>(received, received + length)};
    Trace(request.Message.data(), length, true);
    if (length >= kZvrHeaderSize && request.Id() == ZvrCancelMsg) {
      const uint8_t seq = request.Message[4];
      for (auto at = Waiting.begin(); at != Waiting.end(); ++at) {
        if (at->Client != client || at->Message.size() < kZvrHeaderSize || at->Message[4] != seq) continue;
        Waiting.erase(at);
        break;
      }
    } else {
      Waiting.push_back(std::move(request));
    }
  }
  IpcReleaseMessage(&RequestPipe);
}

// Why a request of connection Client is not served, or null when it is: a client that has
// gone has its work dropped (its Disconnect still ends the session as it asked); a
// connection whose Connect was not served is served nothing but its Connect.
const char* DropReason(uint32_t Client, uint32_t Id) {
  if (Id == ZvrDisconnectMsg) return Client == ReplyClient ? nullptr : "its connection sent no ZvrConnect";
  if (!IpcClientPresent(&RequestPipe, Client)) return "its client has gone";
  if (Id != ZvrConnectReq && Client != ReplyClient) return "its connection sent no ZvrConnect";
  return nullptr;
}

// Serves the first waiting request.
void ServeOne() {
  // A handler that runs an event loop (a reset, a stop) may see the pipe's next event: that
  // request waits until the one being served is done.
  static bool serving = false;
  // While its answers wait for the client to read them, it is served nothing more: the
  // outbox calls again once they went (or the client was dropped).
  if (serving || Waiting.empty() || !Outbox.Messages.empty()) return;
  serving = true;
  // Off the list first: a handler may run an event loop that takes more messages.
  WaitingRequest waiting = std::move(Waiting.front());
  Waiting.pop_front();
  if (const char* why = DropReason(waiting.Client, waiting.Id())) {
    char line[128];
    std::snprintf(line, sizeof line, "Zvr: Request MsgId=0x%X not served: %s.\n", waiting.Id(), why);
    PrintLine(line);
  } else {
    ServedClient = waiting.Client;
    ZvrRequestView request;
    switch (ZvrDecodeRequest(waiting.Message.data(), uint32_t(waiting.Message.size()), &request)) {
      case ZvrVerdict::kServe: Serve(request); break;
      case ZvrVerdict::kRefuse: Confirm(request, win32::kInvalidParameter); break;
      case ZvrVerdict::kIgnore: break;
    }
    ServedClient = 0;
  }
  serving = false;
  if (PipeHeld) TakeMessage();
  // The next one after the events this one caused (a load it started opens first).
  if (!Waiting.empty()) QTimer::singleShot(0, [] { ScheduleServing(); });
}

// A command that lets events run works now (typed, played, or a plug-in's): the requests
// wait until it has ended.
void ScheduleServing() {
  if (ServeScheduled || Waiting.empty()) return;
  ServeScheduled = true;
  // Once idle, through the event loop: what came meanwhile (a close on SIGTERM) goes first,
  // and a request that waited for work the program ended with is not started.
  ZvWhenIdle([] {
    QTimer::singleShot(0, [] {
      ServeScheduled = false;
      if (!ZvBusy()) return ServeOne();
      ScheduleServing();
    });
  });
}
}  // namespace

void ZvrCreatePipe(const char* Name) {
  if (uint32_t error = IpcInitServer(&RequestPipe, 0, Name, &PipeCallback)) ErrorBox(error, "Cannot create pipe %s", Name);
}

void ZvrClosePipes() {
  CloseReplyPipe();
  IpcCloseServer(&RequestPipe);
  Waiting.clear();  // nobody is left to answer
  PipeHeld = false;
  ReplyClient = LoadClient = 0;
}

namespace {
// The client of a connection has gone: the requests it left waiting are dropped (a
// queued write or run never happens for nobody), but for its Disconnect, which still ends
// the session as it asked; its reply pipe closes, so nothing of its work answers anyone.
void ClientGone() {
  size_t dropped = 0;
  for (auto at = Waiting.begin(); at != Waiting.end();) {
    if (!IpcClientPresent(&RequestPipe, at->Client) && !(at->Id() == ZvrDisconnectMsg && at->Client == ReplyClient)) {
      at = Waiting.erase(at);
      ++dropped;
    } else {
      ++at;
    }
  }
  if (dropped) {
    char line[96];
    std::snprintf(line, sizeof line, "Zvr: %zu waiting request%s of the client that has gone dropped.\n", dropped,
                  dropped == 1 ? "" : "s");
    PrintLine(line);
  }
  if (ReplyClient && !IpcClientPresent(&RequestPipe, ReplyClient)) CloseReplyPipe();
}
}  // namespace

void ZvrPipeEvent(uint32_t PipeState) {
  switch (PipeState) {
    case kIpcConnected:
      PrintLine("Zvr: Client connected.\n");
      ZvrDispatch();
      break;
    case kIpcMessage: ZvrDispatch(); break;
    case kIpcDisconnected:
      // A client that was dropped has had its line.
      if (DroppedClient)
        DroppedClient = 0;
      else
        PrintLine("Zvr: Client disconnected.\n");
      ClientGone();
      break;
    default: break;
  }
}


void ZvrDispatch() {
  TakeMessage();
  ScheduleServing();
}

void ZvrSendProgress(uint32_t StepKind, uint32_t Total) {
  if (!RemoteMode) return;
  struct Step {
    uint32_t State;
    uint8_t Percent;
  };
  static const Step kSteps[] = {
      {kZvrProgressStarted, 0},   {kZvrProgressPatching, 0},  {kZvrProgressPatching, 100},
      {kZvrProgressErasing, 0},   {kZvrProgressErasing, 100}, {kZvrProgressWriting, 0},
      {kZvrProgressWriting, 100}, {kZvrProgressVerifying, 0}, {kZvrProgressVerifying, 0},
      {kZvrProgressVerifying, 100}, {kZvrProgressFinished, 100}, {kZvrProgressAborted, 0},
  };
  if (StepKind >= sizeof kSteps / sizeof kSteps[0]) {
    uint8_t payload[8] = {};
    return Send(LoadClient, ZvrProgressInd, 0, 0, payload, sizeof payload);
  }
  Progress.Total = Total;
  Progress.State = kSteps[StepKind].State;
  Progress.Percent = kSteps[StepKind].Percent;
  SendProgress();
}

void ZvrUpdateProgress(uint32_t Done) {
  if (!RemoteMode) return;
  uint64_t percent = Progress.Total ? uint64_t(Done) * 100 / Progress.Total : 0;
  if (percent > 100) percent = 100;
  if (uint8_t(percent) == Progress.Percent) return;
  Progress.Percent = uint8_t(percent);
  SendProgress();
}

ZV_COMPONENT(RemoteControl, kLayerFrame) {
  AddStartupStep(kStartupRemote, 10, [] { ZvrCreatePipe(PipeName); });
  AddStartupStep(kShutdownClose, 10, [] { ZvrClosePipes(); });
  MainWindowEvents.PipeState.Add([](uint32_t State) { ZvrPipeEvent(State); });
}
