#pragma once
// What the common target code needs of a debug module (SDI+, EmbeddedICE, SWD, EJTAG,
// XOCD ...). One module is registered per debug-module number (RegisterDebugModule, from
// the module's own folder in its ZV_COMPONENT body); ConnectTarget, the raw memory access,
// the resets, the link resync and the breakpoint loading reach it through here. A number
// with nothing registered connects to no target ("*** No target on Pluvo ***"), has no
// memory access and loads no breakpoints. GUI thread only.
#include <cstdint>
#include <string>

#include "TargetTypes.h"

class DebugModule {
 public:
  virtual ~DebugModule() = default;
  // Fills the module's access table and identifies the target (IdentifyTarget); false
  // when there is no target.
  virtual bool Connect() = 0;
  // After a lost link (ResyncDebugLink).
  virtual void Reconnect() {}
  // Memory straight through the module; true when the module reported success.
  virtual ReadVerdict ReadMemory(uint32_t Address, void* Buffer, uint32_t Length) = 0;
  virtual bool WriteMemory(uint32_t Address, const void* Data, uint32_t Length) = 0;
  // A write whose answer comes later, for a batch at once (a debug port that posts its
  // writes: SWD): false only when it could not be sent. Default: the write with its answer.
  virtual bool PostMemory(uint32_t Address, const void* Data, uint32_t Length) {
    return WriteMemory(Address, Data, Length);
  }
  // Whether every write posted since the last verdict landed; when not, *First and *Last
  // (when given) name the lowest and highest address of the batch. Default: nothing posted.
  virtual bool WriteVerdict(uint32_t* /*First*/, uint32_t* /*Last*/) { return true; }
  // Reset kResetRun or kResetDebug (the hardware reset is the probe's). Default: halted,
  // then reset through the CPU module (ResetThroughCpuModule in RunControl.h).
  virtual void Reset(int Kind, bool Report);
  // Programs the table's breakpoints into the module's comparators; the count of entries
  // considered. Unload takes them out again.
  virtual uint32_t LoadBreakpoints() { return 0; }
  virtual void UnloadBreakpoints() {}
  // Why no data comparator of the module watches exactly the Size bytes at Address, as
  // the end of a refusal line ("a DWT comparator watches ..."); empty when one does
  // (DataComparators.h). Default: any range (the SDI+ units compare ranges).
  virtual std::string DataRangeRefusal(uint32_t /*Address*/, uint32_t /*Size*/) const { return {}; }
};

// The module of a debug-module number; the last registration wins, null removes it. The
// registry is emptied by ResetRegistries.
void RegisterDebugModule(uint32_t Number, DebugModule* Module);
// Null when nothing is registered for the number.
DebugModule* DebugModuleFor(uint32_t Number);
// The module of the configured number (ZvConfig.DebugModule).
DebugModule* ConfiguredDebugModule();
