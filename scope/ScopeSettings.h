#pragma once
// The scope's settings and their file "Kandris.ini" in a folder the client names: trigger,
// time base, the four channels, display options and cursors.
#include <cstdint>
#include <string>

#include "IniStore.h"
#include "SampleRing.h"

namespace scope {

enum TriggerMode : uint8_t { kModeNormal = 0, kModeSingle = 1, kModeAuto = 2, kModeRoll = 3 };
enum CursorMode : uint8_t { kCursorOff = 0, kCursorValue = 1, kCursorTime = 2 };

struct ScaleRow {
  uint64_t PerDivision;
  uint64_t Step;
};
constexpr unsigned kSecDivRows = 15;
constexpr unsigned kValDivRows = 23;
extern const ScaleRow kSecDivTable[kSecDivRows];  // nanoseconds per division
extern const ScaleRow kValDivTable[kValDivRows];  // sample units per division
// The first row with that per-division value, or -1.
int SecDivRow(uint64_t Nanos);
int ValDivRow(uint64_t Value);

constexpr int32_t kChartColumns = 1000;  // Xmax
constexpr int32_t kChartRows = 8000;     // Ymax

// The horizontal position (nanoseconds) lies within a thousand of the widest windows either
// way, and a channel's position is a value whose negation is one too: the sums they go into
// (the pre-trigger span, a point's time, a cursor's time or value) cannot overflow.
constexpr int64_t kMaxPositionNs = 1000 * 10 * 50000000000ll;
constexpr int32_t kMaxChannelPosition = 2147483647;

struct ChannelSettings {
  uint8_t Coupling = 0;   // ChannelCoupling
  uint8_t ValDivRow = 16;
  int32_t Position = 0;
  bool On = false;
};

struct CursorPosition {
  int32_t VertPos = 0;  // chart row
  int32_t HorPos = 0;   // chart column
};

struct ScopeSettings {
  uint8_t Slope = 0;  // 0 rising, 1 falling
  uint8_t Mode = kModeNormal;
  int32_t Level = 0;
  uint8_t SourceCh = 0;
  uint8_t SecDivRow = 9;
  int64_t PositionNs = 0;
  ChannelSettings Channels[kChannels];
  bool Dots = false;
  bool Grid = true;
  bool Progress = true;
  uint8_t CursorOrientation = kCursorOff;
  uint8_t CursorSourceCh = 0;
  CursorPosition Cursors[2];
};

extern const char kSettingsFileName[];  // "Kandris.ini"
constexpr size_t kMaxPath = 260;         // with its terminating NUL

// Folder + "/" + the file name; empty when it does not fit in kMaxPath.
std::string SettingsPath(const std::string& Folder);

// Reads the file of Folder into Settings: an entry that is missing, fails its check or
// lies outside its range (PositionNs beyond kMaxPositionNs, a channel's Position beyond
// kMaxChannelPosition either way among them) leaves its setting as it was. The file is then rewritten in the
// store's layout, keeping entries it does not know. Returns 0 or a Win32 error (the
// settings unchanged).
uint32_t LoadSettings(IniStore* Store, const std::string& Folder, ScopeSettings* Settings);
// Writes every setting to the file of Folder; returns 0 or a Win32 error.
uint32_t SaveSettings(IniStore* Store, const std::string& Folder, const ScopeSettings& Settings);

}  // namespace scope
