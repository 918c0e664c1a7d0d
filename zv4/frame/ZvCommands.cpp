// The built-in dispatcher: each command of the table to the operation that owns it.
#include <QByteArray>
#include <cstdio>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "DebugMonitor.h"
#include "ProbeBinding.h"
#include "RunControl.h"
#include "Sdb.h"
#include "SwdModule.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "ZvCommandSeams.h"
#include "ZvAddressExpr.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvDisasmCommands.h"
#include "ZvFlashTypes.h"
#include "ZvMainWindow.h"
#include "ZvMemCommands.h"
#include "ZvOutputWindow.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvScript.h"
#include "ZvSoc.h"
#include "ZvWidgets.h"
#include "ZvWindowSeams.h"

CommandOperations CommandOps{};

void RestoreDefaultCommandOps() { CommandOps = CommandOperations{}; }

namespace {
const char* CommandName(uint32_t Id) {
  size_t count = 0;
  const ZvCommandDef* rows = BuiltinCommands(&count);
  for (size_t i = 0; i < count; ++i)
    if (rows[i].Id == Id) return rows[i].Name;
  return "?";
}

// Calls the operation when its subsystem is part of this build, else says it is not.
template <typename Fn, typename... A>
void Call(uint32_t Id, Fn* Operation, A... Args) {
  if (Operation)
    Operation(Args...);
  else
    ZvPrint("Command \"%s\" is not available in this build.\n", CommandName(Id));
}

bool Has(const ZvCommandArgs& Args, int Index) { return Index < Args.size(); }

std::string LocationText(int32_t Space, uint32_t Address, bool Padded) {
  SdbLocation loc(Space, Address);
  return loc.Text(Padded);
}

void EditMemory(const ZvCommandArgs& Args, int Width) {
  int32_t space = ArgSpace(Args[0]);
  uint32_t address = ArgAddress(Args[0]);
  uint32_t value = Args[1].toUInt();
  std::string where = LocationText(space, address, true);
  switch (Width) {
    case 1:
      WriteTarget8(space, address, uint8_t(value));
      ZvPrint("Write %s: 0x%02X\n", where.c_str(), value & 0xFF);
      break;
    case 2:
      WriteTarget16(space, address, uint16_t(value));
      ZvPrint("Write %s: 0x%04X\n", where.c_str(), value & 0xFFFF);
      break;
    default:
      WriteTarget32(space, address, value);
      ZvPrint("Write %s: 0x%08X\n", where.c_str(), value);
      break;
  }
}

void Quit() {
  ZvPrint("-- GoodBye --\n");
  if (!MainWindow) return;
  ZvProcessEvents();  // the line reaches the window before it closes
  MainWindow->close();
}

// "8c", "8r": the family's own view, DA14xxx first, then DA1469x, MIPS SC14xxx, SC144xx.
enum class Family { Da14xxx, Da1469x, Sc144xxMips, Sc144xx };
Family ChipFamily() {
  if (CommandOps.GetDa14xxxChip && CommandOps.GetDa14xxxChip()) return Family::Da14xxx;
  if (CommandOps.GetDa1469xChip && CommandOps.GetDa1469xChip(0)) return Family::Da1469x;
  if (CommandOps.GetSc144xxMipsChip && CommandOps.GetSc144xxMipsChip(0)) return Family::Sc144xxMips;
  return Family::Sc144xx;
}

void JtagPin(uint32_t Pin, uint32_t Value) {
  static const char* const kPins[] = {"TRST", "TMS", "TDI", "TCK"};
  if (Pin < 1 || Pin > 4) return;
  ZvPrint("Set %s to %u\n", kPins[Pin - 1], Value & 1);
  JtagAccess.JtagSetPin(uint8_t(Pin), uint8_t(Value & 1));
}

void DisassembleAtPc() {
  CpuLocation pc = CpuHooks.CpuPc;
  if (CpuHooks.CpuReadPc) {
    CpuHooks.CpuReadPc();
    pc = CpuHooks.CpuPc;
  }
  if (pc.Space == 0) pc.Space = int32_t(CodeSpace);
  DisassembleView(uint32_t(pc.Space), pc.Address);
}
}  // namespace

bool ExecuteBuiltinCommand(uint32_t Id, const ZvCommandArgs& Args) {
  auto space = [&](int I) { return ArgSpace(Args[I]); };
  auto address = [&](int I) { return ArgAddress(Args[I]); };
  auto number = [&](int I, uint32_t Default = 0) { return ArgNumber(Args, I, Default); };
  auto text = [&](int I) { return Has(Args, I) ? Args[I].toString().toLocal8Bit() : QByteArray(); };
  const CommandOperations& ops = CommandOps;
  switch (Id) {
    // ---- symbol database
    case 23: FindNearestSymbol(text(0).constData()); break;
    case 24: Call(Id, ops.DumpSymbolToFile, space(0), address(0), number(1)); break;

    // ---- view memory
    case 9: Call(Id, ops.OpenMemWindow, space(0), address(0), number(1), false); break;
    case 8: Call(Id, ops.OpenMemWindow, space(0), address(0), 0u, true); break;
    case 10: Call(Id, ops.ViewLinkedList, space(0), address(0), text(1).constData()); break;
    case 88: Call(Id, ops.ViewRegisterTree); break;
    case 96: Call(Id, ops.OpenPcSamplingWindow); break;
    case 22: Call(Id, ops.OpenFindPatternWindow); break;
    case 25: Call(Id, ops.AddWatch, text(0).constData(), 1); break;
    case 7:
      if (Has(Args, 0))
        DisassembleView(uint32_t(space(0)), address(0));
      else
        DisassembleAtPc();
      break;

    // ---- edit memory
    case 4: EditMemory(Args, 1); break;
    case 2: EditMemory(Args, 2); break;
    case 3: EditMemory(Args, 4); break;
    case 1: Call(Id, CpuHooks.CpuSetRegisterByName, text(0).constData(), number(1)); break;
    case 5: MoveMemory(uint32_t(space(0)), address(0), uint32_t(space(1)), address(1), number(2)); break;
    case 6:
      FillMemory(uint32_t(space(0)), address(0), number(1), Has(Args, 2) ? int32_t(number(2) & 0xFF) : -1);
      break;

    // ---- execution control
    case 17: ResetTarget(kResetRun, true); break;
    case 15: ResetTarget(kResetDebug, true); break;
    case 16: ResetTarget(kResetHardware, true); break;
    case 14:
      if (Has(Args, 0)) {
        ZvPrint("Starting CPU at %s.\n", LocationText(space(0), address(0), true).c_str());
        CpuRunControl(kRunFrom, space(0), address(0));
      } else {
        ZvPrint("Starting CPU.\n");
        CpuRunControl(kRunContinue, int32_t(CodeSpace), 0);
      }
      break;
    case 13:
      ZvPrint("Stopping CPU.\n");
      CpuRunControl(kRunHalt, int32_t(CodeSpace), 0);
      break;
    case 12:
      DebugFrom(Has(Args, 0) ? SdbLocation(space(0), address(0)) : SdbLocation(int32_t(CodeSpace), 0xFFFFFFFF));
      break;

    // ---- breakpoints
    case 33: SetOrRemoveBreakpoint(true, space(0), address(0), number(1)); break;
    case 26:
      if (Has(Args, 0))
        SetOrRemoveBreakpoint(false, space(0), address(0), 0);
      else
        DeleteAllBreakpoints();
      break;
    case 29: SetDataBreakpoint(kBptData, space(0), address(0), number(1)); break;
    case 30: SetDataBreakpoint(kBptRead, space(0), address(0), number(1)); break;
    case 31: SetDataBreakpoint(kBptWrite, space(0), address(0), number(1)); break;
    case 32: ToggleBreakpointEnabled(number(0)); break;
    case 27:
    case 28:
      SetAutomaticBreakpoints(Id == 27);
      ReportAutomaticBreakpoints();
      break;

    // ---- Cortex
    case 83: Call(Id, ops.ShowCortexSystemRegisters); break;
    case 89: Call(Id, ops.ShowCortexNvic); break;

    // ---- LMX510x
    case 34: Call(Id, ops.DisplayLmx510xProtection); break;
    case 35:
      if (!ops.SetLmx510xProtection) {
        Call(Id, ops.SetLmx510xProtection, 0u, false, 0u);
        break;
      }
      ops.SetLmx510xProtection(number(0), number(1) != 0, number(2));
      Call(Id, ops.DisplayLmx510xProtection);
      ZvPrint("\nNOTE: Flash area 20000..3FFFF was erased. Load flash program again.\n");
      break;
    case 36: Call(Id, ops.EraseLmx510xFlash, false); break;
    case 37: Call(Id, ops.EraseLmx510xFlash, true); break;

    // ---- SC14xxx/DA14xxx
    case 38: Call(Id, ops.DisplaySc144xxInformation); break;
    case 42:
      switch (ChipFamily()) {
        case Family::Da14xxx: Call(Id, ops.DisplayDa14xxxClocks, number(0)); break;
        case Family::Da1469x: Call(Id, ops.DisplayDa1469xClocks, number(0)); break;
        case Family::Sc144xxMips: Call(Id, ops.DisplaySc144xxMipsClocks, number(0)); break;
        case Family::Sc144xx: Call(Id, ops.DisplaySc144xxClocks, number(0)); break;
      }
      break;
    case 43:
      switch (ChipFamily()) {
        case Family::Da14xxx: Call(Id, ops.DisplayDa14xxxPorts); break;
        case Family::Da1469x: Call(Id, ops.DisplayDa1469xPorts); break;
        case Family::Sc144xxMips: Call(Id, ops.DisplaySc144xxMipsPorts); break;
        case Family::Sc144xx: Call(Id, ops.DisplaySc144xxPorts); break;
      }
      break;
    case 41:
      if (ChipFamily() == Family::Da14xxx)
        Call(Id, ops.DisplayDa14xxxTrace, text(0).constData());
      else
        Call(Id, ops.DisplayCr16cTraceBuffer);
      break;
    case 44:
      if (ChipFamily() == Family::Da14xxx)
        Call(Id, ops.RejectDa14xxxCacheCommand);
      else
        Call(Id, ops.DisplayCr16cCache, Has(Args, 0) ? space(0) : 0, Has(Args, 0) ? address(0) : 0u,
             number(1));
      break;
    case 39: Call(Id, ops.EraseSc144xxFlash, false); break;
    case 40: Call(Id, ops.EraseSc144xxFlash, true); break;
    case 90: Call(Id, ops.ShowDa14xxxPower); break;
    case 95: Call(Id, ops.DisplayDa14xxxLdos); break;

    // ---- MIPS
    case 91: Call(Id, ops.ShowMipsCp0); break;
    case 92: Call(Id, ops.ShowMipsTlb); break;

    // ---- flash
    case 19: IdentifyFlash(false); break;
    case 85: IdentifyFlash(true); break;
    case 20: EraseFlash(false); break;
    case 81: EraseFlash(true); break;
    case 21: DisplayFlashTypes(); break;
    case 58: PrepareFlashLoad(); break;
    case 94: K2xMassErase(); break;
    case 56: Call(Id, ops.SetLmx510xClock, number(0)); break;
    case 57: Call(Id, ops.EnableLmx510xClockOutput); break;

    // ---- JTAG
    case 11: JtagPin(number(0), number(1)); break;

    // ---- OS
    case 46: Call(Id, ops.DisplayOsHeap, false, 0u); break;
    case 48: Call(Id, ops.DisplayOsHeap, true, number(0)); break;
    case 47: Call(Id, ops.ClearOsHeapTimestamps); break;
    case 49: Call(Id, ops.DisplayDaxTimers); break;
    case 50: Call(Id, ops.DisplayWexTimers); break;
    case 51: Call(Id, ops.DisplayWexMails); break;
    case 52: Call(Id, ops.DisplayClockManager); break;
    case 53: Call(Id, ops.DisplayOsProgramTrace); break;
    case 87: Call(Id, ops.DisplayInterruptProfiling); break;

    // ---- Xtensa
    case 97: Call(Id, ops.ShowXtensaSpecialRegisters); break;
    case 98: Call(Id, ops.ShowXtensaWindowedRegisters); break;
    case 99: Call(Id, ops.ShowXtensaBreakIn, number(0, 200)); break;

    // ---- miscellaneous
    case 54: Quit(); break;
    case 84:
      if (!ops.ClearDebuggerPresent) {
        Call(Id, ops.ClearDebuggerPresent);
      } else {
        for (int i = 0; i < 3; ++i) ops.ClearDebuggerPresent();
      }
      ProbeCloseValue = 1;
      Quit();
      break;
    case 55: ShowHelp(Has(Args, 0) ? Args[0].toString() : QString()); break;
    case 45: ScriptRun(text(0).constData()); break;

    // ---- debugging
    case 59: DisasmModulesToFile(nullptr); break;
    case 60: DisasmModulesToFile(text(0).constData()); break;
    case 61:
      DisasmRangeToFile(Has(Args, 0) ? uint32_t(space(0)) : CodeSpace, Has(Args, 0) ? address(0) : 0u, number(1));
      break;
    case 62: EnablePolls(true); break;
    case 63: EnablePolls(false); break;
    case 65:
      MemoryMapEnabled = 1;
      ZvPrint("Memory map enabled.\n");
      break;
    case 66:
      MemoryMapEnabled = 0;
      ZvPrint("Memory map disabled.\n");
      break;
    case 67: Call(Id, ops.SetSdiSyncFlags, Has(Args, 0), number(0)); break;
    case 68: Call(Id, ops.SetSdiAutoFreeze, Has(Args, 0), number(0)); break;
    case 69: Call(Id, ops.ShowSdiBreakIn, number(0, 1000)); break;
    case 70: Call(Id, ops.ShowSdiRegisters); break;
    case 71: Call(Id, ops.SetSc144xxFlashFrequency, 0); break;
    case 72: Call(Id, ops.SetSc144xxFlashFrequency, 1); break;
    case 73: Call(Id, ops.SetSc144xxOwiFrequency, number(0)); break;
    case 74: Call(Id, ops.WriteArmIceRegister, number(0), number(1)); break;
    case 75: Call(Id, ops.ShowArmIceRegisters); break;
    case 82: ShowSwdRegisters(); break;
    case 93: ShowSwdBreakIn(number(0, kSwdBreakInDefaultLoops)); break;
    case 86: ShowDebugMonitor(); break;
    case 76:
    case 77:
    case 78:
    case 79: break;  // listed and accepted; nothing to do
    default: break;
  }
  return true;
}

// ---- start-up ------------------------------------------------------------------------------

void InstallCommandSeams() {
  AddStartupStep(kStartupWindow, 0, &BuildCommands);
  OutputWindowHooks.ExecuteLine.Set(&ExecuteCommandLine);
  InstallAddressExprSeams();
  WindowSeams.ShowMemoryMap = &ShowMemoryMap;
}
