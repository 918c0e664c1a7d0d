/*
 * Translates between the numbers kept in the configuration and the texts and list positions of the
 * Setup dialog. An interface number selects both a clock list and the configuration field behind
 * it, and ClockIndexOf then finds the entry for the field's value. The processor and variant
 * tables are used by position, so their order matters to the combo boxes filled from them. For the
 * memory map, one area becomes a row of five texts, built with the size and offset helpers. Apart
 * from the pointers into ZvConfig that ClockFieldFor hands out, nothing here changes shared state.
 */
#include "ZvSetupTexts.h"

#include <cstdio>

#include "Sdb.h"
#include "ZvConfig.h"
#include "ZvHelpers.h"
#include "ZvMap.h"

// 42 gives "0042", 0 gives "0" and 4294967295 gives "-1"; the longest result, "-2147483648", fits
// the buffer.
std::string ProbeSerialText(uint32_t Serial) {
  char text[16];
  if (Serial >= 1 && Serial <= 9999)
    std::snprintf(text, sizeof text, "%04d", int(Serial));
  else
    std::snprintf(text, sizeof text, "%d", int32_t(Serial));
  return text;
}

std::string ProbeStatusText(uint32_t Status) {
  switch (Status) {
    case 0: return "Ready";
    case 5: return "Busy";
    case 234: return "Firmware updating";
    case 1153: return "Protocol version mismatch";
    case 1820: return "Error";
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", Status);
  return text;
}

namespace {
// "Max" is stored as 0. The final 3 is the fallback position, "2 MHz".
const ClockList kTckList{"TCK frequency:",
                         {{"100 kHz", 100000},
                          {"500 kHz", 500000},
                          {"1 MHz", 1000000},
                          {"2 MHz", 2000000},
                          {"3 MHz", 3000000},
                          {"4 MHz", 4000000},
                          {"5 MHz", 5000000},
                          {"6 MHz", 6000000},
                          {"7 MHz", 7000000},
                          {"8 MHz", 8000000},
                          {"9 MHz", 9000000},
                          {"10 MHz", 10000000},
                          {"Max", 0}},
                         3};
// The entries name the crystal; the stored 1-wire clock is a tenth of it (units of 10 Hz).
const ClockList kOneWireList{"Crystal:",
                             {{"Automatic", 0},
                              {"1.296 MHz", 129600},
                              {"5.184 MHz", 518400},
                              {"9.216 MHz", 921600},
                              {"10.368 MHz", 1036800},
                              {"12 MHz", 1200000},
                              {"12.288 MHz", 1228800},
                              {"20.736 MHz", 2073600},
                              {"24.000 MHz", 2400000}},
                             2};
// The two slowest entries store powers of two, 16384 and 32768, not round thousands.
const ClockList kSwclkList{"SWCLK frequency:",
                           {{"Automatic", 0},
                            {"16 kHz", 16384},
                            {"32 kHz", 32768},
                            {"1 MHz", 1000000},
                            {"2 MHz", 2000000},
                            {"3 MHz", 3000000},
                            {"4 MHz", 4000000},
                            {"5 MHz", 5000000}},
                           0};
}  // namespace

const ClockList* ClockListFor(uint32_t JtagIf) {
  switch (JtagIf) {
    case 1: return &kTckList;
    case 2:
    case 3: return &kOneWireList;
    case 4: return &kSwclkList;
  }
  return nullptr;
}

// A stored TCK value of 2500000 matches no entry and shows as position 3. Only the display falls
// back; the stored value stays.
int ClockIndexOf(const ClockList& List, uint32_t Value) {
  for (size_t i = 0; i < List.Entries.size(); ++i)
    if (List.Entries[i].Value == Value) return int(i);
  return List.Fallback;
}

// The cases must pair with those of ClockListFor, or a list would write its values to another
// interface's field.
uint32_t* ClockFieldFor(uint32_t JtagIf) {
  switch (JtagIf) {
    case 1: return &ZvConfig.Pluvo5WireFreq;
    case 2:
    case 3: return &ZvConfig.Pluvo1WireFreq;
    case 4: return &ZvConfig.PluvoSwdFreq;
  }
  return nullptr;
}

// Cpu numbers have gaps, so a position is not a CPU type: Cortex-M is type 6 at position 3.
const CpuChoice kCpuChoices[6] = {
    {"CR16C", 1, 0xFFFFFF, 0, 1},      {"CR16C+", 4, 0xFFFFFFFF, 0, 1},
    {"M8051EW", 5, 0xFFFFFFFF, 0, 4},  {"Cortex-M", 6, 0xFFFFFFFF, 0, 5},
    {"MIPS M14K", 7, 0xFFFFFFFF, 0, 6}, {"Xtensa", 8, 0xFFFFFFFF, 0, 7},
};

int CpuChoiceIndex(uint32_t Cpu) {
  for (int i = 0; i < 6; ++i)
    if (kCpuChoices[i].Cpu == Cpu) return i;
  return -1;
}

// The position is the value stored in ZvConfig.Soc, so reordering would change the meaning of
// saved settings.
const char* const kSocChoices[8] = {"Auto",   "DA14x9x", "DA14x8x", "EMF32",
                                    "Kinetis", "Nordic",  "DA1469x", "Cypress"};

// End is the last address inside the area: 0x1000 to 0x1FFF counts as 0x1000.
uint32_t MapTableSize(uint32_t Start, uint32_t End) {
  uint32_t size = End - Start;
  return size ? size + 1 : 0;
}

std::string SignedHexText(int32_t Value) {
  char text[16];
  if (Value < 0)
    std::snprintf(text, sizeof text, "-%X", 0u - uint32_t(Value));
  else
    std::snprintf(text, sizeof text, "+%X", uint32_t(Value));
  return text;
}

std::vector<std::string> MapRowTexts(ZvMap* Map) {
  std::vector<std::string> row;
  row.emplace_back(MapTypeName(Map->Type));
  char text[64];
  SdbLocation start(Map->Start.Space, Map->Start.Address);
  SdbFormatLocation(text, &start, false);
  row.emplace_back(text);
  SdbLocation end(Map->End.Space, Map->End.Address);
  SdbFormatLocation(text, &end, false);
  row.emplace_back(text);
  const uint32_t size = MapTableSize(Map->Start.Address, Map->End.Address);
  std::snprintf(text, sizeof text, "%X (%s)", size, FormatSize(size).c_str());
  row.emplace_back(text);
  // Space 0 means that the area has no offset, and the cell stays empty instead of showing "+0".
  row.emplace_back(Map->Offset.Space != 0 ? SignedHexText(int32_t(Map->Offset.Address)) : std::string());
  return row;
}
