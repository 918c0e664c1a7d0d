#include "ProbeBinding.h"
#include "TargetMemory.h"
#include "ZvHtml.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "Clock.h"
#include "DynLib.h"
#include "ProbeFolder.h"
#include "RunDelay.h"
#include "ProbeConfig.h"
#include "PvProtocol.h"
#include "TargetSeams.h"
#include "ProbeFunctions.h"
#include "ProgramStart.h"
#include "Process.h"
#include "VirtualPortWire.h"
#include "Win32Error.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvPrint.h"

void NoteOperationStatus(uint32_t Status);

PvFunctionTable Pv{};
uint32_t LastProbeError = 0;
bool ProbeReady = false;
int32_t ProbeIndex = -1;
uint32_t ProbeCloseValue = 0;
uint32_t ProbeGeneration = 0;
std::atomic<int32_t> ProbeLinkOk{1};
std::atomic<bool> ProbeLost{false};
std::atomic<bool> ProbeOpen{false};
std::atomic<uint32_t> ProbeCallFailures{0};
std::atomic<uint32_t> LastProbeFailure{0};
std::atomic<uint32_t> ProbeLinkFailures{0};
std::string ProbeOpenFailure;
namespace {
bool OpenExchangeFailed = false;
}  // namespace
bool ProbeOpenExchangeFailed() { return OpenExchangeFailed; }
std::atomic<bool> ProbeLinkFailed{false};

namespace {
std::unique_ptr<DynLib> ProbeLibrary;
std::string LibraryFolderOverride;

// The names of the table, in order, with their Required flags.
struct BindingRow {
  const char* PvName;
  uint8_t Required;
  void** Variable;
};
#define ZV_BINDING_ROW(Name, Required) \
  {#Name, Required, reinterpret_cast<void**>(&Pv.Name)},
const BindingRow kBindingTable[] = {ZV_PROBE_FUNCTIONS(ZV_BINDING_ROW)};
#undef ZV_BINDING_ROW
static_assert(sizeof(kBindingTable) / sizeof(kBindingTable[0]) == kProbeFunctionCount);

// dlsym gives no error code; a missing export is reported as Windows reports a missing
// procedure.
constexpr uint32_t kProcNotFound = 127;

// ProbeFaultsExpected objects alive on this thread.
thread_local int FaultsExpected = 0;

uint32_t Keep(uint32_t Status) {
  NoteOperationStatus(Status);
  LastProbeError = Status;
  if (Status != 0 && !(Status == kPvReadFault && FaultsExpected > 0)) {
    LastProbeFailure.store(Status);
    ProbeCallFailures.fetch_add(1);
    if (LinkFailureStatus(Status)) ProbeLinkFailures.fetch_add(1);
  }
  if (Status == kPvDeviceLost) {
    NoteProbeLost();
  } else if (Status == kPvNotOpen && ProbeOpen.exchange(false)) {
    // The open probe's link failed (a reply that could not be read): the library takes
    // no more requests until the probe is closed and opened again.
    ProbeLinkFailed.store(true);
    NoteProbeLost();
  }
  return Status;
}

// Writes over SWD are posted: the probe's reply to a write carries no answer of the target,
// and a bus fault stays in the debug port's sticky error, which leaves every later
// access-port transfer answered FAULT (nothing written, nothing read) until the probe clears
// it. The lowest and highest address of a batch of such writes.
struct SwdBatch {
  bool Any = false;
  uint32_t First = 0, Last = 0;
  void Add(uint32_t Address, uint32_t Length) {
    const uint32_t last = Length - 1 > 0xFFFFFFFFu - Address ? 0xFFFFFFFFu : Address + (Length - 1);
    Join({true, Address, last});
  }
  void Join(const SwdBatch& Other) {
    if (!Other.Any) return;
    First = Any ? std::min(First, Other.First) : Other.First;
    Last = Any ? std::max(Last, Other.Last) : Other.Last;
    Any = true;
  }
};
SwdBatch SwdPosted;   // posted since the last verdict, not yet answered for
SwdBatch SwdRefused;  // found refused on another caller's access, kept for the verdict

// The open probe's target keeps real time on a simulation that reports the host time it did
// not live (kPvEventTargetTime, with every reply): the debugger's clock runs behind the
// host's by it, so that time-outs and waits judge the target by its own time. The thread that
// took the last report adds what it waited for a processor since (reported to the probe with
// its next request, and back with the reply after it).
std::atomic<uint64_t> TargetNotLivedNs{0};
std::atomic<uint64_t> TargetSenderRunDelayNs{0};
std::atomic<std::thread::id> TargetSender{};
std::atomic<bool> TargetLagGiven{false};
// The host's time when the probe was opened: the notes count from there.
std::atomic<uint64_t> TargetOpenedNs{0};

uint64_t HostSteadyNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// A peer's note taken as far as it can be true: the target cannot have missed more host time
// than has passed since the open, and time it did not live stays not lived (a note below the
// last one takes nothing back). The clock's own bound (zvclock::kSlowestPace) keeps even the
// notes that pass this from stopping it.
uint64_t BoundedNotLived(uint64_t Note) {
  const uint64_t opened = TargetOpenedNs.load(), now = HostSteadyNs();
  const uint64_t sinceOpen = now > opened ? now - opened : 0;
  return std::max(std::min(Note, sinceOpen), std::min(TargetNotLivedNs.load(), sinceOpen));
}

uint64_t TargetLagNs() {
  uint64_t lag = TargetNotLivedNs.load();
  if (std::this_thread::get_id() == TargetSender.load()) {
    // The sender's own waits since its request, read at most every 100 us of real time.
    thread_local uint64_t readAt = 0, runDelay = 0;
    const uint64_t real = HostSteadyNs();
    if (real - readAt > 100'000) {
      runDelay = pvtime::RunDelayNs();
      readAt = real;
    }
    const uint64_t sent = TargetSenderRunDelayNs.load();
    if (runDelay > sent) lag += runDelay - sent;
  }
  return lag;
}

void ForgetTargetLag() {
  zvclock::SetTargetLag(nullptr);
  TargetLagGiven = false;
  TargetNotLivedNs = 0;
  TargetSender = std::thread::id{};
}

}  // namespace

ProbeFaultsExpected::ProbeFaultsExpected() { ++FaultsExpected; }
ProbeFaultsExpected::~ProbeFaultsExpected() { --FaultsExpected; }

uint32_t NoProbeLibrary() {
  // A crash dump stands in for the target: what it cannot answer fails by its status alone
  // (as its memory writer does), and is no sign of a target that stopped answering.
  if (TargetSeams.CrashdumpLoaded()) return kPvNotOpen;
  LastProbeError = kPvNotOpen;
  LastProbeFailure.store(kPvNotOpen);
  ProbeCallFailures.fetch_add(1);
  return kPvNotOpen;
}

bool LinkFailureStatus(uint32_t Status) {
  return Status == kPvTimeout || Status == kPvDeviceLost || Status == kPvNotOpen || Status == kPvTxFull;
}

namespace {
thread_local ProbeOperation* CurrentOperation = nullptr;
// The status of the open probe's last call that failed because the link did not answer (0
// while none did since the open), and whether the session ends.
std::atomic<uint32_t> OpenLinkFailure{0};
std::atomic<bool> SessionEnds{false};
}  // namespace

ProbeOperation::ProbeOperation() : Outer(CurrentOperation) { CurrentOperation = this; }
ProbeOperation::~ProbeOperation() { CurrentOperation = Outer; }
uint32_t ProbeOperation::Refusal() {
  if (CurrentOperation && CurrentOperation->Failed) return CurrentOperation->Failed;
  // An end request still waiting for the event loop counts as the ending already: the
  // operation that runs meanwhile does not wait on a failed link either.
  const uint32_t failed = OpenLinkFailure.load();
  return failed && (SessionEnds.load() || PlatformEndPending()) ? failed : 0;
}

void ProbeSessionEnding() { SessionEnds.store(true); }

void NoteLateReply(uint32_t Command, uint32_t Ms) {
  for (const ProbeOperation* op = CurrentOperation; op; op = op->Outer)
    if (op->LateSaid) return;
  for (ProbeOperation* op = CurrentOperation; op; op = op->Outer) op->LateSaid = true;
  ZvPrint("The probe's reply to request %u came %u.%u s late (the target ran on meanwhile).\n", Command, Ms / 1000,
          Ms % 1000 / 100);
}

void NoteOperationStatus(uint32_t Status) {
  if (!LinkFailureStatus(Status)) return;
  OpenLinkFailure.store(Status);
  if (CurrentOperation && !CurrentOperation->Failed) CurrentOperation->Failed = Status;
}

uint32_t CurrentProbeKind() { return ZvConfig.Box; }

void NoteProbeLost() {
  if (ProbeLost.exchange(true)) return;
  ZvPrintLine("ICE lost.");
  ZvPostBoxInfo("");
  ZvPostInterfaceStatus(" ICE lost");
}

bool ProbeLibraryBound() { return ProbeLibrary && ProbeLibrary->IsOpen() && Pv.PvInit; }

void SetProbeLibraryFolderForTests(const std::string& Folder) { LibraryFolderOverride = Folder; }

std::string ProbeLibraryPath(uint32_t Kind) {
  const bool velk = Kind == kProbeVelk;
  const char* file = velk ? "/Velk.so" : "/MirkApi.so";
  const char* env = std::getenv("MIRKDIR");
  std::string dir;
  if (env && *env)
    dir = std::string(env) + (velk ? kVelkDevFolder : kMirkDevFolder);
  else
    dir = LibraryFolderOverride.empty() ? ExecutableDir() : LibraryFolderOverride;
  return dir + file;
}

void PifUnbind() {
  Pv = PvFunctionTable{};
  ProbeLibrary.reset();
}

uint32_t PifLoadPvFunctions() {
  for (const BindingRow& row : kBindingTable) {
    *row.Variable = ProbeLibrary ? ProbeLibrary->Symbol(row.PvName) : nullptr;
    if (!*row.Variable) {
      ZvPrint("PifLoadPvFunctions \"%s\" failed 0x%X\n", row.PvName, kProcNotFound);
      return kProcNotFound;
    }
  }
  return 0;
}

uint32_t PifLoadVelkFunctions() {
  for (const BindingRow& row : kBindingTable) {
    std::string name = std::string("Velk") + (row.PvName + 2);
    *row.Variable = ProbeLibrary ? ProbeLibrary->Symbol(name.c_str()) : nullptr;
    if (!*row.Variable && row.Required) {
      ZvPrint("PifLoadVelkFunctions \"%s\" failed 0x%X\n", name.c_str(), kProcNotFound);
      return kProcNotFound;
    }
  }
  return 0;
}

namespace {
// Reads the supported clocks (block 6) and the RamBus mapping (block 2) after an open.
void ReadOpenProbeDetails() {
  std::memset(ProbeClockList, 0, sizeof ProbeClockList);
  PvConfigRamBusPort ramBus{};
  if (Pv.PvGetConfig) {
    PvConfigBlock block{};
    block.Id = kPvCfgClockList;
    uint32_t size = sizeof(PvConfigClockList);
    if (Pv.PvGetConfig(&block, &size) == 0) std::memcpy(ProbeClockList, &block, sizeof ProbeClockList);
    PvConfigBlock block2{};
    block2.Id = kPvCfgRamBusPort;
    size = sizeof(PvConfigRamBusPort);
    if (Pv.PvGetConfig(&block2, &size) == 0) std::memcpy(&ramBus, &block2, sizeof ramBus);
  }
  if (!Pv.PvGetDeviceInfo) return;
  std::string prefix;
  if (Pv.PvGetDevicePortName) {
    char port[260] = {};
    if (Pv.PvGetDevicePortName(port) == 0) {
      port[sizeof port - 1] = 0;
      prefix = std::string("[") + port + "] ";
      if (ramBus.Mode != 0)
        ZvPrintHtml("<font color=red>NOTE</font>: %s is mapped to RamBus @ %X<br>\n",
                    ZvHtmlEscape(port).c_str(), ramBus.Address);
    }
  }
  PvDeviceInfo info{};
  Pv.PvGetDeviceInfo(&info);
  const char* title;
  if (ProbeSupportsClock(7200000) || ProbeSupportsClock(9600000)) {
    if (CurrentProbeKind() == kProbeVelk) {
      title = " Velk ICE #%04d %s";
      ProbeGeneration = 4;
    } else {
      title = " Zorvan ICE-III #%04d %s";
      ProbeGeneration = 3;
    }
  } else if (ProbeSupportsClock(8294400)) {
    title = " Pluvo-II #%04d %s";
    ProbeGeneration = 2;
  } else {
    title = " Pluvo #%04d %s";
    ProbeGeneration = 1;
  }
  char text[300];
  std::snprintf(text, sizeof text, title, int(info.Serial), prefix.c_str());
  ZvPostBoxInfo(text);
}

struct OpenFailureText {
  uint32_t Code;
  const char* Printed;
  const char* Status;
};
const OpenFailureText kOpenFailures[] = {
    {2, "Cannot access ICE: \nDevice not found.\n", " ICE not found"},
    {5, "Cannot access ICE: \nDevice is open in another application.\n", " ICE busy"},
    {85, "Cannot access ICE: \nTwo devices have the same serial number.\n", " ICE serial error"},
    {234, "Cannot access ICE: \nSoftware update is in progress.\n", " ICE firmware update"},
    {1153, "Cannot access ICE: \nProtocol version mismatch.\n", " ICE protocol error"},
    {1417,
     "Cannot access ICE: \n'Any device' was requested, but more than one device was found.\n",
     " Please select ICE"},
    {1820, "Cannot access ICE: \nDevice communication error.\n", " ICE communication error"},
};

// Why no virtual probe was found: the folder of $PV_VIRTUAL_DIR and what is wrong with it,
// or that no probe serves in it. (A real probe on USB is found without the folder.)
std::string VirtualProbeFolderReason() {
  const char* set = std::getenv(kPvwDirEnv);
  std::string folder = set ? set : "";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return std::string("no virtual probe folder: ") + kPvwDirEnv + " is not set";
  std::string why;
  const int fd = PvwOpenProbeFolder(folder, &why);
  if (fd < 0) return "virtual probe folder " + why;
  bool socket = false;
  if (DIR* dir = fdopendir(fd)) {
    while (dirent* e = readdir(dir)) {
      struct stat st;
      if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode)) socket = true;
    }
    closedir(dir);
  } else {
    close(fd);
  }
  return "virtual probe folder " + folder +
         (socket ? ": no probe in it answers" : ": no probe serves in it (no pvsim runs there)");
}

// Prints a failed open's line and keeps it for the commands refused meanwhile.
void OpenFailed(const char* Format, ...) __attribute__((format(printf, 1, 2)));
void OpenFailed(const char* Format, ...) {
  char line[1024];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(line, sizeof line, Format, args);
  va_end(args);
  ZvPrint("%s", line);
  // The open prints the reason on a line of its own; a refused command repeats it as the
  // one line that refuses it.
  ProbeOpenFailure = line;
  for (size_t at; (at = ProbeOpenFailure.find(": \n")) != std::string::npos;) ProbeOpenFailure.erase(at + 2, 1);
  while (!ProbeOpenFailure.empty() && ProbeOpenFailure.back() == '\n') ProbeOpenFailure.pop_back();
}
}  // namespace

void PifOpenProbe() {
  ProbeOpenFailure.clear();
  OpenExchangeFailed = false;
  ProbeLinkOk.store(1);
  ProbeOpen.store(false);
  ProbeLost.store(false);
  ProbeLinkFailed.store(false);
  OpenLinkFailure.store(0);
  LastProbeError = 0;
  ProbeReady = false;
  const uint32_t kind = CurrentProbeKind();
  if (kind != kProbeMirk && kind != kProbeVelk) return;
  const std::string path = ProbeLibraryPath(kind);
  // A library still open from an earlier connect is closed first, so that none of its
  // threads outlives its code.
  if (ProbeLibrary) PifCloseProbe();
  ProbeLibrary = std::make_unique<DynLib>();
  uint32_t status = ProbeLibrary->Open(path);
  if (status == 0) status = kind == kProbeVelk ? PifLoadVelkFunctions() : PifLoadPvFunctions();
  if (status != 0) {
    OpenFailed("Cannot load %s: 0x%X=%s\n", path.c_str(), status, SysErrorText(status));
    LastProbeError = status;
    PifUnbind();
    return;
  }
  status = Pv.PvInit(ProbeEventCallback);
  if (status != 0) {
    OpenFailed("Cannot initialize Pluvo: 0x%X=%s\n", status, SysErrorText(status));
    LastProbeError = status;
    return;
  }
  ProbeReady = true;
  const uint32_t serial = ZvConfig.PluvoSerial;
  if (serial == 0xFFFFFFFF)
    ZvPrint("Using any ICE.\n");
  else if (kind == kProbeVelk)
    ZvPrint("Using Velk serial# %04u\n", serial);
  else
    ZvPrint("Using Pluvo serial# %04u\n", serial);
  TargetOpenedNs = HostSteadyNs();
  LastProbeError = Pv.PvOpenDeviceBySerialNr(int32_t(serial));
  if (LastProbeError == 0) {
    int32_t index = -1;
    if (Pv.PvGetDeviceIndex(&index) == 0) ProbeIndex = index;
    ProbeOpen.store(true);
    ReadOpenProbeDetails();
    return;
  }
  ZvPostBoxInfo("");
  // The probe was there and answered wrongly or not at all, or none was to be had.
  OpenExchangeFailed = LastProbeError != win32::kFileNotFound && LastProbeError != 5 && LastProbeError != 85 &&
                       LastProbeError != 234 && LastProbeError != 1417;
  const char* statusText = " ICE error";
  bool printed = false;
  for (const OpenFailureText& f : kOpenFailures) {
    if (f.Code != LastProbeError) continue;
    OpenFailed("%s", f.Printed);
    statusText = f.Status;
    printed = true;
  }
  if (!printed)
    OpenFailed("Cannot access ICE: \n0x%X=%s\n", LastProbeError, SysErrorText(LastProbeError));
  // Not found: where the library looked for virtual probes, and why none was there.
  if (LastProbeError == win32::kFileNotFound) ZvPrint("  (%s)\n", VirtualProbeFolderReason().c_str());
  ZvPostInterfaceStatus(statusText);
}

void PifCloseProbe() {
  SwdPosted = SwdRefused = {};
  ForgetTargetLag();
  if (Pv.PvCloseDeviceEx) Pv.PvCloseDeviceEx(ProbeCloseValue);
  if (Pv.PvTerminate) Pv.PvTerminate();
  PifUnbind();
  std::memset(ProbeClockList, 0, sizeof ProbeClockList);
  ProbeLinkOk.store(1);
  ProbeLost.store(false);
  LastProbeError = 0;
  // A probe closed on purpose is not opened again by a command.
  OpenExchangeFailed = false;
  ZvPostBoxInfo("");
}

int32_t ProbeEventCallback(uint32_t Kind, int32_t Value, const void* Data) {
  switch (Kind) {
    case kPvEventArrived:
      if (!ProbeReady) break;
      ZvPrintLine("ICE present.");
      ZvPostEvent(new ZvCustomEvent(kZvProbeArrived));
      break;
    case kPvEventRemoved:
      if (!ProbeReady) break;
      ZvPrintLine("ICE absent.");
      if (Value == ProbeIndex) {
        ProbeLost.store(true);  // the open probe left: refused like a lost one
        ProbeOpen.store(false);
        ZvPostBoxInfo("");
        ZvPostInterfaceStatus(" ICE removed");
        ProbeIndex = -1;
      }
      ZvPostEvent(new ZvCustomEvent(kZvDeviceListChanged));
      break;
    case kPvEventLost:
      if (ProbeReady && Value == ProbeIndex) NoteProbeLost();
      break;
    case kPvEventMessage: {
      // The text belongs to the library: take a bounded copy before posting it on.
      if (!Data) break;
      const char* text = static_cast<const char*>(Data);
      std::string copy(text, strnlen(text, 1024));
      if (copy.compare(0, 4, "Auto") != 0) ZvPostSdiError(copy.c_str());
      break;
    }
    case kPvEventInterface:
      ProbeInterfaceType = uint8_t(Value);
      if (Data) std::memcpy(&ProbeClock, Data, sizeof ProbeClock);
      ShowInterfaceStatus();
      break;
    case kPvEventClock:
      ProbeClock = uint32_t(Value);
      ShowInterfaceStatus();
      break;
    case kPvEventLinkState:
      // The probe no longer reaches the target (its power went, or it went away).
      if (ProbeLinkOk.exchange(Value) != 0 && Value == 0)
        ZvPrintLine("Target lost: no answer from the target.");
      ShowInterfaceStatus();
      break;
    case kPvEventAccessError: {
      uint32_t address = 0;
      if (Data) std::memcpy(&address, Data, sizeof address);
      ZvPostEjtagAccessError(uint32_t(Value), address);
      break;
    }
    case kPvEventMonitorLink: {
      uint32_t words[2] = {0, 0};
      if (Data) std::memcpy(words, Data, sizeof words);
      ShowMonitorLinkStatus(uint32_t(Value), words);
      break;
    }
    case kPvEventLateReply: {
      uint32_t ms = 0;
      if (Data) std::memcpy(&ms, Data, sizeof ms);
      if (ProbeReady) NoteLateReply(uint32_t(Value), ms);
      break;
    }
    case kPvEventTargetTime: {
      // Raised on the thread that sent the request, as its reply came.
      if (!Data) break;
      PvTargetTime time{};
      std::memcpy(&time, Data, sizeof time);
      TargetNotLivedNs = BoundedNotLived(time.NotLivedNs);
      TargetSenderRunDelayNs = time.SenderRunDelayNs;
      TargetSender = std::this_thread::get_id();
      if (!TargetLagGiven.exchange(true)) zvclock::SetTargetLag(TargetLagNs);
      break;
    }
    default:
      break;
  }
  return 0;
}

// ---- wrappers

// A call in an operation the link already failed is not made (ProbeOperation).
#define REFUSED_IN_OPERATION(Result)                           \
  if (const uint32_t refused = ProbeOperation::Refusal()) { \
    Keep(refused);                                             \
    return Result;                                             \
  }

#define STATUS_WRAPPER_OF(Type, Name, Params, Args)                           \
  Type Pif##Name Params {                                                     \
    REFUSED_IN_OPERATION(Type(refused))                                       \
    return Type(Pv.Pv##Name ? Keep(Pv.Pv##Name Args) : NoProbeLibrary());     \
  }
#define STATUS_WRAPPER(Name, Params, Args) STATUS_WRAPPER_OF(uint32_t, Name, Params, Args)
#define READ_STATUS_WRAPPER(Name, Params, Args) STATUS_WRAPPER_OF(ProbeReadStatus, Name, Params, Args)

STATUS_WRAPPER(EjtagCpuHaltControl, (uint8_t Halt), (Halt))
STATUS_WRAPPER(EjtagCpuReset, (uint32_t Mode), (Mode))
STATUS_WRAPPER(EjtagCpuStepControl, (uint8_t On), (On))
READ_STATUS_WRAPPER(EjtagReadCpuRegs, (uint32_t Count, uint32_t* Values), (Count, Values))
STATUS_WRAPPER(EjtagSetBps, (uint32_t Bps), (Bps))
STATUS_WRAPPER(EjtagSetInts, (uint8_t Mode, uint8_t Mask), (Mode, Mask))
STATUS_WRAPPER(EjtagWriteCp0, (uint8_t Reg, uint8_t Select, uint32_t Value), (Reg, Select, Value))
STATUS_WRAPPER(EjtagWriteCpuReg, (uint32_t Reg, uint32_t Value), (Reg, Value))
STATUS_WRAPPER(EjtagWriteMem, (uint32_t Address, const void* Data, uint32_t Length),
               (Address, Data, Length))
STATUS_WRAPPER(JtagGotoState, (uint8_t State), (State))
STATUS_WRAPPER(JtagSetPin, (uint8_t Pin, uint8_t Level), (Pin, Level))
STATUS_WRAPPER(JtagShift, (uint8_t Bits, const void* Out, void* In), (Bits, Out, In))
STATUS_WRAPPER(QcaCtlSpi,
               (uint32_t Command, uint32_t Arg1, uint32_t Arg2, void* Reply, uint32_t ReplyLength),
               (Command, Arg1, Arg2, Reply, ReplyLength))
STATUS_WRAPPER(QcaWriteSpi, (uint32_t Address, const void* Data, uint32_t Length),
               (Address, Data, Length))
STATUS_WRAPPER(SdiClockControl, (uint32_t * Result, uint8_t Value), (Result, Value))
STATUS_WRAPPER(SdiCpuFreezeControl, (uint8_t On), (On))
STATUS_WRAPPER(SdiCpuHaltControl, (uint8_t Halt), (Halt))
STATUS_WRAPPER(SdiCpuResetControl, (uint8_t Assert, uint8_t Halt), (Assert, Halt))
STATUS_WRAPPER(SdiCpuStepControl, (uint8_t On), (On))
STATUS_WRAPPER(SdiZorvanEnable, (), ())
STATUS_WRAPPER(SdiWriteCpuReg, (int32_t Reg, uint32_t Value), (Reg, Value))
STATUS_WRAPPER(SdiWriteMem, (uint32_t Address, const void* Data, uint32_t Length),
               (Address, Data, Length))
STATUS_WRAPPER(SdiWriteSdiReg, (int32_t Reg, uint32_t Value), (Reg, Value))
STATUS_WRAPPER(XocdCpuHaltControl, (uint8_t Halt), (Halt))
STATUS_WRAPPER(XocdCpuReset, (uint32_t Mode), (Mode))
STATUS_WRAPPER(XocdCpuSingleStep, (), ())
READ_STATUS_WRAPPER(XocdReadGeneralRegs, (uint32_t * Values, const uint32_t* Numbers, uint32_t Count),
               (Values, Numbers, Count))
READ_STATUS_WRAPPER(XocdReadSpecialRegs, (uint32_t * Values, const uint32_t* Numbers, uint32_t Count),
               (Values, Numbers, Count))
READ_STATUS_WRAPPER(XocdReadWindowRegs, (uint32_t * Values, uint32_t Count), (Values, Count))
STATUS_WRAPPER(XocdWriteGeneralReg, (uint32_t Reg, uint32_t Value), (Reg, Value))
STATUS_WRAPPER(XocdWriteMem, (uint32_t Address, const void* Data, uint32_t Length),
               (Address, Data, Length))
STATUS_WRAPPER(XocdWriteSpecialReg, (uint32_t Reg, uint32_t Value), (Reg, Value))
#undef STATUS_WRAPPER
#undef READ_STATUS_WRAPPER
#undef STATUS_WRAPPER_OF

#define VALUE_WRAPPER(Type, Name, Params, Args)     \
  Type Pif##Name Params {                            \
    Type value = 0;                                  \
    REFUSED_IN_OPERATION(value)                      \
    if (Pv.Pv##Name)                                 \
      Keep(Pv.Pv##Name Args);                        \
    else                                             \
      NoProbeLibrary();                              \
    return value;                                    \
  }

VALUE_WRAPPER(uint32_t, EjtagReadCp0, (uint8_t Reg, uint8_t Select), (Reg, Select, &value))
VALUE_WRAPPER(uint32_t, EjtagReadCpuReg, (uint32_t Reg), (Reg, &value))
VALUE_WRAPPER(uint32_t, EjtagReadJtag, (uint32_t Reg), (Reg, &value))
VALUE_WRAPPER(uint32_t, JtagReset, (), (&value))
VALUE_WRAPPER(uint32_t, SdiReadCpuReg, (int32_t Reg), (Reg, &value))
VALUE_WRAPPER(uint32_t, SdiReadSdiReg, (int32_t Reg), (Reg, &value))
VALUE_WRAPPER(uint32_t, XocdReadJtag, (uint32_t Reg), (Reg, &value))
VALUE_WRAPPER(uint8_t, JtagGetPin, (uint8_t Pin), (Pin, &value))
#undef VALUE_WRAPPER

#define READ_WRAPPER(Name)                                                   \
  ProbeReadStatus Pif##Name(uint32_t Address, void* Buffer, uint32_t Length) { \
    if (!Pv.Pv##Name || ProbeOperation::Refusal()) { /* nothing was read */  \
      if (Buffer && Length) std::memset(Buffer, 0xEE, Length);               \
      if (const uint32_t refused = ProbeOperation::Refusal()) return ProbeReadStatus(Keep(refused)); \
      return ProbeReadStatus(NoProbeLibrary());                              \
    }                                                                        \
    return ProbeReadStatus(Keep(Pv.Pv##Name(Address, Buffer, Length)));     \
  }
READ_WRAPPER(EjtagReadMem)
READ_WRAPPER(QcaReadSpi)
READ_WRAPPER(SdiReadMem)
READ_WRAPPER(XocdReadMem)
#undef READ_WRAPPER

#define RESET_WRAPPER(Name)                                   \
  bool Pif##Name() {                                          \
    REFUSED_IN_OPERATION(false)                               \
    return Pv.Pv##Name ? Keep(Pv.Pv##Name()) == 0 : false;    \
  }
RESET_WRAPPER(EjtagReset)
RESET_WRAPPER(SdiReset)
RESET_WRAPPER(XocdReset)
#undef RESET_WRAPPER

// ---- SWD: posted writes and their verdict

namespace {
// Asks the probe once for the verdict of the posted batch (the sticky flags, read and
// cleared: SWD action 4): 0 when every write landed, kPvWriteFault with the batch joined to
// *Refused when the target's bus refused one, or the status of an exchange that failed.
uint32_t AskSwdVerdict(SwdBatch* Refused) {
  if (!SwdPosted.Any) return 0;
  const SwdBatch batch = SwdPosted;
  SwdPosted = {};
  REFUSED_IN_OPERATION(refused)
  if (!Pv.PvSwdAction) return NoProbeLibrary();
  uint32_t flags = 0;
  const uint32_t status = Keep(Pv.PvSwdAction(kPvSwdActionStickyFlags, 0, &flags));
  if (status != 0) return status;
  if (!(flags & kPvSwdStickyErr)) return 0;
  Refused->Join(batch);
  return Keep(kPvWriteFault);
}

// Before an access whose answer would not show a FAULT (an access-port register, an
// action, a reset): the posted batch is answered for first; a refusal waits for the
// poster's verdict.
void SettleSwdBatch() { AskSwdVerdict(&SwdRefused); }
}  // namespace

uint32_t PifSwdPostMem(uint32_t Address, const void* Data, uint32_t Length) {
  REFUSED_IN_OPERATION(refused)
  if (!Pv.PvSwdWriteMem) return NoProbeLibrary();
  const uint32_t status = Keep(Pv.PvSwdWriteMem(Address, Data, Length));
  if (status == 0 && Length) SwdPosted.Add(Address, Length);
  return status;
}

uint32_t PifSwdWriteVerdict(uint32_t* First, uint32_t* Last) {
  SwdBatch refused = SwdRefused;
  SwdRefused = {};
  uint32_t status = AskSwdVerdict(&refused);
  if (refused.Any && status != kPvWriteFault) status = Keep(kPvWriteFault);
  if (First) *First = refused.First;
  if (Last) *Last = refused.Last;
  return status;
}

uint32_t PifSwdWriteMem(uint32_t Address, const void* Data, uint32_t Length) {
  const SwdBatch earlier = SwdPosted;
  const uint32_t status = PifSwdPostMem(Address, Data, Length);
  if (status != 0) return status;
  SwdBatch refused;
  const uint32_t verdict = AskSwdVerdict(&refused);
  // A fault before this write left it answered FAULT as well: the earlier writes' poster
  // hears of it too.
  if (refused.Any) SwdRefused.Join(earlier);
  return verdict;
}

ProbeReadStatus PifSwdReadMem(uint32_t Address, void* Buffer, uint32_t Length) {
  if (!Pv.PvSwdReadMem || ProbeOperation::Refusal()) {  // nothing was read
    if (Buffer && Length) std::memset(Buffer, 0xEE, Length);
    if (const uint32_t refused = ProbeOperation::Refusal()) return ProbeReadStatus(Keep(refused));
    return ProbeReadStatus(NoProbeLibrary());
  }
  const uint32_t status = Keep(Pv.PvSwdReadMem(Address, Buffer, Length));
  if (SwdPosted.Any) {
    // Answered: the access port answered no FAULT, so every write posted before landed. A
    // bus fault may have been a posted write's (the library read and cleared the sticky
    // error): the batch counts as refused.
    if (status == 0) SwdPosted = {};
    if (status == kPvReadFault) {
      SwdRefused.Join(SwdPosted);
      SwdPosted = {};
    }
  }
  return ProbeReadStatus(status);
}

ProbeReadStatus PifSwdReadApReg(uint8_t ApSel, uint32_t Bank, uint32_t Reg, uint32_t* Value) {
  SettleSwdBatch();
  REFUSED_IN_OPERATION(ProbeReadStatus(refused))
  if (!Pv.PvSwdReadApReg) return ProbeReadStatus(NoProbeLibrary());
  // The register's word only as answered whole: a reply cut short leaves *Value as it was.
  uint32_t value = 0;
  const uint32_t status = Keep(Pv.PvSwdReadApReg(ApSel, uint8_t(Bank), uint8_t(Reg), &value));
  if (status == 0 && Value) *Value = value;
  return ProbeReadStatus(status);
}

uint32_t PifSwdWriteApReg(uint8_t ApSel, uint32_t Bank, uint32_t Reg, uint32_t Value) {
  SettleSwdBatch();
  REFUSED_IN_OPERATION(refused)
  return Pv.PvSwdWriteApReg ? Keep(Pv.PvSwdWriteApReg(ApSel, uint8_t(Bank), uint8_t(Reg), Value))
                            : NoProbeLibrary();
}

uint32_t PifSwdAction(uint32_t Action, uint32_t Value) {
  SettleSwdBatch();
  uint32_t value = 0;
  REFUSED_IN_OPERATION(value)
  if (Pv.PvSwdAction)
    Keep(Pv.PvSwdAction(Action, Value, &value));
  else
    NoProbeLibrary();
  return value;
}

bool PifSwdReset() {
  SettleSwdBatch();
  REFUSED_IN_OPERATION(false)
  return Pv.PvSwdReset ? Keep(Pv.PvSwdReset()) == 0 : false;
}

uint32_t PifPcSampling(uint32_t Param, uint32_t* Count, uint32_t* Samples) {
  if (!Pv.PvPcSampling || ProbeOperation::Refusal()) {
    if (Count) *Count = 0;
    return 0;
  }
  return Keep(Pv.PvPcSampling(Param, Count, Samples));
}

ProbeReadStatus PifSdiReadCpuRegs(const int32_t* Regs, uint32_t* Values, uint32_t Count) {
  constexpr uint32_t kMost = 64;
  if (const uint32_t refused = ProbeOperation::Refusal()) {
    for (uint32_t i = 0; i < Count; ++i) Values[i] = 0;
    return ProbeReadStatus(Keep(refused));
  }
  if (!Pv.PvSdiReadCpuReg) {
    for (uint32_t i = 0; i < Count; ++i) Values[i] = 0;
    return ProbeReadStatus(NoProbeLibrary());
  }
  if (!Pv.PvSdiReadCpuRegList || Count > kMost) {
    for (uint32_t i = 0; i < Count; ++i) Values[i] = PifSdiReadCpuReg(Regs[i]);
    return ProbeReadStatus(LastProbeError);
  }
  // The list: its count, then a register and a value a pair.
  uint32_t words[1 + 2 * kMost] = {Count};
  for (uint32_t i = 0; i < Count; ++i) words[1 + 2 * i] = uint32_t(Regs[i]);
  const uint32_t status = Keep(Pv.PvSdiReadCpuRegList(reinterpret_cast<PvRegList*>(words)));
  for (uint32_t i = 0; i < Count; ++i) Values[i] = status == 0 ? words[2 + 2 * i] : 0;
  return ProbeReadStatus(status);
}

uint32_t PifLedControl(int32_t Mode) {
  REFUSED_IN_OPERATION(refused)
  return Pv.PvLedControl ? Pv.PvLedControl(Mode) : 0;
}

#undef REFUSED_IN_OPERATION
