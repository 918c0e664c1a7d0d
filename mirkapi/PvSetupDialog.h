#pragma once
// The probe settings dialog that PvSetup shows (Qt Widgets, inside MirkApi.so): the probes
// attached, the probe a host is to use, and the settings each probe keeps in itself
// (configuration blocks 1, 2 and 3; the serial number in stand-alone mode). The plain
// functions below decide its lists and texts; tests call them without the dialog.
#include <cstdint>
#include <string>
#include <vector>

#include "MirkApi.h"

namespace pv::setup {

// A number as the dialog's edits read it: base 0 is 10, or 16 after "0x"/"0X" (skipped);
// digits 0-9, a-f and A-F count in any base; the first other character ends the number.
uint32_t ParseNumber(const char* Text, int Base);

struct FrequencyEntry {
  const char* Text;
  uint32_t Clock;  // block 1's Clock: Hz for interfaces 1 and 4, units of 10 Hz for 2 and 3
};
// The frequency list of an interface (1-4); empty for 0 ("N/A").
const std::vector<FrequencyEntry>& FrequencyList(uint32_t Interface);
// The entry shown for a stored Clock: its own, else the list's fallback entry.
int FrequencyIndex(uint32_t Interface, uint32_t Clock);

extern const char* const kInterfaceTexts[5];
extern const char* const kCpuTexts[5];
extern const char* const kModuleTexts[5];

// What one probe slot holds after a refresh.
struct SetupEntry {
  uint32_t Status = 0xFFFFFFFF;  // PvOpenDeviceByIndex's answer, then PvGetDeviceInfo's
  PvDeviceInfo Info{};
  PvConfigInterface Interface{};
  PvConfigRamBusPort RamBus{};
  PvConfigMonitorUart Uart{};
  char PortName[260] = {};
};
// The three texts of a probe's row; false when the slot lists no row (status 2 or 234).
bool RowTexts(const SetupEntry& Entry, std::string Texts[3]);

}  // namespace pv::setup
