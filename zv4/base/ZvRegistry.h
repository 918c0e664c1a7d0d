#pragma once
// Where components put themselves together with the program.
//
// A component names itself once, in a source file of its own folder:
//
//   ZV_COMPONENT(SwdWindows, kLayerViews) {
//     AddCommandHandler("!swdr", [](const ZvCommandArgs&) { ShowSwdRegisters(); });
//     AddStartupStep(kStartupPostInit, 70, &InstallSwdPolls);
//   }
//
// The body runs once, from InstallComponents, lower layers first. It adds the component's
// commands, main-window actions, start-up and shut-down steps and hook functions; nothing
// else lists the components. A library that holds components is linked whole into the
// programs and tests that use it (zv_link_components in CMake), so that no component is
// dropped by the linker for want of a reference.
//
// Hook lists (ZvHookList) and answer slots (ZvProvider) are declared by the layer that
// calls them, in its own header; components of any layer above add to them.
//
// ResetRegistries empties every registry and hook list and lets InstallComponents run the
// components again (tests, between cases). GUI thread only.
#include <QList>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Layers, from the bottom; components install in this order (then by name).
enum ZvLayer : int {
  kLayerBase = 0,
  kLayerSetup = 10,
  kLayerSdb = 10,
  kLayerTargetAccess = 20,
  kLayerSymbols = 25,  // address expressions and symbol lookups
  kLayerModules = 30,  // debug and CPU modules
  kLayerMaps = 40,
  kLayerFrame = 50,
  kLayerLoad = 60,
  kLayerViews = 60,
  kLayerApp = 90,
};

// ---- components
using ZvInstallFunction = void (*)();
struct ZvComponentRegistrar {
  ZvComponentRegistrar(const char* Name, int Layer, ZvInstallFunction Install);
};
#define ZV_COMPONENT(Name, Layer)                                                   \
  static void ZvInstall_##Name();                                                   \
  [[maybe_unused]] static const ZvComponentRegistrar ZvRegistrar_##Name(#Name, Layer, \
                                                                        &ZvInstall_##Name); \
  static void ZvInstall_##Name()

// Runs every component's body once, in layer order; later calls do nothing until
// ResetRegistries.
void InstallComponents();
bool ComponentsInstalled();
// The names of the components known to this program, in install order.
std::vector<std::string> ComponentNames();

// ---- reset
// A registry or hook list registers how to empty itself.
void OnRegistryReset(std::function<void()> Clear);
// Empties every registry and hook list; InstallComponents runs the components again.
void ResetRegistries();

// ---- hook lists: every added function is called, by order, then in the order added.
template <typename... A>
class ZvHookList {
 public:
  using Function = std::function<void(A...)>;
  ZvHookList() {
    OnRegistryReset([this] { Entries.clear(); });
  }
  ZvHookList(const ZvHookList&) = delete;
  ZvHookList& operator=(const ZvHookList&) = delete;

  void Add(Function Fn, int Order = 0) {
    auto at = Entries.begin();
    while (at != Entries.end() && at->first <= Order) ++at;
    Entries.insert(at, {Order, std::move(Fn)});
  }
  void operator()(A... Args) const {
    // A copy, so that a function may add to the list while it runs.
    auto entries = Entries;
    for (auto& e : entries) e.second(Args...);
  }
  // Only the functions added with an order from Low to High, both included (a caller
  // that times or traces the parts of one list).
  void CallRange(int Low, int High, A... Args) const {
    auto entries = Entries;
    for (auto& e : entries)
      if (e.first >= Low && e.first <= High) e.second(Args...);
  }
  bool Empty() const { return Entries.empty(); }
  size_t Size() const { return Entries.size(); }

 private:
  std::vector<std::pair<int, Function>> Entries;
};

// ---- answer slots: one provider answers; the default answers while none is set.
template <typename R, typename... A>
class ZvProvider {
 public:
  using Function = std::function<R(A...)>;
  explicit ZvProvider(Function Default) : Default(std::move(Default)) {
    OnRegistryReset([this] { Current = nullptr; });
  }
  ZvProvider(const ZvProvider&) = delete;
  ZvProvider& operator=(const ZvProvider&) = delete;

  void Set(Function Fn) { Current = std::move(Fn); }
  bool Provided() const { return bool(Current); }
  R operator()(A... Args) const { return Current ? Current(Args...) : Default(Args...); }

 private:
  Function Default;
  Function Current;
};

// ---- commands
// Parsed arguments, one per consumed format letter (see the command table).
using ZvCommandArgs = QList<QVariant>;
using ZvCommandHandler = std::function<void(const ZvCommandArgs&)>;

// One command definition. Plug-ins hand lists of these to the host; the records must stay
// valid while the program runs.
struct ZvCommandDef {
  uint32_t Id;             // 1-99 built-in, 255 a group header, 0 ends a table
  const char* Name;        // typed name, lower case
  const char* Args;        // argument format; "" for none
  const char* Help;        // one-line description; a header's group title
  const char* HelpTopic;   // help page; null: the page named after the command
};
constexpr uint32_t kCommandHeaderId = 255;

// The operation behind a command of the table, by its typed name. A command of the table
// without one says that it is not available in this build. The last one added wins.
void AddCommandHandler(const char* Name, ZvCommandHandler Handler);
// A command that the table does not list: its row joins the end of the group whose
// header has that name (Group), and its operation is Handler. Row must stay valid.
void AddCommand(const char* Group, const ZvCommandDef* Row, ZvCommandHandler Handler);
// Null when no component of this build handles the command.
const ZvCommandHandler* FindCommandHandler(const char* Name);
// The rows added with AddCommand, in the order added, with their groups.
std::vector<std::pair<std::string, const ZvCommandDef*>> AddedCommandRows();

// ---- main-window actions, by the action's object name ("actionLoad" ...)
using ZvActionHandler = std::function<void()>;
void AddActionHandler(const char* ActionName, ZvActionHandler Handler);
// Null when no component of this build handles the action.
const ZvActionHandler* FindActionHandler(const char* ActionName);

// ---- start-up and shut-down steps
enum ZvStartupPhase : int {
  kStartupProgram = 0,    // program entry, before the main window
  kStartupWindow = 1,     // while the main window is built (before the output window)
  kStartupDocks = 2,      // after the output window: dock windows, crash dump, flash types
  kStartupPostInit = 3,   // once the window is shown: detection, connect, polls, scripts
  kShutdownWindow = 4,    // the main window closes: disconnect, clear
  kShutdownProgram = 5,   // program exit
  kStartupRemote = 6,     // PostInit in remote-control mode, once the window says so: the pipe
  kStartupComplete = 7,   // after "Init complete": the watch dock
  kShutdownClose = 8,     // the main window is asked to close: the remote-control pipes
  kStartupPhaseCount
};
// Steps of a phase run by Order, then in the order added.
void AddStartupStep(ZvStartupPhase Phase, int Order, std::function<void()> Step);
void RunStartupPhase(ZvStartupPhase Phase);
// Only the steps of a phase with an order from FirstOrder to LastOrder (where the frame does
// something of its own between steps of one phase).
void RunStartupSteps(ZvStartupPhase Phase, int FirstOrder, int LastOrder);
size_t StartupStepCount(ZvStartupPhase Phase);
