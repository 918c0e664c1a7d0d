#include "ZvConfigSeams.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

#include "ZvPreferences.h"

namespace {
// The default tables: kept in memory until the owning modules install their own hooks.
std::vector<ConfigMapArea> DefaultMaps;
std::vector<std::string> DefaultWatches;
std::vector<ConfigBreakpoint> DefaultBreakpoints;

bool DefaultMapCreateEx(uint32_t Type, const LocationPair* Start, const LocationPair* End,
                        const LocationPair* Param) {
  // The area factory builds nothing for 10 to 14 and for codes outside 1 to 30.
  if (Type < 1 || Type > 30 || (Type >= 10 && Type <= 14)) return false;
  ConfigMapArea area{Type, *Start, *End, Param ? *Param : LocationPair{0, 0}};
  // The registry is ordered by Start, space first; equal keys keep their insertion order.
  auto it = DefaultMaps.begin();
  while (it != DefaultMaps.end() &&
         (it->Start.Kind < Start->Kind ||
          (it->Start.Kind == Start->Kind && it->Start.Value <= Start->Value)))
    ++it;
  DefaultMaps.insert(it, area);
  return true;
}
std::vector<ConfigMapArea> DefaultListMaps() { return DefaultMaps; }
std::string NoMapRefusal() { return {}; }

bool DefaultAppendWatch(const char* Text) {
  if (DefaultWatches.size() >= size_t(kMaxWatches)) return false;
  DefaultWatches.emplace_back(Text);
  return true;
}
std::vector<std::string> DefaultListWatches() { return DefaultWatches; }

void DefaultClearBreakpoints() { DefaultBreakpoints.clear(); }
bool DefaultAddBreakpoint(const ConfigBreakpoint& Entry) {
  if (DefaultBreakpoints.size() >= size_t(kMaxBreakpoints)) return false;
  DefaultBreakpoints.push_back(Entry);
  return true;
}
std::vector<ConfigBreakpoint> DefaultListBreakpoints() { return DefaultBreakpoints; }

void NoLayout() {}
void NoEnable(bool) {}
QBitArray NoXtensaRegs() { return QBitArray(kXocdSrBits); }

bool AskOverwrite() {
  // Headless (the offscreen platform) nobody can answer the box: its text goes to stderr
  // and its default answer is taken, as for the other boxes.
  if (QGuiApplication::platformName() == "offscreen") {
    std::fprintf(stderr, "Qel Zorvan 4: Zv4.ini is read-only. Overwrite anyway? Yes\n");
    return true;
  }
  QMessageBox box(QMessageBox::Question, "Qel Zorvan 4", "Zv4.iniis read-only.",
                  QMessageBox::Yes | QMessageBox::No);
  box.setInformativeText("Overwrite anyway?");
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

constexpr ZvConfigHooks kDefaults{
    DefaultMapCreateEx, DefaultListMaps,         DefaultAppendWatch,  DefaultListWatches,
    DefaultClearBreakpoints, DefaultAddBreakpoint, DefaultListBreakpoints, NoLayout,
    NoLayout,           NoEnable,                NoXtensaRegs,
    AskOverwrite,       RunSelectFolderDialog,   NoMapRefusal};
}  // namespace

ZvConfigHooks ConfigHooks = kDefaults;

void RestoreDefaultConfigHooks() {
  ConfigHooks = kDefaults;
  DefaultMaps.clear();
  DefaultWatches.clear();
  DefaultBreakpoints.clear();
}
