// The load pipeline's queue and its runner, the start, end and abort of a run, the orphan
// pass, the control codes sent to the areas, the preparation and finish of a symbol load,
// the start-up read, the progress reporting and the headless runner.
#include <malloc.h>

#include <algorithm>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "Breakpoints.h"
#include "ZvHtml.h"
#include "Clock.h"
#include "ProbeBinding.h"
#include "Sdb.h"
#include "TargetSeams.h"
#include "Win32Error.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvFlashMonitor.h"
#include "ZvHelpers.h"
#include "ZvLongWork.h"
#include "ZvMain.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvScript.h"
#include "ZvUtility.h"
#include "ZvWidgets.h"
#include "ZvlLoad.h"
#include "ZvLoadWindow.h"

LoadStateRecord LoadState;
LoadReadStats ReadStats;

// ---- neighbour services ------------------------------------------------------------------

namespace {
void NoOp() {}
void NoProgress(uint32_t, uint32_t) {}
void NoUpdate(uint32_t) {}
}  // namespace

// The script player is part of the frame; a script waiting for "wait loaddone" goes on.
LoadSeamTable LoadSeams{NoOp, NoOp, ScriptResumeLoadDone, NoProgress, NoUpdate};

void RestoreDefaultLoadSeams() {
  LoadSeams = LoadSeamTable{NoOp, NoOp, ScriptResumeLoadDone, NoProgress, NoUpdate};
}

// ---- the event target ----------------------------------------------------------------------

namespace {

// Receives the pipeline's events while a load runs without a window.
class HeadlessRunner : public QObject {
 public:
  QEventLoop Loop;

 protected:
  void customEvent(QEvent* Event) override {
    switch (int(Event->type())) {
      case kLoadSlice:
        RunLoadSlice();
        break;
      case kLoadEnded:
        if (BeginOrphanPassIfDue()) {
          StartLoad();
        } else {
          FinishLoad();
          EndLoadRun();
          Loop.quit();
        }
        break;
      default:
        break;  // labels, titles and progress are not shown
    }
    Event->accept();
  }
};

HeadlessRunner* Headless = nullptr;
std::optional<ZvBusyScope> RunWork;  // held from a run's start to its end
LoadLabelSetter LabelSetter = nullptr;
uint32_t LastPumpMs = 0;

}  // namespace

QObject* LoadEventTarget() {
  if (LoadWindow) return LoadWindow;
  return Headless;
}

bool LoadIsShown() { return LoadWindow != nullptr || Headless != nullptr; }

void PostLoadEvent(uint16_t Code, uint32_t Value, const char* Text) {
  QObject* target = LoadEventTarget();
  if (!target) return;
  auto* event = new ZvCustomEvent(Code);
  event->Value = Value;
  if (Text) event->Text = Text;
  QCoreApplication::postEvent(target, event);
}

// ---- progress reporting ----------------------------------------------------------------------

void SetLoadLabelSetter(LoadLabelSetter Setter) { LabelSetter = Setter; }

void SetLoadLabel(int Label, const char* Text) {
  if (!LoadWindow || !LabelSetter) return;
  LabelSetter(Label, Text);
  const uint32_t now = zvclock::TickCountMs();
  if (now - LastPumpMs > 40) {
    LastPumpMs = now;
    QCoreApplication::processEvents();
  }
}

void ShowItemName(const char* Text) { SetLoadLabel(1, Text); }

void ShowCodeBytes(uint32_t Bytes) {
  if (!LoadWindow) return;
  char text[64];
  FormatString(text, "Code bytes:\t%u", Bytes);
  SetLoadLabel(2, text);
}

void ShowBlockClear() { SetLoadLabel(3, ""); }

void ShowSymbolCount(uint32_t Count) {
  if (!LoadWindow) return;
  char text[64];
  FormatString(text, "Symbols:\t%u", Count);
  SetLoadLabel(4, text);
}

void ShowErrorCount(uint32_t Count) {
  if (!LoadWindow) return;
  char text[64];
  if (Count)
    FormatString(text, "Errors:\t%u", Count);
  else
    text[0] = 0;
  SetLoadLabel(5, text);
}

void ShowBlock(const TargetAddress& Start, uint32_t Size, uint32_t Number) {
  if (!LoadWindow) return;
  char text[96];
  FormatString(text, "Block:\t%u", Number);
  SetLoadLabel(3, text);
  SdbLocation location(Start.Space, Start.Address);
  FormatString(text, "Address:\t%s", location.Text(true));
  SetLoadLabel(2, text);
  FormatString(text, "Size:\t%X", Size);
  SetLoadLabel(4, text);
}

namespace {
struct PhaseNames {
  const char* Title;
  const char* Word;
};
PhaseNames NamesOfPhase(uint32_t Phase) {
  switch (Phase) {
    case 1: return {"Patching", "Patching "};
    case 3: return {"Erasing", "Erasing "};
    case 5: return {"Writing", "Writing "};
    case 7: return {"Verifying CRC", "Verifying "};
    case 8: return {"Verifying Bytes", "Verifying "};
    default: return {nullptr, nullptr};
  }
}
}  // namespace

void BeginPhase(uint32_t Phase, uint32_t Total) {
  SetLoadLabel(1, "");
  SetLoadLabel(2, "Address:");
  SetLoadLabel(3, "Block:");
  SetLoadLabel(4, "Size:");
  SetLoadLabel(5, "");
  const PhaseNames names = NamesOfPhase(Phase);
  if (names.Title) {
    PostLoadTitle(names.Title);
    ZvPrint("%s", names.Word);
    LoadState.PhaseLineOpen = true;
  }
  PostLoadEvent(kLoadPhaseStart, Total);
  LoadSeams.ZvrSendProgress(Phase, Total);
}

void BeginFilePhase(uint32_t Phase, const LoadFile& File) {
  if (LoadWindow) {
    std::string text = File.Path + " [" + SdbFormatName(int32_t(File.Format)) + "]";
    SetLoadLabel(1, text.c_str());
  }
  for (ZvMap* map : MapRegistry) map->Progress(Phase, File.Format);
}

void PostLoadProgress(uint32_t Done) {
  PostLoadEvent(kLoadProgress, Done);
  LoadSeams.ZvrUpdateProgress(Done);
}

void PostLoadTitle(const char* Text) { PostLoadEvent(kLoadTitle, 0, Text); }

std::string PhaseStatsText(double Seconds, uint32_t Phase, uint32_t Amount) {
  const std::string secs = FormatFloatTrimmed(Seconds, 1);
  char text[160];
  if (Phase == 1) {
    FormatString(text, "(%s sec, %u blocks)\n", secs.c_str(), Amount);
  } else if (Phase == 5 || Phase == 8) {
    // A phase that took no measurable time has no rate.
    const std::string rate =
        Seconds > 0 ? FormatFloatTrimmed(double(Amount) / 128.0 / Seconds, 0) : std::string("-");
    FormatString(text, "(%s sec, %u bytes, %s kbps)\n", secs.c_str(), Amount, rate.c_str());
  } else {
    FormatString(text, "(%s sec)\n", secs.c_str());
  }
  return text;
}

void PrintPhaseStats(uint64_t Ticks, uint32_t Phase, uint32_t Amount) {
  const double seconds = TicksToNanoseconds(int64_t(Ticks)) / 1000000000.0;
  ZvPrint("%s", PhaseStatsText(seconds, Phase, Amount).c_str());
  LoadState.PhaseLineOpen = false;
  // The phase's end for remote control: patching 2, erasing 4, writing 6, verification 9.
  LoadSeams.ZvrSendProgress(Phase == 1 || Phase == 3 || Phase == 5 ? Phase + 1 : 9, 0);
}

// ---- queue and runner ----------------------------------------------------------------------

void ClearLoadQueue() { LoadState.LoadQueue.clear(); }

namespace {
void ClearRunFlags() {
  LoadState.AnyPatch = false;
  LoadState.AnyWrite = false;
  LoadState.WriteNeeded = false;
  LoadState.AnyVerify = false;
  LoadState.LoadFailed = false;
  LoadState.FlashTouched = false;
  LoadState.FlashUnverified = false;
  LoadState.Verdict.clear();
  LoadState.PhaseLineOpen = false;
}
}  // namespace

void ClearLoadFiles() {
  LoadState.MapList.clear();
  LoadState.OpenedMaps.clear();
  LoadState.LoadFiles.clear();
  ClearRunFlags();
}

bool IsLoadRunning() { return !LoadState.LoadQueue.empty(); }

namespace {
template <typename Step>
void Queue() {
  LoadState.LoadQueue.push_back(std::make_unique<Step>());
}
}  // namespace

void HoldLoadRun() {
  if (!RunWork) RunWork.emplace("load");
}

void EndLoadRun() { RunWork.reset(); }

void StartLoad() {
  HoldLoadRun();
  ClearLoadQueue();
  LoadState.LoadRunning = true;
  LoadSeams.ZvrSendProgress(MapOpen, 0);  // the load started (remote control)
  ClearLoadFiles();
  ZvMonClearFailure();  // a monitor failure from before this run is not its reason
  Queue<Zvl_PrepareSdbLoad>();
  Queue<Zvl_ReadFiles>();
  Queue<Zvl_CreateMapList>();
  Queue<Zvl_CreateVerifyList>();
  Queue<Zvl_PostAllowCancel>();
  Queue<Zvl_CheckRunOrphans>();
  Queue<Zvl_Patch>();
  Queue<Zvl_CheckWriteOp>();
  RunLoadSlice();
}

void RunLoadSlice() {
  if (LoadState.LoadQueue.empty()) {
    EndLoad();
    return;
  }
  // Asked to stop (SIGTERM): the run ends here as the Stop button ends it, as aborted;
  // the steps that follow only close what is open.
  if (ZvStopRequested() && LoadState.LoadRunning) LoadState.LoadRunning = false;
  ZvlEntry* step = LoadState.LoadQueue.front().get();
  if (!step->Begun) {
    step->Begin();
    step->Begun = true;
  }
  const int result = step->Run();
  if (result == kStepDone) {
    LoadState.LoadQueue.pop_front();
    PostLoadEvent(kLoadSlice);
  } else if (result == kStepAgain) {
    PostLoadEvent(kLoadSlice);
  } else {
    LoadState.LoadRunning = false;
    EndLoad();
  }
}

void FailLoad(const char* Step, const std::string& Reason) {
  if (LoadState.Verdict.empty()) LoadState.Verdict = std::string(Step) + " failed: " + Reason;
  LoadState.LoadFailed = true;
  LoadState.LoadRunning = false;
}

std::string AccessFailureReason(const std::string& Otherwise) {
  // A bus fault is the target's answer (the debug port's sticky error), not a silent probe.
  if (LastProbeError == win32::kWriteFault || LastProbeError == win32::kReadFault) {
    char text[64];
    FormatString(text, " (a bus fault of the target, status %u)", LastProbeError);
    return Otherwise + text;
  }
  // A probe that is gone is the cause of whatever the monitor saw after it. A monitor that
  // stopped says why in its own words: a request of its own the probe did not answer is
  // named with what it left undone.
  if (LastProbeError && ProbeLost.load()) {
    char text[64];
    FormatString(text, "the ICE connection was lost (status %u)", LastProbeError);
    return text;
  }
  if (*ZvMonFailure()) return ZvMonFailure();
  if (LastProbeError) {
    char text[64];
    FormatString(text, "no answer from the probe (status %u)", LastProbeError);
    return text;
  }
  return Otherwise;
}

std::string LocationName(const TargetAddress& At) {
  return SdbLocation(At.Space, At.Address).Text(true);
}

void EndLoad() {
  if (!LoadState.LoadRunning) LoadState.LoadFailed = true;
  uint32_t code = LoadState.LoadFailed ? MapAborted : MapDone;
  // The areas close first: what they still report comes before the verdict, which is
  // the run's last line. A closing step that failed (a controller not put back, a
  // programmed mark not written, a last command not answered) fails the run in that line.
  ClearMapFailure();
  const bool closed = ControlAllMaps(code, nullptr);
  if (code == MapDone && !closed) {
    FailLoad("Closing", *MapFailure() ? std::string(MapFailure())
                                      : AccessFailureReason("an area did not confirm its last step"));
    code = MapAborted;
  }
  if (LoadState.LoadFailed) {
    if (LoadState.PhaseLineOpen) ZvPrint("\n");  // the phase ends here, without statistics
    // A run stopped or failed after its first erase or write leaves the flash neither as
    // it was nor as the image has it; one stopped while it verified leaves it written and
    // not verified.
    std::string partly = LoadState.FlashTouched ? "the flash may be partly written" : "";
    if (partly.empty() && LoadState.FlashUnverified && LoadState.Verdict.empty())
      partly = "the flash is written and not verified";
    std::string verdict = LoadState.Verdict.empty() ? "aborted" : LoadState.Verdict;  // empty: stopped
    if (!partly.empty()) verdict += (LoadState.Verdict.empty() ? ": " : "; ") + partly;
    ZvPrintHtml("<font color=red>*** %s ***</font><br>\n",
                ZvHtmlEscape(QString::fromStdString(verdict)).toUtf8().constData());
  }
  LoadSeams.ZvrSendProgress(code, 0);
  LoadState.LastEndCode = code;
  ClearLoadQueue();
  ClearLoadFiles();
  PostLoadEvent(kLoadEnded);
  LoadState.LoadRunning = false;
}

bool BeginOrphanPassIfDue() {
  if (LoadState.OrphanPass || LoadState.OrphanCount == 0) return false;
  if (LoadState.LastEndCode != MapDone) return false;  // a failed pass is the verdict
  ZvPrintHtml("<br><font color=darkBlue>Loading %u orphaned areas.</font><br>",
              LoadState.OrphanCount);
  LoadState.OrphanPass = true;
  return true;
}

bool ControlAllMaps(uint32_t Code, uint32_t* Caps) {
  const bool ending = Code == MapDone || Code == MapAborted;
  bool answered = true;
  if ((LoadState.LoadRunning || ending) && (LoadState.AnyWrite || LoadState.AnyVerify)) {
    if (LoadState.OrphanPass && Code != MapDone) return true;
    for (ZvMap* map : MapRegistry) {
      if (std::find(LoadState.OpenedMaps.begin(), LoadState.OpenedMaps.end(), map) ==
          LoadState.OpenedMaps.end())
        continue;
      MapGeometry geometry{};
      // Every area closes, also behind one that failed.
      answered = map->Control(Code, &geometry, nullptr) && answered;
      if (Caps) *Caps |= map->Caps;
    }
  }
  ZvProcessEvents();
  return answered;
}

// ---- preparation, finish and the start-up read ----------------------------------------------

int PrepareSdbLoad() {
  if (ZvMarshalToGuiThread(kZvPrepareSdbLoad) != 85) return 0;
  EnablePolls(false);
  NotifyPollEntries(kPollSymbolsReplacing);
  RemoveTemporaryBreakpoints();
  LoadSeams.SuspendSdiSync();
  HoldOutput();
  LoadState.CodeTop.Address = 0;
  return 0;
}

int Zvl_PrepareSdbLoad::Run() { return PrepareSdbLoad(); }

int FinishLoad() {
  if (ZvMarshalToGuiThread(kZvFinishLoad) != 85) return 0;
  LoadSeams.ResumeSdiSync();
  ReleaseOutput();
  NotifyPollEntries(kPollSymbolsLoaded);
  EnablePolls(true);
  LoadSeams.ScriptResumeLoadDone();
  EnableLowFragmentationHeaps();
  malloc_trim(0);  // gives freed heap pages back, as trimming the working set does
  return 0;
}

int ReadLoadSets() {
  ClearLoadFiles();
  Zvl_ReadFiles step;
  step.Begin();
  int result;
  do {
    result = step.Run();
  } while (result == kStepAgain);
  return result;
}

// ---- running without a window ----------------------------------------------------------------

void ResetLoadState() {
  LoadState.LoadRunning = false;
  LoadState.OrphanPass = false;
  ClearRunFlags();
  LoadState.OrphanCount = 0;
  LoadState.BlockCount = 0;
  LoadState.EraseCount = 0;
  LoadState.WriteCount = 0;
  LoadState.WriteBytes = 0;
}

bool RunLoadHeadless() {
  if (IsLoadRunning() || Headless || LoadWindow || !QCoreApplication::instance()) return false;
  ResetLoadState();
  LoadState.LastEndCode = 0;
  HeadlessRunner runner;
  Headless = &runner;
  StartLoad();
  runner.Loop.exec();
  EndLoadRun();  // also when the loop ended otherwise (the program quits)
  Headless = nullptr;
  // Events still queued for the runner die with it.
  QCoreApplication::removePostedEvents(&runner);
  return LoadState.LastEndCode == MapDone;
}
