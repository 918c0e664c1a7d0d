#pragma once
// What the Setup dialog shows, as plain functions the pages and the tests share: the probe
// list's texts, the clock lists of the Interface page, the Processor page's CPU table and
// the memory-map table's row texts. No widgets here.
#include <cstdint>
#include <string>
#include <vector>

class ZvMap;

// ---- Interface page ----------------------------------------------------------------

// "0042" for serial numbers 1 to 9999, else "%d" of the number as a signed value.
std::string ProbeSerialText(uint32_t Serial);
// "Ready", "Busy", "Firmware updating", "Protocol version mismatch", "Error", else "0x%X".
std::string ProbeStatusText(uint32_t Status);

struct ClockEntry {
  const char* Text;
  uint32_t Value;  // what the configuration stores
};
// One clock list of CrystalCombo: its label, entries, and the entry shown for a stored
// value that is not in the list.
struct ClockList {
  const char* Label;
  std::vector<ClockEntry> Entries;
  int Fallback;
};
// The list of an interface (JtagIf 1: TCK, 2 and 3: 1-wire crystal, 4: SWCLK); null for 0
// and unknown interfaces.
const ClockList* ClockListFor(uint32_t JtagIf);
// The entry to show for Value: its index, or the list's fallback entry.
int ClockIndexOf(const ClockList& List, uint32_t Value);
// The stored field of an interface's clock (Pluvo5WireFreq, Pluvo1WireFreq, PluvoSwdFreq);
// null for 0 and unknown interfaces.
uint32_t* ClockFieldFor(uint32_t JtagIf);

// ---- Processor page ----------------------------------------------------------------

struct CpuChoice {
  const char* Text;
  uint32_t Cpu;
  uint32_t MaxAddress;
  uint32_t Endian;
  uint32_t DebugModule;
};
extern const CpuChoice kCpuChoices[6];
// The CpuCombo entry of a CPU type, -1 for types without one (CR16B, ARM7, ARM9 ...).
int CpuChoiceIndex(uint32_t Cpu);
extern const char* const kSocChoices[8];

// ---- Addressing page ---------------------------------------------------------------

// The five texts of one MapTable row: type, start, end, "%X (%s)" size, offset.
std::vector<std::string> MapRowTexts(ZvMap* Map);
// End - Start (+1 when they differ), as the table counts an area's size.
uint32_t MapTableSize(uint32_t Start, uint32_t End);
// "+%X", or "-%X" of the magnitude for a negative offset.
std::string SignedHexText(int32_t Value);
