// The demo session's plug-in of Zv4: a few commands that show, in the output window,
// what a user sees on a display, so that a session played by a script without a display
// can be read from its output. It reaches Zv4 only through the host table and the main
// window's own widgets and actions (a step presses the tool bar's Step Into or Step Over):
//
//   .target        the connected core (from its CPUID) and whether it runs
//   .windows       brings the register, locals, call-stack, watch and breakpoint windows
//                  to the front and prints the rows each one shows
//   .si  .so       step into / step over, then the PC and where it is
#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QTreeWidget>
#include <QObject>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "ZvPlugInterface.h"

namespace {
constexpr uint32_t kCpuid = 0xE000ED00, kDhcsr = 0xE000EDF0, kDcrsr = 0xE000EDF4, kDcrdr = 0xE000EDF8;
constexpr uint32_t kSHalt = 1u << 17, kSRegRdy = 1u << 16;

enum : int { kWindows = 0x200, kStepInto, kStepOver, kTarget };

const ZvCommandDef kCommands[] = {
    {kWindows, ".windows", "", "Session: show the debug windows' rows", nullptr},
    {kStepInto, ".si", "", "Session: step into, show the PC", nullptr},
    {kStepOver, ".so", "", "Session: step over, show the PC", nullptr},
    {kTarget, ".target", "", "Session: show the connected core", nullptr},
};

// The debug windows by their docks' object names, in the order they are printed.
const char* const kDocks[] = {"ZvCpu", "ZvContext", "ZvStack", "ZvWatches", "ZvBpt"};

// A cell's text without the change marks the value cells colour by.
std::string Plain(const QString& Text) {
  std::string Out = Text.toStdString();
  Out.erase(std::remove_if(Out.begin(), Out.end(), [](char C) { return C >= 0x15 && C <= 0x19; }), Out.end());
  return Out;
}
}  // namespace

class ZvSessionPlugin : public QObject, public Zv4PlugInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ZV4_PLUG_INTERFACE_ID)
  Q_INTERFACES(Zv4PlugInterface)

 public:
  void Info(QString& Description, QString& Version) override {
    Description = "Demo session: the debug windows' rows and steps in the output window";
    Version = "1.0";
  }
  void Commands(QList<const ZvCommandDef*>& List) override {
    for (const ZvCommandDef& C : kCommands) List.append(&C);
  }
  void Execute(int CommandId, const QList<QVariant>& Args) override {
    switch (CommandId) {
      case kWindows: ShowWindows(); break;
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
    const SdbXref* X = Line.Get<SdbXref>();
    if (const SdbModule* Module = X ? Host->LineModule(X) : nullptr; Module && X->Line) {
      std::string File = Module->Name;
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

  QMainWindow* MainWindow() const {
    return Host->MdiArea ? qobject_cast<QMainWindow*>(Host->MdiArea->window()) : nullptr;
  }

  // Every row of a tree that the user can see: expanded branches only, indented by depth.
  void PrintTree(QTreeWidgetItem* Item, int Depth) {
    std::string Line(size_t(2 + 2 * Depth), ' ');
    for (int C = 0; C < Item->columnCount(); ++C) {
      const std::string Cell = Plain(Item->text(C));
      if (C && !Cell.empty()) Line += "  ";
      Line += Cell;
    }
    Host->ZvPrint("%s\n", Line.c_str());
    if (Item->isExpanded())
      for (int i = 0; i < Item->childCount(); ++i) PrintTree(Item->child(i), Depth + 1);
  }

  void ShowWindows() {
    QMainWindow* Window = MainWindow();
    if (!Window) return;
    for (const char* Name : kDocks) {
      auto* Dock = Window->findChild<QDockWidget*>(Name);
      if (!Dock) {
        Host->ZvPrint("[%s] not in this build\n", Name);
        continue;
      }
      Dock->show();
      Dock->raise();
      Host->ZvPrint("[%s]\n", Dock->windowTitle().toStdString().c_str());
      if (auto* Tree = Dock->findChild<QTreeWidget*>()) {
        for (int i = 0; i < Tree->topLevelItemCount(); ++i) PrintTree(Tree->topLevelItem(i), 0);
        continue;
      }
      // The register window paints its lines; each line's text is its accessible name.
      std::string Row;
      int InRow = 0;
      for (QWidget* Line : Dock->findChildren<QFrame*>()) {
        if (Line->accessibleName().isEmpty() || Line->isHidden()) continue;
        Row += "  " + Plain(Line->accessibleName());
        if (++InRow == 4) {
          Host->ZvPrint("%s\n", Row.c_str());
          Row.clear();
          InRow = 0;
        }
      }
      if (!Row.empty()) Host->ZvPrint("%s\n", Row.c_str());
    }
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
    const uint32_t Dhcsr = Host->ReadTarget32(Space(), kDhcsr);
    if (Dhcsr == 0xEEEEEEEEu || Dhcsr == 0xFFFFFFFFu)
      Host->ZvPrint("%s: the target does not answer.\n", What);  // no claim either way
    else if (Halted() && Register(15, &Pc))
      Host->ZvPrint("%s: PC %08X %s\n", What, Pc, Where(Pc).c_str());
    else
      Host->ZvPrint("%s: the CPU runs.\n", What);
  }
};

#include "ZvSessionPlugin.moc"
