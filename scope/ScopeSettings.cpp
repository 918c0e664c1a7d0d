/*
 * Keeps the scope's settings in an ini file, each number stored as little-endian bytes. A load
 * opens the store, reads the entries into a copy of the current settings, drops values outside
 * their limits, and replaces the caller's settings at the end. It then leaves a baseline in the
 * store, against which a later save finds what the session changed. The scales are rows of two
 * tables in memory, but the file holds the value per division. Both directions must therefore use
 * the same section names, keys and number widths.
 */
#include "ScopeSettings.h"

#include "Win32Error.h"

namespace scope {

// The second number of a row is the first divided by 25, for example 50000000000 / 25 =
// 2000000000. Settings hold row indexes, so moving a row changes what an index in memory means,
// while saved files still find their value.
const ScaleRow kSecDivTable[kSecDivRows] = {
    {50000000000ull, 2000000000ull}, {25000000000ull, 1000000000ull},
    {10000000000ull, 400000000ull},  {5000000000ull, 200000000ull},
    {2500000000ull, 100000000ull},   {1000000000ull, 40000000ull},
    {500000000ull, 20000000ull},     {250000000ull, 10000000ull},
    {100000000ull, 4000000ull},      {50000000ull, 2000000ull},
    {25000000ull, 1000000ull},       {10000000ull, 400000ull},
    {5000000ull, 200000ull},         {2500000ull, 100000ull},
    {1000000ull, 40000ull}};

// The same division by 25 holds down to 50 / 25 = 2; from 20 on the result would be below 1 and is
// kept at 1.
const ScaleRow kValDivTable[kValDivRows] = {
    {20000000, 800000}, {10000000, 400000}, {5000000, 200000}, {2000000, 80000},
    {1000000, 40000},   {500000, 20000},    {200000, 8000},    {100000, 4000},
    {50000, 2000},      {20000, 800},       {10000, 400},      {5000, 200},
    {2000, 80},         {1000, 40},         {500, 20},         {200, 8},
    {100, 4},           {50, 2},            {20, 1},           {10, 1},
    {5, 1},             {2, 1},             {1, 1}};

const char kSettingsFileName[] = "Kandris.ini";

namespace {
int RowOf(const ScaleRow* Table, unsigned Rows, uint64_t Value) {
  // Only an exact match counts. 30 is in neither table and gives -1, not the nearest row.
  for (unsigned i = 0; i < Rows; ++i)
    if (Table[i].PerDivision == Value) return int(i);
  return -1;
}

// One setting's entry: N little-endian bytes of an integer.
template <typename T>
bool ReadNumber(const IniStore& Store, const std::string& Section, const char* Key, T* Out) {
  uint8_t Bytes[sizeof(T)];
  if (!Store.ReadBytes(Section, Key, Bytes, sizeof(T))) return false;
  uint64_t V = 0;
  // Shifting builds the number the same way on any machine's byte order. For an int32_t the bytes
  // FE FF FF FF make 0xFFFFFFFE, which the cast turns into -2.
  for (size_t i = 0; i < sizeof(T); ++i) V |= uint64_t(Bytes[i]) << (8 * i);
  *Out = T(V);
  return true;
}

template <typename T>
void WriteNumber(IniStore& Store, const std::string& Section, const char* Key, T Value) {
  uint8_t Bytes[sizeof(T)];
  // A negative value is sign-extended to 64 bits and only its low sizeof(T) bytes are kept, so -2
  // as int32_t gives FE FF FF FF, as ReadNumber expects.
  uint64_t V = uint64_t(Value);
  for (size_t i = 0; i < sizeof(T); ++i) Bytes[i] = uint8_t(V >> (8 * i));
  Store.WriteBytes(Section, Key, Bytes, sizeof(T));
}

// A one-byte setting that takes only the values 0 to Max.
void ReadSmall(const IniStore& Store, const std::string& Section, const char* Key, uint8_t Max,
               uint8_t* Setting) {
  uint8_t V;
  // V is looked at only after a successful read. A missing or too large entry leaves the setting
  // as it was.
  if (ReadNumber(Store, Section, Key, &V) && V <= Max) *Setting = V;
}

void ReadFlag(const IniStore& Store, const std::string& Section, const char* Key, bool* Setting) {
  // V starts as the present flag, so a refused entry writes the same flag back.
  uint8_t V = *Setting;
  ReadSmall(Store, Section, Key, 1, &V);
  *Setting = V != 0;
}

template <typename T>
void ReadInRange(const IniStore& Store, const std::string& Section, const char* Key, T Min, T Max, T* Setting) {
  T V;
  // Both limits are allowed values. An entry beyond them is ignored, not moved to the nearest
  // limit.
  if (ReadNumber(Store, Section, Key, &V) && V >= Min && V <= Max) *Setting = V;
}

std::string ChannelSection(unsigned Ch) { return "CH" + std::to_string(Ch); }
std::string CursorSection(unsigned C) { return "Cursor" + std::to_string(C); }
}  // namespace

int SecDivRow(uint64_t Nanos) { return RowOf(kSecDivTable, kSecDivRows, Nanos); }
int ValDivRow(uint64_t Value) { return RowOf(kValDivTable, kValDivRows, Value); }

std::string SettingsPath(const std::string& Folder) {
  // A zero byte would end the path early when it is passed on as a C string and so name another
  // file. The empty answer is the error sign that load and save turn into kFilenameExcedRange.
  if (Folder.empty() || Folder.find('\0') != std::string::npos) return {};
  std::string Path = Folder + "/" + kSettingsFileName;
  return Path.size() < kMaxPath ? Path : std::string();
}

namespace {
// Every setting of the table, in its order, from Settings.
void WriteAll(IniStore& S, const ScopeSettings& Settings) {
  WriteNumber<uint8_t>(S, "Trigger", "Slope", Settings.Slope);
  WriteNumber<uint8_t>(S, "Trigger", "Mode", Settings.Mode);
  WriteNumber<int32_t>(S, "Trigger", "Level", Settings.Level);
  WriteNumber<uint8_t>(S, "Trigger", "SourceCh", Settings.SourceCh);
  // A row index outside its table is not looked up: that entry is left out.
  if (Settings.SecDivRow < kSecDivRows)
    WriteNumber<uint64_t>(S, "Horizontal", "SecDiv", kSecDivTable[Settings.SecDivRow].PerDivision);
  WriteNumber<int64_t>(S, "Horizontal", "PositionNs", Settings.PositionNs);
  for (unsigned Ch = 0; Ch < kChannels; ++Ch) {
    const ChannelSettings& C = Settings.Channels[Ch];
    std::string Section = ChannelSection(Ch);
    WriteNumber<uint8_t>(S, Section, "Coupling", C.Coupling);
    // Row 3 is written as 2000000, and LoadSettings looks that number up to get row 3 again.
    if (C.ValDivRow < kValDivRows)
      WriteNumber<uint32_t>(S, Section, "ValDiv", uint32_t(kValDivTable[C.ValDivRow].PerDivision));
    WriteNumber<int32_t>(S, Section, "Position", C.Position);
    WriteNumber<uint8_t>(S, Section, "On", C.On);
  }
  WriteNumber<uint8_t>(S, "Display", "Dots", Settings.Dots);
  WriteNumber<uint8_t>(S, "Display", "Grid", Settings.Grid);
  WriteNumber<uint8_t>(S, "Display", "Progress", Settings.Progress);
  WriteNumber<uint8_t>(S, "Cursors", "Orientation", Settings.CursorOrientation);
  WriteNumber<uint8_t>(S, "Cursors", "SourceCh", Settings.CursorSourceCh);
  for (unsigned C = 0; C < 2; ++C) {
    WriteNumber<int32_t>(S, CursorSection(C), "VertPos", Settings.Cursors[C].VertPos);
    WriteNumber<int32_t>(S, CursorSection(C), "HorPos", Settings.Cursors[C].HorPos);
  }
}
}  // namespace

// On an error the settings are untouched, since they are assigned only after every entry has been
// read. A file with few entries is fine: the rest keep the values the caller passed in.
uint32_t LoadSettings(IniStore* Store, const std::string& Folder, ScopeSettings* Settings) {
  std::string Path = SettingsPath(Folder);
  if (Path.empty()) return win32::kFilenameExcedRange;
  if (uint32_t Err = Store->Open(Path)) return Err;
  const IniStore& S = *Store;
  ScopeSettings New = *Settings;
  ReadSmall(S, "Trigger", "Slope", 1, &New.Slope);
  ReadSmall(S, "Trigger", "Mode", kModeRoll, &New.Mode);
  ReadNumber(S, "Trigger", "Level", &New.Level);
  ReadSmall(S, "Trigger", "SourceCh", kChannels - 1, &New.SourceCh);
  uint64_t PerDiv;
  // A value that is not in the table, such as 30000000, leaves the present row in place, so the
  // row index stays usable for a table lookup.
  if (ReadNumber(S, "Horizontal", "SecDiv", &PerDiv) && SecDivRow(PerDiv) >= 0)
    New.SecDivRow = uint8_t(SecDivRow(PerDiv));
  ReadInRange(S, "Horizontal", "PositionNs", -kMaxPositionNs, kMaxPositionNs, &New.PositionNs);
  for (unsigned Ch = 0; Ch < kChannels; ++Ch) {
    ChannelSettings& C = New.Channels[Ch];
    std::string Section = ChannelSection(Ch);
    ReadSmall(S, Section, "Coupling", 3, &C.Coupling);
    uint32_t ValDiv;
    if (ReadNumber(S, Section, "ValDiv", &ValDiv) && ValDivRow(ValDiv) >= 0)
      C.ValDivRow = uint8_t(ValDivRow(ValDiv));
    ReadInRange(S, Section, "Position", -kMaxChannelPosition, kMaxChannelPosition, &C.Position);
    ReadFlag(S, Section, "On", &C.On);
  }
  ReadFlag(S, "Display", "Dots", &New.Dots);
  ReadFlag(S, "Display", "Grid", &New.Grid);
  ReadFlag(S, "Display", "Progress", &New.Progress);
  ReadSmall(S, "Cursors", "Orientation", kCursorTime, &New.CursorOrientation);
  ReadSmall(S, "Cursors", "SourceCh", kChannels - 1, &New.CursorSourceCh);
  for (unsigned C = 0; C < 2; ++C) {
    ReadInRange(S, CursorSection(C), "VertPos", 0, kChartRows, &New.Cursors[C].VertPos);
    ReadInRange(S, CursorSection(C), "HorPos", 0, kChartColumns, &New.Cursors[C].HorPos);
  }
  *Settings = New;
  // What a save would write of the settings as read: the base the saves set the session
  // against, so an entry the read refused keeps its line unless the session changes it.
  Store->TakeBaseline(Path, [&New](IniStore& Copy) { WriteAll(Copy, New); });
  // The file stays as its user wrote it: the next save reads it again.
  Store->Close();
  return 0;
}

// Opens the file anew before writing, so the session's values are set against what the file holds
// now. The result of Save is the caller's: 0 or the error.
uint32_t SaveSettings(IniStore* Store, const std::string& Folder, const ScopeSettings& Settings) {
  std::string Path = SettingsPath(Folder);
  if (Path.empty()) return win32::kFilenameExcedRange;
  if (uint32_t Err = Store->Open(Path)) return Err;
  // Only what the session changed is written; an entry the load refused keeps its line.
  WriteAll(*Store, Settings);
  return Store->Save(Path);
}

}  // namespace scope
