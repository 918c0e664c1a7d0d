#pragma once
// The plug-in host: loads the plug-ins of the plug-in folders once at start-up, fills the
// host table that every plug-in receives, merges their commands into the command table
// and passes every poll and notification on to them. The component PluginHost puts
// LoadPlugins into the frame's start-up and runs the plug-ins' commands. GUI thread only.
#include <QList>
#include <QString>

#include "ZvPlugInterface.h"

// Host words 50 to 55, the OS-awareness names: the component that has them puts its
// functions here at install; until then every identifier is unknown (null names).
struct PlugHostOsNames {
  const char* (*WexTaskIdName)(uint8_t Id);
  const char* (*WexTimerIdName)(uint16_t Id);
  const char* (*WexPrimitiveName)(uint16_t Id);
  const char* (*VtRunLevelName)(uint8_t Id);
  const char* (*VtErrorIdName)(uint16_t Id);
  const char* (*VtShutDownReasonName)(uint8_t Id);
};
extern PlugHostOsNames PlugOsNames;

// The table handed to every plug-in; filled by InitPlugHost.
extern Zv4PlugHost PlugHost;
// The loaded plug-ins, in load order.
extern QList<Zv4PlugInterface*> LoadedPlugins;

// Run once by PostInit: every "*.so" file (any case) of every folder of the preference
// PluginFolders, in order; a file name already loaded from an earlier folder is skipped.
void LoadPlugins();
// Fills the table (word 3 is the MDI area the forms use).
void InitPlugHost();
// The first loaded plug-in whose file name (without its folder) is FileName; else null.
Zv4PlugInterface* FindPluginByFile(const QString& FileName);
// The host's poll callback: code 0 only while view polling (0x20) is on, every other code
// always; each plug-in in load order gets Notify (Code).
void NotifyPlugins(void* Context, int Code);
// Opens a link of the output window's kind ("Zv4:..." or a web address) (host word 5).
void HostOpenLink(const char* Link);
// Forgets the loaded plug-ins (they stay mapped) and removes the poll entry (tests).
void ResetPluginHost();
