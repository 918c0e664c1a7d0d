// The frame's general commands: register edit, quit, help and script, JTAG pins,
// the switches of the debugging group, and the commands the chip families share.
#include <QByteArray>

#include "CpuHooks.h"
#include "CpuModule.h"
#include "TargetMemory.h"
#include "ProbeBinding.h"
#include "TargetAccess.h"
#include "ZvAddressExpr.h"
#include "ZvCommandHooks.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvMainWindow.h"
#include "ZvOutputWindow.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvScript.h"
#include "ZvWidgets.h"

ZvHookList<ChipFamilyAnswer&> ChipFamilyProbes;
ZvHookList<> ClearDebuggerPresent;

ChipFamily ConnectedChipFamily() {
  ChipFamilyAnswer answer;
  ChipFamilyProbes(answer);
  return answer.Found ? answer.Family : ChipFamily::Sc144xx;
}

std::string ChipCommandName(const char* Command, ChipFamily Family) {
  std::string name = Command;
  const bool perFamily = name == "8c" || name == "8r";
  switch (Family) {
    case ChipFamily::Da14xxx: return name + ":da14xxx";
    case ChipFamily::Da1469x: return name + (perFamily ? ":da1469x" : ":cr16c");
    case ChipFamily::Sc144xxMips: return name + (perFamily ? ":sc14xxx-mips" : ":cr16c");
    case ChipFamily::Sc144xx: break;
  }
  return name + (perFamily ? ":sc144xx" : ":cr16c");
}

namespace {
QByteArray Text(const ZvCommandArgs& Args, int Index) {
  return Index < Args.size() ? Args[Index].toString().toLocal8Bit() : QByteArray();
}

void Quit() {
  ZvPrint("-- GoodBye --\n");
  if (!MainWindow) return;
  ZvProcessEvents();  // the line reaches the window before it closes
  MainWindow->close();
}

void JtagPin(uint32_t Pin, uint32_t Value) {
  static const char* const kPins[] = {"TRST", "TMS", "TDI", "TCK"};
  if (Pin < 1 || Pin > 4) {  // no pin of the JTAG port: said, not silently dropped
    ZvPrint("Error: No JTAG pin %X (1 TRST, 2 TMS, 3 TDI, 4 TCK).\n", Pin);
    return;
  }
  ZvPrint("Set %s to %u\n", kPins[Pin - 1], Value & 1);
  JtagAccess.JtagSetPin(uint8_t(Pin), uint8_t(Value & 1));
}

// A command shared by the chip families: the connected family's handler.
void AddChipCommand(const char* Name) {
  AddCommandHandler(Name, [Name](const ZvCommandArgs& Args) {
    const std::string own = ChipCommandName(Name, ConnectedChipFamily());
    if (const ZvCommandHandler* handler = FindCommandHandler(own.c_str()))
      (*handler)(Args);
    else
      PrintCommandNotAvailable(Name);
  });
}
}  // namespace

void SetCpuRegister(const char* Name, uint32_t Value) {
  if (RefuseTargetCommand()) return;
  // The PC takes a code address: one the CPU cannot run from is refused in one line.
  const CpuModule* module = ConfiguredCpuModule();
  if (CpuHooks.CpuSetRegisterByName && module && module->NamesPc(Name) &&
      CodeAddressRefused(int32_t(CodeSpace), Value, "nothing written"))
    return;
  // Each CPU module refuses a write while its core runs, and says "no answer" first when the
  // core cannot be asked at all (a dead target is no running one).
  if (CpuHooks.CpuSetRegisterByName)
    CpuHooks.CpuSetRegisterByName(Name, Value);
  else
    PrintCommandNotAvailable("er");
}

ZV_COMPONENT(FrameCommands, kLayerFrame) {
  // The interpreter and the command table (the script player starts its own script), and
  // the symbol lookups.
  AddStartupStep(kStartupWindow, 0, &BuildCommands);
  OutputWindowHooks.ExecuteLine.Set(&ExecuteCommandLine);
  InstallAddressExprSeams();

  AddCommandHandler("er", [](const ZvCommandArgs& A) { SetCpuRegister(Text(A, 0).constData(), ArgNumber(A, 1)); });

  for (const char* name : {"8c", "8r", "8t", "8a"}) AddChipCommand(name);

  AddCommandHandler("js", [](const ZvCommandArgs& A) {
    if (!RefuseTargetCommand()) JtagPin(ArgNumber(A, 0), ArgNumber(A, 1));
  });

  AddCommandHandler("q", [](const ZvCommandArgs&) { Quit(); });
  AddCommandHandler("qd", [](const ZvCommandArgs&) {
    if (ClearDebuggerPresent.Empty()) {
      PrintCommandNotAvailable("qd");
    } else {
      for (int i = 0; i < 3; ++i) ClearDebuggerPresent();
    }
    ProbeCloseValue = 1;
    Quit();
  });
  AddCommandHandler("?", [](const ZvCommandArgs& A) { ShowHelp(A.isEmpty() ? QString() : A[0].toString()); });
  AddCommandHandler("<", [](const ZvCommandArgs& A) { ScriptRun(Text(A, 0).constData()); });

  AddCommandHandler("!a+", [](const ZvCommandArgs&) { EnablePolls(true); });
  AddCommandHandler("!a-", [](const ZvCommandArgs&) { EnablePolls(false); });
  AddCommandHandler("!m+", [](const ZvCommandArgs&) {
    MemoryMapEnabled = 1;
    ZvPrint("Memory map enabled.\n");
  });
  AddCommandHandler("!m-", [](const ZvCommandArgs&) {
    MemoryMapEnabled = 0;
    ZvPrint("Memory map disabled.\n");
  });
  // Listed and accepted; nothing to do.
  for (const char* name : {"!nt", "!nf", "!nd", "!nj"}) AddCommandHandler(name, [](const ZvCommandArgs&) {});
}
