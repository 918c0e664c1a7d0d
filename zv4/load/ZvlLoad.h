#pragma once
// The staged load pipeline: a load reads the configured program files (the 30 LoadSets of
// ZvConfig) into the symbol database and, for the files whose code is to be written or
// compared, brings target memory to their contents through the memory areas and their
// flash monitors. The work is cut into steps (ZvlEntry) that wait in a FIFO queue and run
// on the GUI thread one slice at a time; each slice is started by event 1107 posted to the
// object that shows the run: the load window, or the headless runner when a load runs
// without a window (remote control, scripts, tests). Nothing here locks.
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ZvMap.h"

class QObject;
struct LoadSet;
struct SdbDatabase;

// ---- records ---------------------------------------------------------------------------

// A contiguous stretch of a file's code; owns its bytes.
struct LoadRange {
  TargetAddress Start{0, 0};
  uint32_t Size = 0;
  std::unique_ptr<uint8_t[]> Data;
};

// The unit of patching and verification (1 to 16384 bytes).
struct LoadBlock {
  TargetAddress Start{0, 0};
  uint32_t Size = 0;
  const uint8_t* Data = nullptr;  // into the owning LoadRange
  uint32_t Crc = 0;               // Crc32 of the Size bytes
  bool Skip = false;              // belongs to the other pass
  bool Needed = true;             // cleared by patching when the target holds it already
  uint32_t Sector = 256, MaxSector = 256, Chunk = 256;
};

struct EraseRecord {
  TargetAddress Start{0, 0};
  uint32_t Size = 0;
  uint32_t Flags = 0;  // MapErase64K: one 64 KB block
};

struct LoadChange {
  TargetAddress Start{0, 0};
  uint32_t Size = 0;
  const uint8_t* Data = nullptr;
  uint32_t Chunk = 0;
};

struct WriteRecord {
  TargetAddress Start{0, 0};
  uint32_t Size = 0;
  const uint8_t* Data = nullptr;
};

// LoadSet flags.
enum : uint32_t {
  kLoadEnabled = 0x01,
  kLoadSymbols = 0x02,
  kLoadCode = 0x04,
  kLoadWrite = 0x08,
  kLoadPatch = 0x10,
  kLoadVerify = 0x20,
};

// The preference flags of the load window's two options (ZvPreferences.Flags).
constexpr uint32_t kPrefErase64K = 0x400000;
constexpr uint32_t kPrefCompression = 0x800000;

// One file of the current run.
struct LoadFile {
  std::string Path;  // as configured; also the path of the file's symbol database
  uint32_t Flags = 0;
  uint32_t Format = 0;  // SdbFormat; the database's format once the file is read
  uint32_t Relocation = 0;
  int32_t Offset = 0;
  std::vector<LoadRange> Ranges;
  std::vector<LoadBlock> Blocks;
  std::vector<EraseRecord> Erases;
  std::vector<LoadChange> Changes;
  std::vector<WriteRecord> Writes;

  bool Has(uint32_t Bits) const { return (Flags & Bits) == Bits; }
};
using LoadFileIter = std::list<LoadFile>::iterator;

// The geometry of one opened area for the run.
struct MapListEntry {
  TargetAddress Start{0, 0}, End{0, 0};  // inclusive, copied from the area
  uint32_t Sector = 256, MaxSector = 256, Chunk = 256;
  // The bytes of the device behind the area as it reported them at opening (a flash's
  // size); 0 when it reported none. Image bytes past them have no flash to go to.
  uint64_t DeviceSize = 0;
};

// ---- steps -----------------------------------------------------------------------------

// Run results.
constexpr int kStepDone = 0;
constexpr int kStepFailed = 1;
constexpr int kStepAgain = 170;

class ZvlEntry {
 public:
  virtual ~ZvlEntry() = default;
  // Called once, immediately before the first Run.
  virtual void Begin() {}
  // One slice: 0 finished, 170 call again, anything else fails the run.
  virtual int Run() { return kStepDone; }
  bool Begun = false;
};

class Zvl_PrepareSdbLoad : public ZvlEntry {
 public:
  int Run() override;
};

class Zvl_ReadFiles : public ZvlEntry {
 public:
  void Begin() override;
  int Run() override;
  uint32_t FilesRead = 0;
  uint32_t Next = 0;
};

class Zvl_CreateMapList : public ZvlEntry {
 public:
  int Run() override;
};

class Zvl_CreateVerifyList : public ZvlEntry {
 public:
  int Run() override;
};

class Zvl_PostAllowCancel : public ZvlEntry {
 public:
  int Run() override;
};

class Zvl_CheckRunOrphans : public ZvlEntry {
 public:
  int Run() override;
};

// The phase steps walk the files in order and, in each file they take, one item of a
// list per slice (blocks, erase records or write records). Run does the walk; the steps
// say which files they take, how long their list is, what one item does and how the
// phase ends.
class ZvlPhaseStep : public ZvlEntry {
 protected:
  explicit ZvlPhaseStep(uint32_t PhaseCode) : Phase(PhaseCode) {}
  // One slice of the walk.
  int Walk();
  void StartWalk();
  virtual bool Takes(const LoadFile& File) const = 0;
  virtual size_t ItemCount(const LoadFile& File) const = 0;
  // A file that is not taken is passed over; its items still count.
  virtual void PassOver(LoadFile&) {}
  // One item: kStepAgain, or a failure.
  virtual int Visit(LoadFile& File, size_t Index) = 0;
  // After the last file: the phase's end line; kStepDone or a failure.
  virtual int Finish() = 0;

  const uint32_t Phase;
  bool InFile = false;
  uint32_t Counter = 0;
  LoadFileIter File;
  size_t Item = 0;  // position in the current file's list
  uint64_t StartTicks = 0;
};

class Zvl_Patch : public ZvlPhaseStep {
 public:
  Zvl_Patch() : ZvlPhaseStep(1) {}
  void Begin() override;
  int Run() override;
  bool Changed = false;

 protected:
  bool Takes(const LoadFile& File) const override;
  size_t ItemCount(const LoadFile& File) const override { return File.Blocks.size(); }
  void PassOver(LoadFile& File) override;
  int Visit(LoadFile& File, size_t Index) override;
  int Finish() override;
};

class Zvl_CheckWriteOp : public ZvlEntry {
 public:
  int Run() override;
};

class Zvl_CreateEraseList : public ZvlEntry {
 public:
  int Run() override;
};

class Zvl_Erase : public ZvlPhaseStep {
 public:
  Zvl_Erase() : ZvlPhaseStep(3) {}
  void Begin() override;
  int Run() override;

 protected:
  bool Takes(const LoadFile& File) const override;
  size_t ItemCount(const LoadFile& File) const override { return File.Erases.size(); }
  int Visit(LoadFile& File, size_t Index) override;
  int Finish() override;
};

class Zvl_CreateChangeList : public ZvlEntry {
 public:
  int Run() override;
};

class Zvl_CatChangeList : public ZvlEntry {
 public:
  int Run() override;
};

class Zvl_CreateWriteList : public ZvlEntry {
 public:
  int Run() override;
};

class Zvl_Write : public ZvlPhaseStep {
 public:
  Zvl_Write() : ZvlPhaseStep(5) {}
  void Begin() override;
  int Run() override;
  bool Compress = false;

 protected:
  bool Takes(const LoadFile& File) const override;
  size_t ItemCount(const LoadFile& File) const override { return File.Writes.size(); }
  int Visit(LoadFile& File, size_t Index) override;
  int Finish() override;
};

// The two verifications walk the blocks of the files with code and verify.
class ZvlVerifyStep : public ZvlPhaseStep {
 public:
  uint32_t Errors = 0;

 protected:
  using ZvlPhaseStep::ZvlPhaseStep;
  bool Takes(const LoadFile& File) const override;
  size_t ItemCount(const LoadFile& File) const override { return File.Blocks.size(); }
  int Visit(LoadFile& File, size_t Index) override;
  // One block that is not skipped: kStepAgain or a failure.
  virtual int VerifyBlock(const LoadBlock& Block) = 0;
};

class Zvl_VerifyCrc : public ZvlVerifyStep {
 public:
  Zvl_VerifyCrc() : ZvlVerifyStep(7) {}
  void Begin() override;
  int Run() override;
  std::string FirstError;  // the range of the first block that came out wrong

 protected:
  int VerifyBlock(const LoadBlock& Block) override;
  int Finish() override;
};

class Zvl_VerifyBytes : public ZvlVerifyStep {
 public:
  Zvl_VerifyBytes() : ZvlVerifyStep(8) {}
  void Begin() override;
  int Run() override;
  std::unique_ptr<uint8_t[]> Buffer;

 protected:
  int VerifyBlock(const LoadBlock& Block) override;
  int Finish() override;
};

// ---- global load state (GUI thread) ------------------------------------------------------

struct LoadStateRecord {
  std::deque<std::unique_ptr<ZvlEntry>> LoadQueue;  // non-empty while a run is in progress
  std::list<LoadFile> LoadFiles;
  std::vector<MapListEntry> MapList;
  // The areas of the run's records that were opened (also one whose opening failed): the
  // phases and the end are sent to them only. An area that holds no record of the run is
  // left alone: no flash monitor starts for a load that has nothing for its flash.
  std::vector<const ZvMap*> OpenedMaps;
  bool LoadRunning = false;
  bool OrphanPass = false;
  bool AnyPatch = false;
  bool AnyWrite = false;
  bool WriteNeeded = false;
  bool AnyVerify = false;
  bool LoadFailed = false;
  // From the run's first erase or write to a flash area until its write phase has ended
  // well: a run that ends meanwhile leaves the flash partly written, and its verdict says so.
  bool FlashTouched = false;
  // From the end of a write phase that wrote or erased a flash area until a verification
  // has gone through every block: a run stopped meanwhile leaves the flash written and not
  // verified, and its verdict says so.
  bool FlashUnverified = false;
  // The verdict of a failed run ("Erase failed: time-out of ..."); the first failure's.
  std::string Verdict;
  // A phase's word is printed and its end (the statistics or a failure) is still due.
  bool PhaseLineOpen = false;
  uint32_t OrphanCount = 0;
  uint32_t BlockCount = 0;
  uint32_t EraseCount = 0;
  uint32_t WriteCount = 0;
  uint32_t WriteBytes = 0;
  TargetAddress CodeTop{1, 0};
  // How the last run ended: 10 (MapDone) or 11 (MapAborted); 0 before the first end.
  uint32_t LastEndCode = 0;
};
extern LoadStateRecord LoadState;

// Read statistics of the file being read (set to 0 at the start of every file).
struct LoadReadStats {
  uint32_t CodeBytes = 0, SymbolCount = 0, FurtherCount = 0, ErrorCount = 0;
};
extern LoadReadStats ReadStats;

// ---- entry points ----------------------------------------------------------------------

// Queues a run (the common head of steps) and runs its first slice.
void StartLoad();
// One slice of the front step, or the end of the run when the queue is empty.
void RunLoadSlice();
// Ends the run: MapDone or MapAborted to the areas, then one line that says how a run
// that did not succeed ended (its verdict, or "*** aborted ***" after a stop), the queue
// and the files emptied, event 1102 posted.
void EndLoad();
// Fails the run: Step is the step that failed ("Open", "Erase", "Write", "CRC check",
// ...), Reason why. Only the first failure of a run makes the verdict; the step returns
// kStepFailed (or ends) and nothing after it runs.
void FailLoad(const char* Step, const std::string& Reason);
// Why an access to the target went wrong: the probe's status when the probe failed, else
// the flash monitor's reason when it stopped, else Otherwise.
std::string AccessFailureReason(const std::string& Otherwise);
// The text of a location ("00000400").
std::string LocationName(const TargetAddress& At);
void ClearLoadQueue();
void ClearLoadFiles();
// True while steps are queued.
bool IsLoadRunning();
// A run is one long work item, from its start to its end (the orphan pass included):
// while it runs, a script's next line, a remote request and a command started from
// elsewhere wait for it, and a typed command is refused. StartLoad holds it; the event
// target's handling of the run's end lets it go (once FinishLoad has run). A stop request
// (SIGTERM) ends the run early, as the Stop button does: it ends as aborted.
void HoldLoadRun();
void EndLoadRun();
// The start-up read: every enabled LoadSet into a fresh symbol database, without a window
// and without touching target or areas. 0 when at least one file was read and none failed.
int ReadLoadSets();
// Ends a symbol load for the rest of the program (on the GUI thread; from another thread
// the work is handed to the GUI thread with event 1006). Returns 0.
int FinishLoad();
// The preparation for new symbols (event 1005 from another thread). Returns 0.
int PrepareSdbLoad();
// Sends a control code to every area of the registry for the run; Caps (optional)
// collects the areas' Caps.
// Every opened area's answer is its verdict (ZvMap::Control): false when one of them failed
// its step (a reason, if it gave one, in MapFailure or the monitor's).
bool ControlAllMaps(uint32_t Code, uint32_t* Caps);
// Tells a monitor-driven area the first block of the write phase before the wait at the
// end of the erase phase (ZvMonitorMap::PlanWrite); nothing for other areas.
void PlanFirstWrite();
// The same for the verification's first check, before the wait at the end of the write
// phase (ZvMonitorMap::PlanCheck).
void PlanFirstCheck();

// The database's LoadFile (exact path match), with the database's format copied into
// it; null when none matches.
LoadFile* FindLoadFile(const SdbDatabase* Database);
// The first MapList entry that holds the location, or null.
const MapListEntry* FindMapListEntry(const TargetAddress& Location);
// The first area of the registry that holds the location, or null.
ZvMap* FindMapAt(const TargetAddress& Location);
// The check value of a block: by the area that holds Start (cut to that area), else by
// reading it back.
bool BlockCrc(const TargetAddress& Start, uint32_t Size, uint32_t* Crc);
// After patching found a change: every block that shares a MaxSector unit with a needed
// block is needed too (erasing the unit destroys it).
void MarkSectorNeighbours();

// Reads one LoadSet into the database and records its LoadFile.
bool ReadLoadSet(const LoadSet& Set);

// ---- running without a window ------------------------------------------------------------

// Runs a whole load without the load window: the state is prepared as the window does it,
// the steps run on the calling (GUI) thread's event loop, the orphan pass follows when
// due, and FinishLoad ends it. Needs a QCoreApplication. True when the run ended with
// MapDone (10). Refused (false) while another run is in progress.
bool RunLoadHeadless();
// Resets the load globals as PrepareLoadWindow does.
void ResetLoadState();

// ---- progress reporting ------------------------------------------------------------------

// The object that receives the pipeline's events 1101 to 1107: the load window, else the
// headless runner while RunLoadHeadless runs, else none (events are dropped).
QObject* LoadEventTarget();
// True while a run is shown: the window exists or the headless runner runs. The reading
// step prints paths, times and statistics only then.
bool LoadIsShown();
// Posts a pipeline event (Value, Text) to the event target.
void PostLoadEvent(uint16_t Code, uint32_t Value = 0, const char* Text = nullptr);

// The load window's five labels (1 to 5); the window installs its setter, which the
// pipeline calls only when a window exists.
using LoadLabelSetter = void (*)(int Label, const char* Text);
void SetLoadLabelSetter(LoadLabelSetter Setter);
void SetLoadLabel(int Label, const char* Text);

void ShowItemName(const char* Text);
void ShowCodeBytes(uint32_t Bytes);
void ShowBlockClear();
void ShowSymbolCount(uint32_t Count);
void ShowErrorCount(uint32_t Count);
void ShowBlock(const TargetAddress& Start, uint32_t Size, uint32_t Number);
// Phases: 1 patching, 3 erasing, 5 writing, 7 verifying CRC, 8 verifying bytes.
void BeginPhase(uint32_t Phase, uint32_t Total);
void BeginFilePhase(uint32_t Phase, const LoadFile& File);
void PostLoadProgress(uint32_t Done);
void PostLoadTitle(const char* Text);
// "(%s sec, %u blocks)\n", "(%s sec, %u bytes, %s kbps)\n" or "(%s sec)\n".
void PrintPhaseStats(uint64_t Ticks, uint32_t Phase, uint32_t Amount);
// The texts of PrintPhaseStats, for a duration in seconds (tests).
std::string PhaseStatsText(double Seconds, uint32_t Phase, uint32_t Amount);

// Pipeline event codes (posted to the load event target).
enum : uint16_t {
  kLoadAllowCancel = 1101,
  kLoadEnded = 1102,
  kLoadPhaseStart = 1103,
  kLoadProgress = 1104,
  kLoadTitle = 1105,
  kLoadLabel = 1106,
  kLoadSlice = 1107,
};

// What the run end does on event 1102 (window and headless runner alike): when the orphan
// pass is due (the first pass ended well and left orphans) it prints the orphaned-areas line, sets OrphanPass and returns true (the
// caller then starts the run again); false: the run is over.
bool BeginOrphanPassIfDue();

// ---- neighbour services ----------------------------------------------------------------

// What the pipeline calls in subsystems that install their own functions (remote control,
// the SDI+ module). Each slot has a default that does nothing, except the script player's,
// which is the frame's own.
struct LoadSeamTable {
  void (*SuspendSdiSync)();
  void (*ResumeSdiSync)();
  void (*ScriptResumeLoadDone)();
  void (*ZvrSendProgress)(uint32_t Phase, uint32_t Total);
  void (*ZvrUpdateProgress)(uint32_t Done);
};
extern LoadSeamTable LoadSeams;
void RestoreDefaultLoadSeams();
