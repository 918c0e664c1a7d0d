/*
 * Collects components while static objects are constructed, then runs their install bodies in a
 * fixed order to fill the tables of commands, actions and phase steps. Lookups and phase runs read
 * those tables afterwards. A reset empties the tables through registered clearing functions but
 * keeps the component list, so the next install can fill them again. Nothing here locks, so all
 * calls belong to one thread.
 */
#include "ZvRegistry.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {
struct Component {
  // Only the pointer is kept, so the name must outlive the list; ZV_COMPONENT passes a string
  // literal.
  const char* Name;
  int Layer;
  ZvInstallFunction Install;
};

// Function-local statics: registrars and hook lists of other files are constructed
// during static initialisation, in an order nobody controls.
std::vector<Component>& Components() {
  static std::vector<Component> list;
  return list;
}
std::vector<std::function<void()>>& Resets() {
  static std::vector<std::function<void()>> list;
  return list;
}
bool& Installed() {
  static bool installed = false;
  return installed;
}

// Sorts a copy by layer, then by the name's bytes, so link order does not decide the install
// order: kLayerLoad and kLayerViews are both 60, and their components mix by name.
std::vector<Component> Ordered() {
  auto list = Components();
  std::stable_sort(list.begin(), list.end(), [](const Component& A, const Component& B) {
    if (A.Layer != B.Layer) return A.Layer < B.Layer;
    return std::strcmp(A.Name, B.Name) < 0;
  });
  return list;
}

struct Registries {
  std::map<std::string, ZvCommandHandler> Commands;
  std::vector<std::pair<std::string, const ZvCommandDef*>> AddedRows;
  std::map<std::string, ZvActionHandler> Actions;
  ZvHookList<> Steps[kStartupPhaseCount];
};
Registries& Reg() {
  // Built on first use and never deleted, so the pointers held by the reset functions stay valid
  // until the process ends. The hook lists in Steps register their own resets when constructed,
  // which is why the lambda clears only the other three.
  static Registries* r = [] {
    auto* made = new Registries;
    OnRegistryReset([made] {
      made->Commands.clear();
      made->AddedRows.clear();
      made->Actions.clear();
    });
    return made;
  }();
  return *r;
}
}  // namespace

ZvComponentRegistrar::ZvComponentRegistrar(const char* Name, int Layer, ZvInstallFunction Install) {
  Components().push_back({Name, Layer, Install});
}

void InstallComponents() {
  if (Installed()) return;
  // Set before the bodies run, so a body that calls InstallComponents returns at once instead of
  // starting the installation again.
  Installed() = true;
  for (const Component& c : Ordered()) c.Install();
}

bool ComponentsInstalled() { return Installed(); }

std::vector<std::string> ComponentNames() {
  std::vector<std::string> names;
  for (const Component& c : Ordered()) names.emplace_back(c.Name);
  return names;
}

void OnRegistryReset(std::function<void()> Clear) { Resets().push_back(std::move(Clear)); }

void ResetRegistries() {
  Reg();  // its own reset is registered before anything can be added to it
  // A clearing function must not register another one, because growing the vector would invalidate
  // this loop.
  for (auto& clear : Resets()) clear();
  Installed() = false;
}

void AddCommandHandler(const char* Name, ZvCommandHandler Handler) {
  if (!Name) return;
  Reg().Commands[Name] = std::move(Handler);
}

void AddCommand(const char* Group, const ZvCommandDef* Row, ZvCommandHandler Handler) {
  if (!Group || !Row || !Row->Name) return;
  Reg().AddedRows.emplace_back(Group, Row);
  AddCommandHandler(Row->Name, std::move(Handler));
}

const ZvCommandHandler* FindCommandHandler(const char* Name) {
  if (!Name) return nullptr;
  auto& commands = Reg().Commands;
  auto it = commands.find(Name);
  // An empty handler counts as none, so adding one hides an earlier handler of the same name. The
  // pointer leads into the map and stays valid until the registries are reset; a later add under
  // that name changes the handler it points to.
  return it == commands.end() || !it->second ? nullptr : &it->second;
}

std::vector<std::pair<std::string, const ZvCommandDef*>> AddedCommandRows() { return Reg().AddedRows; }

void AddActionHandler(const char* ActionName, ZvActionHandler Handler) {
  if (!ActionName) return;
  Reg().Actions[ActionName] = std::move(Handler);
}

const ZvActionHandler* FindActionHandler(const char* ActionName) {
  if (!ActionName) return nullptr;
  auto& actions = Reg().Actions;
  auto it = actions.find(ActionName);
  return it == actions.end() || !it->second ? nullptr : &it->second;
}

void AddStartupStep(ZvStartupPhase Phase, int Order, std::function<void()> Step) {
  // The range check protects the array index, and an empty step is refused because calling it
  // later would throw.
  if (Phase < kStartupProgram || Phase >= kStartupPhaseCount || !Step) return;
  Reg().Steps[Phase].Add(std::move(Step), Order);
}

void RunStartupPhase(ZvStartupPhase Phase) {
  if (Phase < kStartupProgram || Phase >= kStartupPhaseCount) return;
  Reg().Steps[Phase]();
}

void RunStartupSteps(ZvStartupPhase Phase, int FirstOrder, int LastOrder) {
  if (Phase < kStartupProgram || Phase >= kStartupPhaseCount) return;
  // Each call works on a fresh copy of the list, so a step added during one range still runs if
  // its order falls in a range called later.
  Reg().Steps[Phase].CallRange(FirstOrder, LastOrder);
}

size_t StartupStepCount(ZvStartupPhase Phase) {
  if (Phase < kStartupProgram || Phase >= kStartupPhaseCount) return 0;
  return Reg().Steps[Phase].Size();
}
