#pragma once
// The per-user settings store of an organisation, application "Qel Zorvan 4": INI form
// under $XDG_CONFIG_HOME, UTF-8, no fallback to the system-wide scope; read and written
// through SettingsFile (no link followed, other writers' keys kept).
#include <memory>

#include "SettingsFile.h"

std::unique_ptr<SettingsFile> OpenUserStore(const char* Organization);
// Writes the changes of Store (a store of OpenUserStore); a failure, or what the write did
// that the user should hear, is said in one line of the output window. The Win32 status.
uint32_t SyncUserStore(SettingsFile& Store);
