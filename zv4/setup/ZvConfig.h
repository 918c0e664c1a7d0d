#pragma once
// The project configuration: one global record, ZvConfig, kept in "Zv4.ini" in the working
// folder. Plug-ins receive a pointer to the record and read its fields, so the order and
// the types of the fields below are part of the plug-in interface: never reorder, insert
// or resize a field.
#include <QBitArray>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

class QSettings;

// A location as the configuration stores it: the kind (1 = plain address) and the value.
struct LocationPair {
  uint32_t Kind;
  uint32_t Value;
};

// Geometry and state of a window, as the widget and main-window state functions give them.
struct WindowState {
  QByteArray Geometry;
  QByteArray State;
};

// Column widths (pixels) and sort mode of a tree.
struct TreeLayout {
  uint32_t Col0Width;
  uint32_t Col1Width;
  uint32_t Sorting;
};

// One entry of the load set. An empty Name marks a free entry.
struct LoadSet {
  char Name[260];  // NUL-terminated path, UTF-8
  uint32_t Flags;
  uint32_t Format;
  uint32_t Relocation;
  int32_t Offset;
};

// A named memory area of a crash dump or of a pattern search.
struct DumpArea {
  std::string Description;  // UTF-8
  LocationPair Start;
  uint32_t Size;
};

// One source-path mapping.
struct SourceLocation {
  QString Pattern;
  QString Replacement;
};

constexpr int kLoadSetCount = 30;

// The record. Character fields and std::string fields hold UTF-8 text.
struct ZvConfigRecord {
  uint32_t Box;             // ProbeKind: 6 MirkApi, 255 Velk, 5 external library (Dll)
  char Dll[260];            // external probe library, NUL-terminated
  uint32_t JtagIf;          // JTAG interface selection
  uint32_t PluvoSerial;     // 0xFFFFFFFF: any probe
  uint32_t Pluvo5WireFreq;  // Hz, 0 = fastest
  uint32_t Pluvo1WireFreq;  // Hz, 0 = automatic
  uint32_t PluvoSwdFreq;    // Hz, 0 = automatic
  uint32_t Cpu;             // CpuType
  uint32_t Soc;             // SocFamily (kept for Cortex-M only)
  uint32_t Endian;          // 1 big-endian, else little-endian
  uint32_t MaxAddress;      // mask for parsed target addresses
  uint32_t DA14xxxPower;
  uint32_t DebugModule;     // 1 SDI+, 2 ICE, 4 OCI, 5 SWD, 6 EJTAG, 7 XOCD
  uint8_t SdiSyncFlags;
  uint32_t DebugFlags;      // 0x04 polls, 0x08 registers, 0x10 watches, 0x20 views, ...
  uint8_t OciFlags;
  uint32_t OwiClock;        // 0 never, 1 only when loading, 2 always
  uint8_t EjtagFlags;       // bit 7 debug monitor via UART
  uint32_t EjtagBaudrate;
  uint32_t EjtagMonBps;
  uint32_t EjtagSwReset;    // 0 PrRst, 1 DEBUG_REG.SW_RESET, 2 watchdog
  uint32_t XtalFreq;
  uint8_t XocdFlags;        // bit 6 debug monitor via DDR
  QBitArray XocdSr;         // 256 bits: Xtensa special registers shown
  uint8_t PollInterval;     // ms
  QString TreeLastFile;
  uint32_t ViewMode;        // 0 sub-windows, 1 tabs
  WindowState MainWindowState;
  TreeLayout WatchLayout;
  QStringList Expansions;
  QStringList ContextExp;
  WindowState LoaderWindowState;
  QString StartupCmd;
  LoadSet Files[kLoadSetCount];
  std::string TransferSaveFile;
  uint32_t SaveFormat;
  LocationPair SaveAddress;
  uint32_t SaveSize;
  std::string TransferLoadFile;
  LocationPair LoadAddress;
  std::string DumpSaveFile;
  std::string DumpLoadFile;
  std::list<DumpArea> DumpAreas;
  std::string FindPattern;
  std::list<DumpArea> FindAreas;
  uint32_t PcSamplingRate;
  uint32_t PcSamplingStopMinutes;
  uint32_t PcSamplingStopMegaBytes;
  QList<SourceLocation*> SourceLocations;  // owned by the record
  QStringList SourceIgnore;
};

// The leading plain fields have fixed offsets on every platform. (The record holds a
// std::list, so offsetof is only conditionally supported; GCC and Clang support it.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(ZvConfigRecord, Box) == 0);
static_assert(offsetof(ZvConfigRecord, Dll) == 4);
static_assert(offsetof(ZvConfigRecord, JtagIf) == 264);
static_assert(offsetof(ZvConfigRecord, PluvoSerial) == 268);
static_assert(offsetof(ZvConfigRecord, Cpu) == 284);
static_assert(offsetof(ZvConfigRecord, Soc) == 288);
static_assert(offsetof(ZvConfigRecord, Endian) == 292);
static_assert(offsetof(ZvConfigRecord, MaxAddress) == 296);
static_assert(offsetof(ZvConfigRecord, DebugModule) == 304);
static_assert(offsetof(ZvConfigRecord, SdiSyncFlags) == 308);
static_assert(offsetof(ZvConfigRecord, DebugFlags) == 312);
static_assert(offsetof(ZvConfigRecord, OciFlags) == 316);
static_assert(offsetof(ZvConfigRecord, XtalFreq) == 340);
static_assert(offsetof(ZvConfigRecord, XocdFlags) == 344);
#pragma GCC diagnostic pop
static_assert(sizeof(LoadSet) == 276);
static_assert(sizeof(LocationPair) == 8 && sizeof(TreeLayout) == 12);

// The one global instance, built before main and never copied.
extern ZvConfigRecord ZvConfig;

// The address-space record handed to plug-ins: its first word is the location kind of
// plain code addresses. CodeSpace and DataSpace name its two words.
struct ZvAddressSpaceRecord {
  uint32_t CodeSpace;
  uint32_t DataSpace;
};
extern ZvAddressSpaceRecord ZvAddressSpace;
extern uint32_t& CodeSpace;
extern uint32_t& DataSpace;
// Switched by the memory-map commands.
extern uint8_t MemoryMapEnabled;
// Set when the configuration was taken from "Zorvan.ini"; start-up reports and clears it.
extern bool ConfigImported;

// Auto-poll bits of DebugFlags.
enum : uint32_t {
  kDebugFlagPolls = 0x04,
  kDebugFlagRegisters = 0x08,
  kDebugFlagWatches = 0x10,
  kDebugFlagViews = 0x20,
};

// Puts the defaults into every field that has one (strings and lists keep their contents),
// sets CodeSpace, DataSpace and MemoryMapEnabled to 1, and enables the "Save crashdump..."
// action only for the SDI+ debug module.
void SetConfigDefaults();
// Start-up: defaults, then "Zv4.ini" of the current folder, or an import of "Zorvan.ini"
// when nothing (not even a link) has the name "Zv4.ini"; then the poll interval and the
// watch layout are applied. A "Zv4.ini" that cannot be read is said in one line and is
// then not written at exit either (one over 2 MB: "it is too large"); one the text store
// cannot edit (SettingsFile.h: no text, a key given twice) is said in one line with where
// the session's project would go; a working folder that cannot be written is said too. A
// text value holding a NUL or a control character is refused with one line; so is a value
// Zv4 cannot use (too long for its field, no number of its range, not the kind of value
// its field takes, an element its table does not take). The file keeps them all as they
// are, line for line, unless the session changes the field.
void LoadConfig();
// Text of "Zv4.ini" becomes a command (its start-up command) only when the file read is the
// user's alone: a plain file, not a link, owned by the user or root, that neither the group
// nor others can write (safefile::ForeignFileReason); a project unpacked or shared by others
// cannot act for the user. The command of another file is refused at the read: not run,
// and not kept, so no save writes it back under the user's name. Empty when nothing was
// refused; else the one line for the output window (without end of line) that names the
// file, the reason and the remedy: "<What> of /p/Zv4.ini is not run, nor kept in the
// project: it is writable by its group; remedy: chmod go-w Zv4.ini". Whether the user
// trusts a command of the user's own file is asked apart (ZvTrust.h).
std::string ProjectCommandRefusal(const char* What = "The startup command");
// Reads (Read true) or writes every group of "Zv4.ini" in the current folder. The file is
// read whole (at most a bounded size, never through a link) and edited at a write through
// the platform's text store (SettingsFile.h, IniText.h): only what the session changed
// since the read is written, each on its own line, into the text on disk; the file is
// replaced by a new file renamed over it. Returns 0, or the Win32 error (5 cannot be
// written, or a link, a folder or another non-file in its place; 13 broken format; 223 too
// large).
uint32_t ConfigReadWrite(bool Read);
// The two-key form of a location pair: Name + "sai" holds Kind, Name + "value" Value.
void ReadLocationPair(QSettings& Settings, const char* Name, LocationPair* Pair);
void WriteLocationPair(QSettings& Settings, const char* Name, const LocationPair& Pair);
// Read or write one window sub-group; with ResetLayoutRequested set the sub-group is removed.
void TreeLayoutReadWrite(bool Read, QSettings& Settings, const char* Name, TreeLayout* Layout);
void WindowStateReadWrite(bool Read, QSettings& Settings, const char* Name, WindowState* State);
// True when "Zv4.ini" may be written (absent, owner-writable, made writable by the
// preference or by the user's answer).
bool CheckConfigWritable();
// Saves the project into "Zv4.ini" when it may be written; a failed write prints an error
// line. The save is an edit of the file's text: a field the session changed replaces the
// value on its own line, a new key goes at the end of its group, a list the session changed
// (watches, breakpoints, load sets ...) is one block where it stood, in which an element the
// session did not change keeps its lines; every other line stays byte for byte (comments,
// keys Zv4 does not know, values it refused). An edit made on disk meanwhile is kept (a
// value both changed gets the session's, said in one line); a file on disk another user put
// there is not merged. Where the text cannot be edited, the session's project goes beside
// it, under a name no earlier session used ("Zv4.ini.session-N"), and the save says where.
// The start-up command of a file not the user's alone is never written back. Returns true
// when the session's project was saved (or nothing was left to save).
bool SaveConfig();

// Takes again what a save of an unchanged session would write: called once a table that
// renders the project's entries in its own way (the breakpoint table, which keeps what it
// cannot take apart from what it holds) took them over, before the session saved. The
// saves set the session against it, so entries that only moved into the table are no
// change of the session's.
void RetakeConfigBaseline();

// Empties every string and list of the record (freeing the source locations) and sets the
// defaults: the state of a fresh process. For tests and for a reload.
void ResetConfigRecord();
