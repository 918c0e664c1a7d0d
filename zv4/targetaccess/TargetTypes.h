#pragma once
// The small types that the target layer, the debug modules, the CPU modules, run control
// and the breakpoint engine pass between each other.
#include <cstdint>

// The probe status of a read of memory or of registers (0: every byte or value asked was
// read), as the access tables' read operations answer it. A call that drops it does not
// compile warning-free: what the buffer holds is data only once the status said so.
enum [[nodiscard]] ProbeReadStatus : uint32_t {};
// Whether every byte asked was read: the answer of the memory areas' reads and checks and of
// the debug modules' memory reads. A class type, so that a call that drops it warns even
// where it is a virtual call.
struct [[nodiscard]] ReadVerdict {
  constexpr ReadVerdict(bool Read) : Read(Read) {}
  constexpr operator bool() const { return Read; }
  bool Read;
};

// The configured processor (ZvConfig.Cpu).
enum CpuType : uint32_t {
  kCpuCr16b = 0,
  kCpuCr16c = 1,
  kCpuArm7 = 2,
  kCpuArm9 = 3,
  kCpuCr16cPlus = 4,
  kCpuM8051ew = 5,
  kCpuCortexM = 6,
  kCpuM14k = 7,
  kCpuXtensa = 8,
  kCpuUnknown = 9,  // the identification found nothing known
};
// "CR16B" ... "Xtensa" for codes 0 to 8; "<unknown>" beyond.
const char* CpuTypeName(uint32_t Cpu);

// The configured debug module (ZvConfig.DebugModule).
enum DebugModuleNumber : uint32_t {
  kModuleNone = 0,
  kModuleSdi = 1,    // SDI+ (CR16C)
  kModuleIce = 2,    // ARM EmbeddedICE over JTAG
  kModuleArm2 = 3,   // the second ARM path: no memory access
  kModuleOci = 4,    // M8051EW: no memory access
  kModuleSwd = 5,
  kModuleEjtag = 6,
  kModuleXocd = 7,
};

// The configured probe kind (ZvConfig.Box). Only 6 and 255 bind a probe library.
enum ProbeKind : uint32_t {
  kProbeOld2 = 2,
  kProbeOld4 = 4,
  kProbeExternal = 5,
  kProbeMirk = 6,
  kProbeVelk = 255,
};

// The interface between probe and target (ZvConfig.JtagIf, configuration block 1).
enum JtagInterface : uint32_t {
  kJtagAuto = 0,
  kJtag5Wire = 1,
  kJtag1WireClassic = 2,
  kJtag1WireExtended = 3,
  kJtagSwd = 4,
};

// The kind and value of a location without its text.
struct CpuLocation {
  int32_t Space;
  uint32_t Address;
  friend bool operator==(const CpuLocation& A, const CpuLocation& B) {
    return A.Space == B.Space && A.Address == B.Address;
  }
};

// What CpuStepInfo tells run control about the instruction at the PC.
enum StepKind : int32_t {
  kStepPlain = 1,
  kStepJump = 2,
  kStepConditional = 3,  // two successors
  kStepCall = 4,
  kStepReturn = 5,       // PC loaded from the stack
  kStepBreak = 6,        // a break instruction
};
struct StepInfo {
  CpuLocation Location;
  uint32_t Length;  // low byte used
  int32_t Kind;     // StepKind
  CpuLocation Next;
  CpuLocation Target;
  CpuLocation Extra;  // module's choice (Cortex-M: the link register)
};
static_assert(sizeof(StepInfo) == 40);

// Breakpoint types.
enum BptType : uint32_t {
  kBptCode = 1,
  kBptData = 2,   // read or write
  kBptRead = 3,
  kBptWrite = 4,
  kBptProfStart = 5,
  kBptProfEnd = 6,
  kBptAny = 7,    // only as a key of removals and searches
  kBptRemoved = 8,
  kBptStep1 = 9,  // temporary: successors of a step, run-to-cursor and step-out targets
  kBptStep2 = 10,
  kBptStepOff1 = 11,  // temporary: a software step off a breakpoint before a run
  kBptStepOff2 = 12,
};

// Run-control requests (CpuHooks.CpuRunRequest).
enum RunMode : int32_t {
  kRunHalt = 0,
  kRunGo = 1,           // breakpoints loaded, stepped off a breakpoint at the PC
  kRunSteppingOff = 2,  // set internally after a software step off a breakpoint
  kRunModuleSelected = 3,
  kRunContinue = 4,
  kRunFrom = 5,
  kResetRun = 6,
  kResetDebug = 7,
  kResetHardware = 8,
};
