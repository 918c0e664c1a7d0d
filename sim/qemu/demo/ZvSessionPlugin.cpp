// The demo session's plug-in of Zv4: a few commands that show, in the output window,
// what the debug windows show on a display, so that a session played by a script without
// a display can be read from its output. It reaches Zv4 only through the host table and
// the main window's own actions (a step presses the tool bar's Step Into or Step Over):
//
//   .target        the connected core (from its CPUID) and whether it runs
//   .regs          where a halted Cortex-M stands and its core registers, read as the
//                  Cortex-M module reads them (DCRSR/DCRDR through the memory access)
//   .p NAME        the value of a variable (a symbol, with members: g_state.total)
//   .si  .so       step into / step over, then the PC and where it is
#include <QAction>
#include <QMdiArea>
#include <QObject>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <string>

#include "ZvPlugInterface.h"

namespace {
constexpr uint32_t kCpuid = 0xE000ED00, kDhcsr = 0xE000EDF0, kDcrsr = 0xE000EDF4, kDcrdr = 0xE000EDF8;
constexpr uint32_t kSHalt = 1u << 17, kSRegRdy = 1u << 16;

enum : int { kRegs = 0x200, kPrint, kStepInto, kStepOver, kTarget };

const ZvCommandDef kCommands[] = {
    {kRegs, ".regs", "", "Session: show the CPU registers", nullptr},
    {kPrint, ".p", "%P", "Session: print a variable", nullptr},
    {kStepInto, ".si", "", "Session: step into, show the PC", nullptr},
    {kStepOver, ".so", "", "Session: step over, show the PC", nullptr},
    {kTarget, ".target", "", "Session: show the connected core", nullptr},
};

const char* const kNames[17] = {"R0", "R1", "R2",  "R3",  "R4", "R5", "R6", "R7",  "R8",
                                "R9", "R10", "R11", "R12", "SP", "LR", "PC", "xPSR"};
}  // namespace

class ZvSessionPlugin : public QObject, public Zv4PlugInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ZV4_PLUG_INTERFACE_ID)
  Q_INTERFACES(Zv4PlugInterface)

 public:
  void Info(QString& Description, QString& Version) override {
    Description = "Demo session: registers, variables and steps in the output window";
    Version = "1.0";
  }
  void Commands(QList<const ZvCommandDef*>& List) override {
    for (const ZvCommandDef& C : kCommands) List.append(&C);
  }
  void Execute(int CommandId, const QList<QVariant>& Args) override {
    switch (CommandId) {
      case kRegs: ShowRegisters(); break;
      case kPrint:
        if (!Args.isEmpty()) PrintVariable(Args[0].toString().toStdString());
        break;
      case kStepInto: Step("actionStep_Into", "Step into"); break;
      case kStepOver: Step("actionStep_Over", "Step over"); break;
      case kTarget: ShowTarget(); break;
      default: break;
    }
  }
  void Notify(int) override {}

 private:
  int32_t Space() const { return int32_t(Host->AddressSpace->CodeSpace); }
  bool Halted() {
    const uint32_t Dhcsr = Host->ReadTarget32(Space(), kDhcsr);
    return Dhcsr != 0xEEEEEEEEu && Dhcsr != 0xFFFFFFFFu && (Dhcsr & kSHalt);
  }
  // A core register by its DCRSR number, as the Cortex-M module reads it.
  bool Register(uint32_t Number, uint32_t* Value) {
    Host->WriteTarget32(Space(), kDcrsr, Number);
    if (!(Host->ReadTarget32(Space(), kDhcsr) & kSRegRdy)) return false;
    *Value = Host->ReadTarget32(Space(), kDcrdr);
    return true;
  }
  // "name" or "name+0x12", and the source line when the program has one there:
  // "accumulate+0x4 (sample.c:40)".
  std::string Where(uint32_t Address) {
    char Text[512] = {};
    Host->FormatSymbolAt(Text, Space(), Address, nullptr);
    std::string Out = Text;
    uint32_t Offset = 0;
    const SdbIter Line = Host->FindLineAt(Space(), Address, &Offset);
    if (const SdbXref* X = Line.Get<SdbXref>(); X && X->Module && X->Line) {
      std::string File = X->Module->Name;
      File = File.substr(File.find_last_of('/') + 1);
      Out += " (" + File + ":" + std::to_string(X->Line) + ")";
    }
    return Out;
  }

  void ShowTarget() {
    const uint32_t Cpuid = Host->ReadTarget32(Space(), kCpuid);
    if (Cpuid == 0 || Cpuid == 0xEEEEEEEEu || Cpuid == 0xFFFFFFFFu) {
      Host->ZvPrint("No Cortex-M answers on the probe's SWD link.\n");
      return;
    }
    const char* Core = "Cortex-M (part 0x%03X)";
    switch ((Cpuid >> 4) & 0xFFF) {
      case 0xC20: Core = "Cortex-M0"; break;
      case 0xC60: Core = "Cortex-M0+"; break;
      case 0xC23: Core = "Cortex-M3"; break;
      case 0xC24: Core = "Cortex-M4"; break;
      default: break;
    }
    char Name[64];
    snprintf(Name, sizeof Name, Core, (Cpuid >> 4) & 0xFFF);
    Host->ZvPrint("Connected over SWD to %s %s r%up%u (CPUID %08X); the CPU %s.\n",
                  (Cpuid >> 24) == 0x41 ? "an ARM" : "a", Name, (Cpuid >> 20) & 0xF, Cpuid & 0xF, Cpuid,
                  Halted() ? "is halted" : "runs");
  }

  void ShowRegisters() {
    if (!Halted()) {
      Host->ZvPrint("The CPU is running: no registers to show.\n");
      return;
    }
    uint32_t Pc = 0;
    if (Register(15, &Pc)) Host->ZvPrint("Halted at %08X %s\n", Pc, Where(Pc).c_str());
    std::string Line;
    for (uint32_t N = 0; N < 17; ++N) {
      uint32_t V = 0;
      char Cell[32];
      if (Register(N, &V))
        snprintf(Cell, sizeof Cell, "%-4s %08X  ", kNames[N], V);
      else
        snprintf(Cell, sizeof Cell, "%-4s ????????  ", kNames[N]);
      Line += Cell;
      if (N % 4 == 3 || N == 16) {
        Host->ZvPrint("  %s\n", Line.c_str());
        Line.clear();
      }
    }
  }

  void PrintVariable(const std::string& Name) {
    SdbLocation At{};
    if (Host->HostParseAddress(Name.c_str(), &At, 0, nullptr) != 2) {
      Host->ZvPrint("No variable \"%s\".\n", Name.c_str());
      return;
    }
    // The size: of the member named after the first dot, else of the symbol.
    uint32_t Size = 4;
    const size_t Dot = Name.find('.');
    if (Dot != std::string::npos) {
      Size = Host->MemberSize(Name.substr(0, Dot).c_str(), Name.substr(Dot + 1).c_str());
    } else {
      int Found = 0;
      if (SdbSymbol* S = Host->FindGlobalSymbol(&Found, Name.c_str()); S && S->Size) Size = S->Size;
    }
    if (Size == 1 || Size == 2 || Size == 4) {
      const uint32_t V = Size == 1 ? Host->ReadTarget8(At.Kind, At.Value)
                       : Size == 2 ? Host->ReadTarget16(At.Kind, At.Value)
                                   : Host->ReadTarget32(At.Kind, At.Value);
      Host->ZvPrint("%s = %u (0x%0*X) at %08X\n", Name.c_str(), V, int(Size * 2), V, At.Value);
      return;
    }
    uint8_t Bytes[32] = {};
    const uint32_t Shown = Size < sizeof Bytes ? Size : uint32_t(sizeof Bytes);
    Host->ReadTargetMemory(At.Kind, At.Value, Bytes, Shown);
    std::string Hex;
    for (uint32_t i = 0; i < Shown; ++i) {
      char B[4];
      snprintf(B, sizeof B, "%02X ", Bytes[i]);
      Hex += B;
    }
    Host->ZvPrint("%s = { %s%s} at %08X (%u bytes)\n", Name.c_str(), Hex.c_str(), Shown < Size ? "... " : "",
                  At.Value, Size);
  }

  void Step(const char* ActionName, const char* What) {
    QWidget* Window = Host->MdiArea ? Host->MdiArea->window() : nullptr;
    QAction* Action = Window ? Window->findChild<QAction*>(ActionName) : nullptr;
    if (!Action || !Action->isEnabled()) {
      Host->ZvPrint("%s is not possible now.\n", What);
      return;
    }
    Action->trigger();
    uint32_t Pc = 0;
    if (Halted() && Register(15, &Pc))
      Host->ZvPrint("%s: PC %08X %s\n", What, Pc, Where(Pc).c_str());
    else
      Host->ZvPrint("%s: the CPU runs.\n", What);
  }
};

#include "ZvSessionPlugin.moc"
