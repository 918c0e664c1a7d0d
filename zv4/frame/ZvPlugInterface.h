#pragma once
// The plug-in interface of Zv4. A plug-in is a Qt plug-in (a shared library "*.so" in one
// of the plug-in folders) whose root object implements Zv4PlugInterface under the
// interface id "Zv4.PlugInterface/1.4". It adds commands to the command table, receives
// every poll and notification, and reaches the debugger only through the host table,
// Zv4PlugHost, which the host fills once and hands to every plug-in before any call.
//
// A plug-in compiles against this header and the headers it names; it links no part of
// Zv4 (everything it calls goes through the table). Plug-ins read fields of ZvPreferences
// and ZvConfig through the table's first two words, so the layout of both records is part
// of this interface: it is checked below.
#include <QList>
#include <QString>
#include <QVariant>
#include <QtPlugin>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "Sdb.h"
#include "TargetTypes.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvPreferences.h"

class QMdiArea;
struct Zv4PlugHost;

#define ZV4_PLUG_INTERFACE_ID "Zv4.PlugInterface/1.4"

class Zv4PlugInterface {
 public:
  virtual ~Zv4PlugInterface() = default;
  // Description and version, for the setup dialog's plug-in list.
  virtual void Info(QString& Description, QString& Version) = 0;
  // The plug-in's command definitions; called once, right after loading. The records
  // must stay valid while the program runs.
  virtual void Commands(QList<const ZvCommandDef*>& List) = 0;
  // Runs one of the plug-in's commands with the parsed arguments (see ZvCommandTable.h).
  virtual void Execute(int CommandId, const QList<QVariant>& Args) = 0;
  // Every poll (code 0, while view polling is on) and notification (PollCode).
  virtual void Notify(int Code) = 0;

  Zv4PlugHost* Host = nullptr;  // set by the host before any call
  QString Path;                 // the plug-in's full file path, set by the host
};

Q_DECLARE_INTERFACE(Zv4PlugInterface, ZV4_PLUG_INTERFACE_ID)

using ViewPollCallback = void (*)(void* UserData, int Code);
using ViewKeyCallback = void (*)(void* UserData, int Key);

// The host table: 58 pointer-sized words, four data pointers and 54 functions, in this
// fixed order.
struct Zv4PlugHost {
  ZvPreferencesRecord* Preferences;  // 0
  ZvConfigRecord* Config;            // 1
  ZvAddressSpaceRecord* AddressSpace;  // 2: its first word is the kind of plain addresses
  QMdiArea* MdiArea;                 // 3
  void (*ZvPrint)(const char* Format, ...);  // 4
  void (*HostOpenLink)(const char* Link);    // 5
  void* (*ViewCreate)(uint32_t UserDataSize, ViewPollCallback OnPoll, ViewKeyCallback OnKey);  // 6
  void (*HostViewSetTitle)(const char* Text);                              // 7
  void (*HostViewSetSize)(uint32_t Columns, uint32_t Rows, uint32_t Lines);  // 8
  void (*HostViewMove)(int X, int Y);                                      // 9
  void (*HostViewClear)();                                                 // 10
  void (*HostViewHome)();                                                  // 11
  int (*HostViewLineLength)();                                             // 12
  void (*HostViewScroll)(int Rows);                                        // 13
  void (*HostViewPrint)(const char* Text);                                 // 14
  void (*HostViewNewLine)();                                               // 15
  void (*HostViewSetId)(uint32_t A, uint32_t B, uint32_t C, uint32_t D);   // 16
  void* (*ViewFind)(uint32_t A, uint32_t B, uint32_t C, uint32_t D);      // 17
  // 18 to 27, target memory: a plug-in's address is checked as every address from outside is
  // (a space the connected CPU has, within its end). A refused call prints one line and
  // fails: a write and ReadTargetMemoryRaw answer false, a read gives 0xEE bytes. A write
  // the target did not take answers false with one line too; a ReadTargetMemoryRaw that
  // failed answers false and leaves the caller's buffer as it was.
  bool (*ReadTargetMemoryRaw)(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);         // 18
  bool (*WriteTargetMemoryRaw)(int32_t Space, uint32_t Address, const void* Data, uint32_t Length);    // 19
  void (*ReadTargetMemory)(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);            // 20
  bool (*WriteTargetMemory)(int32_t Space, uint32_t Address, const void* Data, uint32_t Length);       // 21
  uint8_t (*ReadTarget8)(int32_t Space, uint32_t Address);                 // 22
  bool (*WriteTarget8)(int32_t Space, uint32_t Address, uint8_t Value);    // 23
  uint16_t (*ReadTarget16)(int32_t Space, uint32_t Address);               // 24
  bool (*WriteTarget16)(int32_t Space, uint32_t Address, uint16_t Value);  // 25
  uint32_t (*ReadTarget32)(int32_t Space, uint32_t Address);               // 26
  bool (*WriteTarget32)(int32_t Space, uint32_t Address, uint32_t Value);  // 27
  bool (*SymbolNameAt)(char* Buffer, int32_t Kind, uint32_t Value, uint32_t Width);                  // 28
  void (*FindLineAddressRange)(SdbLocation* From, SdbLocation* To, SdbModule* Module, uint16_t Line);  // 29
  SdbIter (*FindLineAt)(int32_t Kind, uint32_t Value, uint32_t* Offset);   // 30
  SdbIter (*FindSymbolAt)(int32_t Kind, uint32_t Value, uint32_t* Offset); // 31
  void (*FormatSymbolAt)(char* Buffer, int32_t Kind, uint32_t Value, uint32_t* OffsetOut);  // 32
  int (*GetSymbolAddress)(const char* Name, SdbLocation* Out, int Mode);   // 33
  int (*HostParseAddress)(const char* Text, SdbLocation* Out, int Mode, SdbSymbol* SymbolOut);  // 34
  SdbSymbol* (*FindGlobalSymbol)(int* Found, const char* Name);            // 35
  uint32_t (*MemberOffset)(const char* Symbol, const char* Member);        // 36
  uint32_t (*MemberSize)(const char* Symbol, const char* Member);          // 37
  SdbType* (*FindEnumOfSymbol)(const char* Name, SdbSymbol** SymbolOut);   // 38
  void (*LoadEnumNames)(std::map<uint16_t, std::string>* Names, const char* Name);  // 39
  SdbCode* (*SdbFirstCode)();                                              // 40
  const uint8_t* (*SdbFindCode)(int32_t Kind, uint32_t Address, uint32_t* BytesLeft);  // 41
  bool (*SdbReadCode)(int32_t Kind, uint32_t Address, void* Buffer, uint32_t Length);  // 42
  bool (*IsFunctionAt)(int32_t Kind, uint32_t Value);                      // 43
  const char* (*EnumValueName)(const SdbSymbol* Symbol, const SdbType* Enumeration, int Value);  // 44
  SdbType* (*FindStructType)(const SdbSymbol* Symbol, int32_t Type);       // 45
  SdbType* (*FindArrayInType)(const SdbSymbol* Symbol, int32_t Type, int Depth);  // 46
  CpuLocation (*RelToTargetAddress)(int32_t Space, uint32_t Address);      // 47
  CpuLocation (*TargetToRelAddress)(int32_t Space, uint32_t Address);      // 48
  uint32_t (*GetSc144xxChip)();                                            // 49
  const char* (*WexTaskIdName)(uint8_t Id);                                // 50
  const char* (*WexTimerIdName)(uint16_t Id);                              // 51
  const char* (*WexPrimitiveName)(uint16_t Id);                            // 52
  const char* (*VtRunLevelName)(uint8_t Id);                               // 53
  const char* (*VtErrorIdName)(uint16_t Id);                               // 54
  const char* (*VtShutDownReasonName)(uint8_t Id);                         // 55
  SdbModule* (*LineModule)(const SdbXref* Row);  // 56: the module of a line row (FindLineAt)
  // 57: writes the file Path (relative to the working folder) with Size bytes of Data
  // through the host's one writer (ZvProjectWrite.h): its folder opened once, no link
  // followed, a new file (mode NewMode under the umask) renamed over the name; a path the
  // running command did not get from the user that lies outside the project folder is
  // written only once the user agrees (Caption titles the question). 0 or an errno value;
  // ECANCELED when the answer was No (the host has said so in one line).
  int (*WriteFile)(const char* Path, const void* Data, size_t Size, uint32_t NewMode, const char* Caption);
};

constexpr size_t kPlugHostWords = 58;
static_assert(sizeof(void (*)()) == sizeof(void*), "the table's words are pointer sized");
static_assert(sizeof(Zv4PlugHost) == kPlugHostWords * sizeof(void*));
static_assert(offsetof(Zv4PlugHost, ZvPrint) == 4 * sizeof(void*));
static_assert(offsetof(Zv4PlugHost, ViewFind) == 17 * sizeof(void*));
static_assert(offsetof(Zv4PlugHost, ReadTargetMemoryRaw) == 18 * sizeof(void*));
static_assert(offsetof(Zv4PlugHost, SymbolNameAt) == 28 * sizeof(void*));
static_assert(offsetof(Zv4PlugHost, FindArrayInType) == 46 * sizeof(void*));
static_assert(offsetof(Zv4PlugHost, RelToTargetAddress) == 47 * sizeof(void*));
static_assert(offsetof(Zv4PlugHost, GetSc144xxChip) == 49 * sizeof(void*));
static_assert(offsetof(Zv4PlugHost, WexTaskIdName) == 50 * sizeof(void*));

// ---- the layout of the two records that plug-ins read -------------------------------
// Exact offsets on 64-bit Linux (LP64, the toolkit's own 64-bit types): a field that is
// moved, inserted, removed or resized changes them and stops the build here.
#if defined(__LP64__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define ZV_PLUG_FIELD(Record, Field, Offset) \
  static_assert(offsetof(Record, Field) == (Offset), #Record "::" #Field " is part of the plug-in interface")
ZV_PLUG_FIELD(ZvPreferencesRecord, Flags, 0);
ZV_PLUG_FIELD(ZvPreferencesRecord, RecentFolders, 8);
ZV_PLUG_FIELD(ZvPreferencesRecord, SdbMru, 16);
ZV_PLUG_FIELD(ZvPreferencesRecord, AppFont, 336);
ZV_PLUG_FIELD(ZvPreferencesRecord, TextFont, 352);
ZV_PLUG_FIELD(ZvPreferencesRecord, TextCell, 368);
ZV_PLUG_FIELD(ZvPreferencesRecord, Style, 376);
ZV_PLUG_FIELD(ZvPreferencesRecord, FileTreeSorting, 384);
ZV_PLUG_FIELD(ZvPreferencesRecord, FileTreeFlags, 388);
ZV_PLUG_FIELD(ZvPreferencesRecord, UpdateLast, 392);
ZV_PLUG_FIELD(ZvPreferencesRecord, UpdateInterval, 400);
ZV_PLUG_FIELD(ZvPreferencesRecord, UpdateProxy, 404);
ZV_PLUG_FIELD(ZvPreferencesRecord, ProxyAddress, 408);
ZV_PLUG_FIELD(ZvPreferencesRecord, ProxyPort, 416);
ZV_PLUG_FIELD(ZvPreferencesRecord, ProxyName, 424);
ZV_PLUG_FIELD(ZvPreferencesRecord, ProxyPassword, 432);
ZV_PLUG_FIELD(ZvPreferencesRecord, HelpPointSize, 440);
ZV_PLUG_FIELD(ZvPreferencesRecord, PluginFolders, 448);
ZV_PLUG_FIELD(ZvPreferencesRecord, FindPatternState, 456);
ZV_PLUG_FIELD(ZvPreferencesRecord, AskFolderSize, 464);
ZV_PLUG_FIELD(ZvPreferencesRecord, TraceFlags, 472);
ZV_PLUG_FIELD(ZvPreferencesRecord, ClockTreeFlags, 476);
ZV_PLUG_FIELD(ZvPreferencesRecord, FolderHistory, 480);
static_assert(sizeof(ZvPreferencesRecord) == 488);

ZV_PLUG_FIELD(ZvConfigRecord, Box, 0);
ZV_PLUG_FIELD(ZvConfigRecord, Dll, 4);
ZV_PLUG_FIELD(ZvConfigRecord, JtagIf, 264);
ZV_PLUG_FIELD(ZvConfigRecord, PluvoSerial, 268);
ZV_PLUG_FIELD(ZvConfigRecord, Pluvo5WireFreq, 272);
ZV_PLUG_FIELD(ZvConfigRecord, Pluvo1WireFreq, 276);
ZV_PLUG_FIELD(ZvConfigRecord, PluvoSwdFreq, 280);
ZV_PLUG_FIELD(ZvConfigRecord, Cpu, 284);
ZV_PLUG_FIELD(ZvConfigRecord, Soc, 288);
ZV_PLUG_FIELD(ZvConfigRecord, Endian, 292);
ZV_PLUG_FIELD(ZvConfigRecord, MaxAddress, 296);
ZV_PLUG_FIELD(ZvConfigRecord, DA14xxxPower, 300);
ZV_PLUG_FIELD(ZvConfigRecord, DebugModule, 304);
ZV_PLUG_FIELD(ZvConfigRecord, SdiSyncFlags, 308);
ZV_PLUG_FIELD(ZvConfigRecord, DebugFlags, 312);
ZV_PLUG_FIELD(ZvConfigRecord, OciFlags, 316);
ZV_PLUG_FIELD(ZvConfigRecord, OwiClock, 320);
ZV_PLUG_FIELD(ZvConfigRecord, EjtagFlags, 324);
ZV_PLUG_FIELD(ZvConfigRecord, EjtagBaudrate, 328);
ZV_PLUG_FIELD(ZvConfigRecord, EjtagMonBps, 332);
ZV_PLUG_FIELD(ZvConfigRecord, EjtagSwReset, 336);
ZV_PLUG_FIELD(ZvConfigRecord, XtalFreq, 340);
ZV_PLUG_FIELD(ZvConfigRecord, XocdFlags, 344);
ZV_PLUG_FIELD(ZvConfigRecord, XocdSr, 352);
ZV_PLUG_FIELD(ZvConfigRecord, PollInterval, 360);
ZV_PLUG_FIELD(ZvConfigRecord, TreeLastFile, 368);
ZV_PLUG_FIELD(ZvConfigRecord, ViewMode, 376);
ZV_PLUG_FIELD(ZvConfigRecord, MainWindowState, 384);
ZV_PLUG_FIELD(ZvConfigRecord, WatchLayout, 400);
ZV_PLUG_FIELD(ZvConfigRecord, Expansions, 416);
ZV_PLUG_FIELD(ZvConfigRecord, ContextExp, 424);
ZV_PLUG_FIELD(ZvConfigRecord, LoaderWindowState, 432);
ZV_PLUG_FIELD(ZvConfigRecord, StartupCmd, 448);
ZV_PLUG_FIELD(ZvConfigRecord, Files, 456);
ZV_PLUG_FIELD(ZvConfigRecord, TransferSaveFile, 8736);
ZV_PLUG_FIELD(ZvConfigRecord, SaveFormat, 8768);
ZV_PLUG_FIELD(ZvConfigRecord, SaveAddress, 8772);
ZV_PLUG_FIELD(ZvConfigRecord, SaveSize, 8780);
ZV_PLUG_FIELD(ZvConfigRecord, TransferLoadFile, 8784);
ZV_PLUG_FIELD(ZvConfigRecord, LoadAddress, 8816);
ZV_PLUG_FIELD(ZvConfigRecord, DumpSaveFile, 8824);
ZV_PLUG_FIELD(ZvConfigRecord, DumpLoadFile, 8856);
ZV_PLUG_FIELD(ZvConfigRecord, DumpAreas, 8888);
ZV_PLUG_FIELD(ZvConfigRecord, FindPattern, 8912);
ZV_PLUG_FIELD(ZvConfigRecord, FindAreas, 8944);
ZV_PLUG_FIELD(ZvConfigRecord, PcSamplingRate, 8968);
ZV_PLUG_FIELD(ZvConfigRecord, PcSamplingStopMinutes, 8972);
ZV_PLUG_FIELD(ZvConfigRecord, PcSamplingStopMegaBytes, 8976);
ZV_PLUG_FIELD(ZvConfigRecord, SourceLocations, 8984);
ZV_PLUG_FIELD(ZvConfigRecord, SourceIgnore, 8992);
static_assert(sizeof(ZvConfigRecord) == 9000);
#undef ZV_PLUG_FIELD
#pragma GCC diagnostic pop
#endif
