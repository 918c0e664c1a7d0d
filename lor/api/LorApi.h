#pragma once
// The exports of LorApi.so: the update and version windows, and the firmware-file
// search that the probe library uses to learn whether newer probe firmware lies beside it.
#include <cstdint>

#include "MirkApi.h"  // LorDeviceInfo

#define LOR_API extern "C" __attribute__((visibility("default")))

// Updates one device behind the transport library (an absolute path, or a name beside
// this library). File: a path, "autoselect", or null (the user chooses). Returns 0 when
// the update worked (or, without File, when none failed), 183 when another updater holds
// the transport, 1627 when the update failed, or the error that kept the window from
// running.
LOR_API uint32_t LorUpdateEx(void* Parent, uint32_t LangId, const char* TransportDll, const char* File,
                             const char* DevPath);
// Shows the devices behind the transport and their images; 0.
LOR_API uint32_t LorStatus(uint32_t LangId, const char* TransportDll);

LOR_API void* LorSearchInitEx(uint32_t Flags);
LOR_API void LorSearchTerminate(void* Search);
LOR_API void LorSearchFiles(void* Search, const char* Folder, const char* Pattern);
LOR_API uint32_t LorSearchProcess(void* Search);
LOR_API uint32_t LorSearchDevice(void* Search, const LorDeviceInfo* Device, char* Path);
