#include "ZvConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QMessageBox>
#include <QSettings>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "IniText.h"
#include "NamedLock.h"
#include "OutsideText.h"
#include "OutsideTextView.h"
#include "SafeFile.h"
#include "SettingsFile.h"
#include "Win32Error.h"
#include "ZvConfigSeams.h"
#include "ZvHelpers.h"
#include "ZvOldIni.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvProjectWrite.h"
#include "ZvSettingsStatus.h"

// Plug-ins read the record by field position: the fields stay in this order.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define ZV_FIELDS_IN_ORDER(a, b) static_assert(offsetof(ZvConfigRecord, a) < offsetof(ZvConfigRecord, b))
ZV_FIELDS_IN_ORDER(XocdFlags, XocdSr);
ZV_FIELDS_IN_ORDER(XocdSr, PollInterval);
ZV_FIELDS_IN_ORDER(PollInterval, TreeLastFile);
ZV_FIELDS_IN_ORDER(TreeLastFile, ViewMode);
ZV_FIELDS_IN_ORDER(ViewMode, MainWindowState);
ZV_FIELDS_IN_ORDER(MainWindowState, WatchLayout);
ZV_FIELDS_IN_ORDER(WatchLayout, Expansions);
ZV_FIELDS_IN_ORDER(Expansions, ContextExp);
ZV_FIELDS_IN_ORDER(ContextExp, LoaderWindowState);
ZV_FIELDS_IN_ORDER(LoaderWindowState, StartupCmd);
ZV_FIELDS_IN_ORDER(StartupCmd, Files);
ZV_FIELDS_IN_ORDER(Files, TransferSaveFile);
ZV_FIELDS_IN_ORDER(TransferSaveFile, SaveFormat);
ZV_FIELDS_IN_ORDER(SaveFormat, SaveAddress);
ZV_FIELDS_IN_ORDER(SaveAddress, SaveSize);
ZV_FIELDS_IN_ORDER(SaveSize, TransferLoadFile);
ZV_FIELDS_IN_ORDER(TransferLoadFile, LoadAddress);
ZV_FIELDS_IN_ORDER(LoadAddress, DumpSaveFile);
ZV_FIELDS_IN_ORDER(DumpSaveFile, DumpLoadFile);
ZV_FIELDS_IN_ORDER(DumpLoadFile, DumpAreas);
ZV_FIELDS_IN_ORDER(DumpAreas, FindPattern);
ZV_FIELDS_IN_ORDER(FindPattern, FindAreas);
ZV_FIELDS_IN_ORDER(FindAreas, PcSamplingRate);
ZV_FIELDS_IN_ORDER(PcSamplingRate, PcSamplingStopMinutes);
ZV_FIELDS_IN_ORDER(PcSamplingStopMinutes, PcSamplingStopMegaBytes);
ZV_FIELDS_IN_ORDER(PcSamplingStopMegaBytes, SourceLocations);
ZV_FIELDS_IN_ORDER(SourceLocations, SourceIgnore);
#undef ZV_FIELDS_IN_ORDER
#pragma GCC diagnostic pop

ZvConfigRecord ZvConfig{};
ZvAddressSpaceRecord ZvAddressSpace{1, 1};
uint32_t& CodeSpace = ZvAddressSpace.CodeSpace;
uint32_t& DataSpace = ZvAddressSpace.DataSpace;
uint8_t MemoryMapEnabled = 1;
bool ConfigImported = false;

namespace {
constexpr char kConfigFile[] = "Zv4.ini";
constexpr char kNewConfigFile[] = "Zv4.ini.new";
constexpr char kOldConfigFile[] = "Zorvan.ini";
// Set when an existing Zv4.ini could not be read: it is then not written either, so what
// it holds is not replaced by the defaults.
bool ConfigUnread = false;
// Why the Zv4.ini last read is not the user's alone (empty when it is, or none was read):
// its text then becomes no command.
std::string ConfigForeign;
// Set while LoadConfig reads: the values as this Zv4 uses them are known once it has set
// what depends on them.
bool LoadingConfig = false;
// Set while a read-only Zv4.ini is replaced by the user's choice: the new file is writable.
bool ConfigMakeWritable = false;
// The text of Zv4.ini as this Zv4 last read or wrote it (empty when there was none): at
// a save, a file that differs from it was written meanwhile by another Zv4.
std::string ConfigBaseText;
// The errno value of the last file step of ConfigReadWrite (0 when the result is the
// settings class's own).
int LastFileError = 0;
// Why the Zv4.ini read cannot be read whole (another encoding, a NUL, conflict markers, an
// unclosed group ...); empty when it could. Such a file is never rewritten: the session's
// project goes to "Zv4.ini.new" beside it.
std::string ConfigNotWhole;
bool ConfigNewSaidOnce = false;
// The keys whose values were refused at the read (a NUL or another control character, a
// start-up command of a file that is not the user's alone): never written back.
QSet<QString> DroppedKeys;
// Keys whose line in the file holds a NUL or a control character, with the reason, found
// in the file's text before the settings class reads it (it cuts a value at a NUL).
QMap<QString, std::string> RawRefusals;
// The start-up command of a file that is not the user's alone: not run, not kept.
QString RefusedStartupCmd;
// The keys and values of Zv4.ini as the settings class read them, and as this Zv4 would
// have written them right after that read (empty when none was read whole). A value the
// read refused or cut is kept in the file by the save: written back as read, unless the
// session changed the field it went into.
using ConfigKeys = QMap<QString, QVariant>;
ConfigKeys ReadKeys, StartKeys;
// Per list that Zv4 renumbers at each save ("Watch/Watches"): how many of its elements the
// read looked at, and the numbers (from 1) of those it took into no table.
struct ListRead {
  int Looked = 0;
  QList<int> Unused;
};
QMap<QString, ListRead> ListsRead;
// The status of the Zv4.ini read (of the descriptor it was read through).
struct stat ConfigReadInfo {};
bool ConfigWasRead = false;

// Forgets what was known of the Zv4.ini last read or written.
void ForgetConfigFile() {
  ConfigForeign.clear();
  ConfigBaseText.clear();
  ConfigNotWhole.clear();
  ConfigNewSaidOnce = false;
  DroppedKeys.clear();
  RawRefusals.clear();
  RefusedStartupCmd.clear();
  ReadKeys.clear();
  StartKeys.clear();
  ListsRead.clear();
  ConfigWasRead = false;
}
// Arrays without a table of their own to bound them: a count beyond this is a broken file.
constexpr int kMaxArrayElements = 4096;
constexpr uint32_t kDefaultDebugFlags = 0xFFFF003D;

// The project file's size bound: a project's file is a few kilobytes; a larger one is
// refused with a line rather than read into memory many times its size.
constexpr size_t kMaxConfigFileSize = 2 * 1024 * 1024;

// The file text of one pass: the settings class works on a private copy in a private
// folder of its own, never on the project folder; the project's file is read and written
// whole through the one file helper (no link followed, replaced by a renamed new file).
class ConfigCopy : public IniCopy {
 public:
  ConfigCopy() : IniCopy(kConfigFile) {}
};

// The text for a result of ConfigReadWrite.
std::string ConfigPath();

// The keys and values of Text as the settings class reads them; 0 or an errno value.
int KeysOf(const std::string& Text, ConfigKeys* Keys) { return IniKeysOf(Text, Keys); }

// The elements of the array Name in Keys ("Watch/Watches": "Watch/Watches/1/Text" ...),
// each as its keys below the index.
using ConfigElement = QMap<QString, QVariant>;
QList<ConfigElement> ElementsOf(const ConfigKeys& Keys, const QString& Name) {
  QList<ConfigElement> out;
  const int n = std::min(Keys.value(Name + "/size").toInt(), kMaxArrayElements);
  for (int i = 1; i <= n; ++i) {
    const QString below = Name + "/" + QString::number(i) + "/";
    ConfigElement e;
    for (auto it = Keys.lowerBound(below); it != Keys.end() && it.key().startsWith(below); ++it)
      e.insert(it.key().mid(below.size()), it.value());
    out.append(e);
  }
  return out;
}
}  // namespace

namespace {
// Reads or writes the fields of one group: the same call sequence serves both directions,
// so the file's layout is written down once.
class IniFields {
 public:
  IniFields(QSettings& Settings, bool Read) : S(Settings), Reading(Read) {}

  // Numbers: an absent key keeps the field's current value, and so does a value that is
  // no number of the field's range (with a warning line).
  template <typename T>
  void Number(const char* Key, T& Field, long long Min, long long Max) {
    if (!Reading) {
      S.setValue(Key, static_cast<long long>(Field));
      return;
    }
    const QVariant v = S.value(Key);
    if (!v.isValid()) return;
    bool ok = false;
    const qlonglong n = v.toString().trimmed().toLongLong(&ok, 10);
    if (!ok || n < Min || n > Max) {
      ZvPrint("WARNING: %s: value of \"%s\" is \"%s\", not a number from %lld to %lld; %lld is kept.\n", kConfigFile,
              Where(Key).c_str(), v.toString().left(40).toUtf8().constData(), Min, Max, static_cast<long long>(Field));
      return;
    }
    Field = T(n);
  }
  void U32(const char* Key, uint32_t& Field, uint32_t Max = 0xFFFFFFFF) { Number(Key, Field, 0, Max); }
  void U8(const char* Key, uint8_t& Field) { Number(Key, Field, 0, 0xFF); }
  void I32(const char* Key, int32_t& Field) { Number(Key, Field, INT32_MIN, INT32_MAX); }
  // A boolean as the settings class writes it ("true", "false"; "1" and "0" too): other
  // text is refused with a line and reads as false, as an absent key does.
  void Bool(const char* Key, bool& Field) {
    if (!Reading) {
      S.setValue(Key, Field);
      return;
    }
    Field = false;
    const QVariant v = S.value(Key);
    if (!v.isValid()) return;
    const QString text = v.toString().trimmed().toLower();
    if (text == "true" || text == "1" || text == "false" || text == "0") {
      Field = text == "true" || text == "1";
      return;
    }
    ZvPrint("WARNING: %s: value of \"%s\" is \"%s\", not true or false; false is used.\n", kConfigFile,
            Where(Key).c_str(), v.toString().left(40).toUtf8().constData());
  }
  // Numbers inside array elements that have no default: an absent key gives 0.
  void U32NoDefault(const char* Key, uint32_t& Field) {
    if (Reading) Field = 0;
    U32(Key, Field);
  }
  // A text value that holds a NUL or another control character is refused with one line
  // (a value cut at a NUL would be another value): the field stays empty, and the key is
  // not written back.
  bool Refused(const char* Key, const QStringList& Values) {
    const QString full = QString::fromStdString(Where(Key));
    std::string why;
    if (auto raw = RawRefusals.find(full); raw != RawRefusals.end()) why = raw.value();
    for (const QString& value : Values)
      for (const QChar c : value)
        if (why.empty() && IsControlCharacter(c)) {
          char text[64];
          std::snprintf(text, sizeof text, "holds the control character \\x%02X", unsigned(c.unicode()));
          why = text;
        }
    if (why.empty()) return false;
    ZvPrint("WARNING: %s: value of \"%s\" %s; it is refused.\n", kConfigFile, full.toUtf8().constData(), why.c_str());
    DroppedKeys.insert(full);
    return true;
  }
  // Whether the settings class read the value of Key as one text (or, ListToo, as a list
  // of texts): another value (a list, for a comma outside quotes, in a text; a number pair
  // ...) is refused with a line, since taken apart it would be another text.
  bool IsText(const char* Key, const QVariant& Value, bool ListToo = false) {
    switch (Value.userType()) {
      case QMetaType::UnknownType:
      case QMetaType::QString:
      case QMetaType::QByteArray: return true;
      case QMetaType::QStringList:
        if (ListToo) return true;
        ZvPrint("WARNING: %s: value of \"%s\" is a list (a comma outside quotes), not one text; it is not used.\n",
                kConfigFile, Where(Key).c_str());
        return false;
      default:
        ZvPrint("WARNING: %s: value of \"%s\" is a %s, not a text; it is not used.\n", kConfigFile,
                Where(Key).c_str(), Value.typeName());
        return false;
    }
  }
  QString TextOf(const char* Key) {
    const QVariant v = S.value(Key);
    return IsText(Key, v) ? v.toString() : QString();
  }
  void Str(const char* Key, QString& Field) {
    if (Reading) {
      Field = TextOf(Key);
      if (Refused(Key, {Field})) Field.clear();
    } else {
      S.setValue(Key, Field);
    }
  }
  void List(const char* Key, QStringList& Field) {
    if (Reading) {
      const QVariant v = S.value(Key);
      Field = IsText(Key, v, true) ? v.toStringList() : QStringList();
      if (Refused(Key, Field)) Field.clear();
    } else {
      S.setValue(Key, Field);
    }
  }
  void Text(const char* Key, std::string& Field) {
    if (Reading) {
      const QString value = TextOf(Key);
      Field = Refused(Key, {value}) ? std::string() : value.toUtf8().toStdString();
    } else {
      S.setValue(Key, QString::fromUtf8(Field.data(), int(Field.size())));
    }
  }
  // A character field of Capacity bytes with its terminator. A stored text that does not
  // fit is refused with a line: a path cut short would name another file.
  void Chars(const char* Key, char* Field, size_t Capacity) {
    if (!Reading) {
      S.setValue(Key, QString::fromUtf8(Field, int(strnlen(Field, Capacity))));
      return;
    }
    const QString value = TextOf(Key);
    QByteArray text = value.toUtf8();
    Field[0] = 0;
    if (Refused(Key, {value})) return;
    if (size_t(text.size()) >= Capacity) {
      ZvPrint("WARNING: %s: value of \"%s\" is %d bytes long (at most %u); ignored.\n", kConfigFile,
              Where(Key).c_str(), int(text.size()), unsigned(Capacity - 1));
      return;
    }
    std::memcpy(Field, text.constData(), size_t(text.size()) + 1);
  }
  void Pair(const char* Name, LocationPair& Field) {
    if (Reading)
      ReadLocationPair(S, Name, &Field);
    else
      WriteLocationPair(S, Name, Field);
  }

  bool Read() const { return Reading; }
  QSettings& Settings() { return S; }

  // The full key for messages ("Files/3/Name").
  std::string Where(const char* Key) const {
    QString group = S.group();
    return (group.isEmpty() ? QString(Key) : group + "/" + Key).toStdString();
  }

  // Opens an array for reading (returns the element count, bounded by Max) or writing
  // (Count elements). The elements past Max are not read; the file keeps them.
  int BeginArray(const char* Name, int Count, int Max = kMaxArrayElements) {
    if (!Reading) {
      S.beginWriteArray(Name, Count);
      return Count;
    }
    Array = QString::fromStdString(Where(Name));
    int n = S.beginReadArray(Name);
    if (n > Max) {
      ZvPrint("WARNING: %s: array \"%s\" claims %d elements; the first %d are read.\n", kConfigFile,
              Array.toUtf8().constData(), n, Max);
      n = Max;
    }
    n = std::max(n, 0);
    ListsRead[Array] = {n, {}};
    return n;
  }
  // Element Index (from 0) of the array being read went into no table: the file keeps it.
  void Unused(int Index) { ListsRead[Array].Unused.append(Index + 1); }
  void EndArray() { S.endArray(); }

 private:
  QSettings& S;
  bool Reading;
  QString Array;  // the full name of the array being read
};

// The areas of a crash dump and of the pattern search share one element form.
void DumpAreasReadWrite(IniFields& Io, std::list<DumpArea>& Areas) {
  int n = Io.BeginArray("Areas", int(Areas.size()));
  auto it = Areas.begin();
  for (int i = 0; i < n; ++i) {
    Io.Settings().setArrayIndex(i);
    DumpArea fresh{};
    DumpArea& area = Io.Read() ? fresh : *it++;
    Io.Text("Description", area.Description);
    Io.Pair("Start", area.Start);
    Io.U32NoDefault("Size", area.Size);
    if (Io.Read()) Areas.push_back(std::move(fresh));
  }
  Io.EndArray();
}

void MapsReadWrite(IniFields& Io) {
  std::vector<ConfigMapArea> maps;
  if (!Io.Read()) maps = ConfigHooks.ListMaps();
  int n = Io.BeginArray("Maps", int(maps.size()));
  int empty = 0;  // elements the file counts but does not hold
  for (int i = 0; i < n; ++i) {
    Io.Settings().setArrayIndex(i);
    if (Io.Read() && Io.Settings().childKeys().isEmpty()) {
      ++empty;
      Io.Unused(i);
      continue;
    }
    ConfigMapArea area = Io.Read() ? ConfigMapArea{} : maps[size_t(i)];
    Io.U32NoDefault("Id", area.Type);
    Io.Pair("Low", area.Start);
    Io.Pair("High", area.End);
    Io.Pair("Offset", area.Offset);
    if (!Io.Read()) continue;
    if (area.Start.Kind == area.End.Kind && area.Start.Value > area.End.Value) {
      ZvPrint("WARNING: %s: map %d: Low 0x%X is above High 0x%X; the area is ignored.\n", kConfigFile, i + 1,
              area.Start.Value, area.End.Value);
      Io.Unused(i);
    } else if (!ConfigHooks.MapCreateEx(area.Type, &area.Start, &area.End, &area.Offset)) {
      Io.Unused(i);
      const std::string why = ConfigHooks.MapRefusal ? ConfigHooks.MapRefusal() : std::string();
      if (!why.empty())
        ZvPrint("WARNING: %s: map %d: %s; the area is ignored.\n", kConfigFile, i + 1, why.c_str());
      else
        ZvPrint("WARNING: %s: map %d: Id %u makes no memory area; the area is ignored.\n", kConfigFile, i + 1,
                area.Type);
    }
  }
  // One line for them all: a size far above what the file holds must not flood the output.
  if (empty) ZvPrint("WARNING: %s: %d of the %d maps counted are not in the file.\n", kConfigFile, empty, n);
  Io.EndArray();
}

void FilesReadWrite(IniFields& Io) {
  int n = Io.BeginArray("Files", kLoadSetCount, kLoadSetCount);
  for (int i = 0; i < n; ++i) {
    Io.Settings().setArrayIndex(i);
    LoadSet& set = ZvConfig.Files[i];
    Io.Chars("Name", set.Name, sizeof set.Name);
    Io.U32("Flags", set.Flags);
    Io.U32("Format", set.Format);
    Io.U32("Relocation", set.Relocation);
    Io.I32("Offset", set.Offset);
  }
  // A slot past the count the file gives is not read, and Zv4 writes all thirty: what the
  // file holds there could be kept only by making it a load set the file did not give.
  // Such a file is not rewritten.
  for (int i = n; Io.Read() && i < kLoadSetCount; ++i) {
    Io.Settings().setArrayIndex(i);
    if (!Io.Settings().childKeys().isEmpty() && ConfigNotWhole.empty())
      ConfigNotWhole = "its load set " + std::to_string(i + 1) + " lies past the count of load sets it gives (" +
                       std::to_string(n) + ")";
  }
  Io.EndArray();
}

void SourceLocationsReadWrite(IniFields& Io) {
  QList<SourceLocation*>& locs = ZvConfig.SourceLocations;
  int n = Io.BeginArray("Locs", locs.size());
  for (int i = 0; i < n; ++i) {
    Io.Settings().setArrayIndex(i);
    SourceLocation* loc = Io.Read() ? new SourceLocation : locs[i];
    Io.Str("Pattern", loc->Pattern);
    Io.Str("Replacement", loc->Replacement);
    if (Io.Read()) locs.append(loc);
  }
  Io.EndArray();

  QStringList& ignore = ZvConfig.SourceIgnore;
  n = Io.BeginArray("Ignore", ignore.size());
  for (int i = 0; i < n; ++i) {
    Io.Settings().setArrayIndex(i);
    QString ref = Io.Read() ? QString() : ignore[i];
    Io.Str("Ref", ref);
    if (Io.Read()) ignore.append(ref);
  }
  Io.EndArray();
}

void WatchesReadWrite(IniFields& Io) {
  std::vector<std::string> texts;
  if (!Io.Read()) texts = ConfigHooks.ListWatches();
  int n = Io.BeginArray("Watches", int(texts.size()), kMaxWatches);
  for (int i = 0; i < n; ++i) {
    Io.Settings().setArrayIndex(i);
    if (!Io.Read()) {
      Io.Settings().setValue("Text", QString::fromStdString(texts[size_t(i)]));
      continue;
    }
    char text[256];
    Io.Chars("Text", text, sizeof text);
    if (!text[0] || !ConfigHooks.AppendWatch(text)) Io.Unused(i);
  }
  Io.EndArray();
}

void BreakpointsReadWrite(IniFields& Io) {
  std::vector<ConfigBreakpoint> saved;
  if (!Io.Read()) {
    // Only breakpoints set by hand and of the lasting types are saved, and every entry read
    // that the table could not take, as it was read.
    for (const ConfigBreakpoint& b : ConfigHooks.ListBreakpoints())
      if (b.AsRead || (int32_t(b.Type) < 7 && b.Origin == 0)) saved.push_back(b);
  } else {
    ConfigHooks.ClearBreakpoints();
  }
  int n = Io.BeginArray("Breakpoints", int(saved.size()), kMaxBreakpoints);
  for (int i = 0; i < n; ++i) {
    Io.Settings().setArrayIndex(i);
    ConfigBreakpoint b = Io.Read() ? ConfigBreakpoint{} : saved[size_t(i)];
    Io.U32NoDefault("Type", b.Type);
    Io.Text("Symbol", b.Symbol);
    Io.U32NoDefault("AdrId", b.Location.Kind);
    Io.U32NoDefault("AdrValue", b.Location.Value);
    Io.U32NoDefault("Offset", b.Offset);
    Io.U32NoDefault("Size", b.Size);
    Io.Bool("Enabled", b.Enabled);
    if (Io.Read()) {
      if (b.Symbol.size() > 181) {
        ZvPrint("WARNING: %s: breakpoint symbol \"%s\" is cut to 181 bytes.\n", kConfigFile,
                b.Symbol.c_str());
        size_t cut = 181;
        while (cut > 0 && (uint8_t(b.Symbol[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        b.Symbol.resize(cut);
      }
      if (!ConfigHooks.AddBreakpoint(b)) Io.Unused(i);
    }
  }
  Io.EndArray();
}

}  // namespace

void ReadLocationPair(QSettings& Settings, const char* Name, LocationPair* Pair) {
  IniFields io(Settings, true);
  io.U32NoDefault((std::string(Name) + "sai").c_str(), Pair->Kind);
  io.U32NoDefault((std::string(Name) + "value").c_str(), Pair->Value);
}

void WriteLocationPair(QSettings& Settings, const char* Name, const LocationPair& Pair) {
  Settings.setValue(QString(Name) + "sai", Pair.Kind);
  Settings.setValue(QString(Name) + "value", Pair.Value);
}

void TreeLayoutReadWrite(bool Read, QSettings& Settings, const char* Name, TreeLayout* Layout) {
  if (ResetLayoutRequested) {
    Settings.remove(Name);
    return;
  }
  Settings.beginGroup(Name);
  IniFields io(Settings, Read);
  io.U32("Col0Width", Layout->Col0Width);
  io.U32("Col1Width", Layout->Col1Width);
  io.U32("Sorting", Layout->Sorting);
  Settings.endGroup();
}

void WindowStateReadWrite(bool Read, QSettings& Settings, const char* Name, WindowState* State) {
  if (ResetLayoutRequested) {
    Settings.remove(Name);
    return;
  }
  Settings.beginGroup(Name);
  if (Read) {
    State->Geometry = Settings.value("Geometry").toByteArray();
    State->State = Settings.value("State").toByteArray();
  } else {
    Settings.setValue("Geometry", State->Geometry);
    Settings.setValue("State", State->State);
  }
  Settings.endGroup();
}

void SetConfigDefaults() {
  ZvConfigRecord& c = ZvConfig;
  c.Box = 6;
  c.JtagIf = 0;
  c.PluvoSerial = 0xFFFFFFFF;
  c.Pluvo5WireFreq = 0;
  c.Pluvo1WireFreq = 0;
  c.PluvoSwdFreq = 0;
  c.Cpu = 4;
  c.Soc = 0;
  c.Endian = 0;
  c.MaxAddress = 0xFFFFFFFF;
  c.DA14xxxPower = 0x8736;
  c.DebugModule = 1;
  c.SdiSyncFlags = 7;
  c.DebugFlags = kDefaultDebugFlags;
  c.OciFlags = 0x0F;
  c.OwiClock = 1;
  c.EjtagFlags = 0x80;
  c.EjtagBaudrate = 842400;
  c.EjtagMonBps = 2592000;
  c.EjtagSwReset = 1;
  c.XtalFreq = 10368000;
  c.XocdFlags = 0x40;
  c.XocdSr = ConfigHooks.DefaultXtensaSpecialRegs();
  c.XocdSr.resize(kXocdSrBits);
  c.PollInterval = 10;
  c.ViewMode = 1;
  uint32_t cell = ZvPreferences.TextCell.width() > 0 ? uint32_t(ZvPreferences.TextCell.width()) : 0;
  c.WatchLayout = {25 * cell, 12 * cell, 1};
  for (LoadSet& set : c.Files) {
    set.Flags = 255;
    set.Format = 0;
    set.Relocation = 0;
    set.Offset = 0;
  }
  c.SaveFormat = 11;
  c.SaveAddress = {1, 0};
  c.SaveSize = 0;
  c.LoadAddress = {1, 0};
  c.PcSamplingRate = 1000;
  c.PcSamplingStopMinutes = 60;
  c.PcSamplingStopMegaBytes = 100;
  CodeSpace = 1;
  DataSpace = 1;
  MemoryMapEnabled = 1;
  ConfigHooks.EnableSaveCrashdump(false);
  if (c.DebugModule == 1) ConfigHooks.EnableSaveCrashdump(true);
}

void ResetConfigRecord() {
  ZvConfigRecord& c = ZvConfig;
  c.Dll[0] = 0;
  c.XocdSr.clear();
  c.TreeLastFile.clear();
  c.MainWindowState = {};
  c.Expansions.clear();
  c.ContextExp.clear();
  c.LoaderWindowState = {};
  c.StartupCmd.clear();
  for (LoadSet& set : c.Files) set.Name[0] = 0;
  c.TransferSaveFile.clear();
  c.TransferLoadFile.clear();
  c.DumpSaveFile.clear();
  c.DumpLoadFile.clear();
  c.DumpAreas.clear();
  c.FindPattern.clear();
  c.FindAreas.clear();
  qDeleteAll(c.SourceLocations);
  c.SourceLocations.clear();
  c.SourceIgnore.clear();
  ConfigImported = false;
  ForgetConfigFile();
  SetConfigDefaults();
}

namespace {
// The lists Zv4 writes whole and numbers anew at each save. (The load set's thirty slots
// keep their numbers: they are kept key by key, but for their count, which is Zv4's.)
const char* const kRenumberedLists[] = {"Map/Maps",      "Dump/Areas",    "FindPattern/Areas",
                                        "SourceLocations/Locs", "SourceLocations/Ignore", "Watch/Watches",
                                        "Breakpoints/Breakpoints"};
constexpr char kFilesCountKey[] = "Files/Files/size";
// The window groups a layout reset removes.
const char* const kLayoutGroups[] = {"Preferences/Main/", "Preferences/Watch/", "Preferences/Loader/"};

// Removes the keys below the list List (its count, its elements), not a key of that name
// (which the settings class's removal of a group takes along).
void RemoveElements(QSettings& S, const QString& List) {
  S.beginGroup(List);
  for (const QString& key : S.childKeys() + S.childGroups()) S.remove(key);
  S.endGroup();
}

// A key whose value was refused at the read as no text (a NUL, a control character, the
// start-up command of a file that is not the user's alone): never written back.
bool RefusedAsText(const QString& Key) { return DroppedKeys.contains(Key) || RawRefusals.contains(Key); }
QVariant AsRead(const QString& Key, const QVariant& Value) { return RefusedAsText(Key) ? QVariant(QString()) : Value; }

// The list List of the file as read, into S, where the session wrote its own (Now). Left
// as the read made it, the list is the file's, element for element. Changed, it is the
// session's, followed by the file's elements that went into no table (past a table's
// size, refused at the read); the keys past the file's count, which no read takes, stay
// past the new count.
void KeepList(QSettings& S, const QString& List, const ConfigKeys& Now) {
  const QString below = List + "/";
  QMap<int, QList<QPair<QString, QVariant>>> elements;  // by number: the keys below it
  QList<QPair<QString, QVariant>> others;              // keys of no numbered element
  bool any = false;
  for (auto it = ReadKeys.lowerBound(below); it != ReadKeys.end() && it.key().startsWith(below); ++it) {
    any = true;
    const QString rest = it.key().mid(below.size());
    if (rest == "size") continue;
    const int slash = rest.indexOf('/');
    const QString head = rest.left(slash);
    bool number = false;
    const int n = head.toInt(&number);
    if (number && n >= 1 && slash > 0 && QString::number(n) == head)
      elements[n].append({rest.mid(slash + 1), AsRead(it.key(), it.value())});
    else
      others.append({it.key(), AsRead(it.key(), it.value())});
  }
  if (!any) return;
  if (ElementsOf(Now, List) == ElementsOf(StartKeys, List)) {
    RemoveElements(S, List);
    for (auto it = ReadKeys.lowerBound(below); it != ReadKeys.end() && it.key().startsWith(below); ++it)
      S.setValue(it.key(), AsRead(it.key(), it.value()));
    return;
  }
  const ListRead read = ListsRead.value(List);
  const QSet<int> unused(read.Unused.begin(), read.Unused.end());
  const int count = ReadKeys.value(List + "/size").toInt();
  int size = Now.value(List + "/size").toInt();
  for (auto e = elements.begin(); e != elements.end(); ++e)
    if (e.key() <= count && (e.key() > read.Looked || unused.contains(e.key()))) {
      ++size;
      for (const auto& key : e.value()) S.setValue(below + QString::number(size) + "/" + key.first, key.second);
    }
  S.setValue(List + "/size", size);
  for (auto e = elements.begin(); e != elements.end(); ++e)
    if (e.key() > count) {
      ++size;
      for (const auto& key : e.value()) S.setValue(below + QString::number(size) + "/" + key.first, key.second);
    }
  for (const auto& key : others) S.setValue(key.first, key.second);
}

// Puts into S (this Zv4's whole project, just written; Now its keys) what the file held as
// read and the session did not change: the values the read refused or altered where the
// session left the field as the read made it, the keys this Zv4 does not write (a later
// version's, another tool's; not those of a group a layout reset removes), and the lists
// as KeepList says.
void KeepWhatWasRead(QSettings& S, const ConfigKeys& Now) {
  const auto inList = [](const QString& Key) {
    return std::any_of(std::begin(kRenumberedLists), std::end(kRenumberedLists),
                       [&](const char* List) { return Key.startsWith(QString(List) + '/'); });
  };
  for (auto it = ReadKeys.begin(); it != ReadKeys.end(); ++it) {
    const QString& key = it.key();
    if (key == kFilesCountKey || inList(key) || RefusedAsText(key)) continue;
    const auto start = StartKeys.find(key);
    if (start != StartKeys.end()) {
      const auto now = Now.find(key);
      if (now != Now.end() && now.value() == start.value() && it.value() != start.value()) S.setValue(key, it.value());
      continue;
    }
    if (Now.contains(key)) continue;
    const auto under = [&](const char* Prefix) { return key.startsWith(QLatin1String(Prefix)); };
    if (ResetLayoutRequested && std::any_of(std::begin(kLayoutGroups), std::end(kLayoutGroups), under)) continue;
    S.setValue(key, it.value());
  }
  for (const char* list : kRenumberedLists) KeepList(S, list, Now);
}

// Zv4.ini was written by another Zv4 since this one read Base: the text to write is the
// file as it is now (Disk) with only this Zv4's changes (Mine against Base) applied, key
// by key. A list (watches, breakpoints, maps ...) is merged by its elements, not by its
// numbered keys, whose numbers collide: the other's elements stay, those this Zv4 removed
// go, those it added follow. The load set's 30 numbered slots are keys like any other.
// Where both changed one value, this Zv4's is kept. Says what it did in one line.
int MergeConfigText(const std::string& Base, const std::string& Mine, const std::string& Disk, std::string* Out) {
  ConfigKeys base, mine, disk;
  int err = KeysOf(Base, &base);
  if (!err) err = KeysOf(Mine, &mine);
  if (!err) err = KeysOf(Disk, &disk);
  if (err) return err;
  QStringList lists;
  for (const ConfigKeys* keys : {&base, &mine, &disk})
    for (auto it = keys->begin(); it != keys->end(); ++it)
      if (it.key().endsWith("/size") && it.key() != "Files/Files/size") lists.append(it.key().chopped(5));
  lists.removeDuplicates();
  auto inList = [&](const QString& Key) {
    return std::any_of(lists.begin(), lists.end(), [&](const QString& L) { return Key.startsWith(L + "/"); });
  };

  ConfigCopy copy;
  if (!copy.Valid()) return EACCES;
  if ((err = copy.Fill(Disk))) return err;
  bool bothChangedValue = false;
  QStringList bothChangedList;
  {
    QSettings s(copy.Path(), QSettings::IniFormat);
    s.setFallbacksEnabled(false);
    s.setIniCodec("UTF-8");
    QStringList keys = base.keys() + mine.keys();
    keys.removeDuplicates();
    for (const QString& key : keys) {
      if (inList(key)) continue;
      const QVariant was = base.value(key), now = mine.value(key);
      if (base.contains(key) == mine.contains(key) && was == now) continue;
      if (disk.value(key) != was && disk.value(key) != now) bothChangedValue = true;
      if (mine.contains(key))
        s.setValue(key, now);
      else
        s.remove(key);
    }
    for (const QString& list : lists) {
      const QList<ConfigElement> was = ElementsOf(base, list), now = ElementsOf(mine, list);
      if (was == now) continue;  // the file's list stays as it is
      const QList<ConfigElement> there = ElementsOf(disk, list);
      if (there != was) bothChangedList.append(list.section('/', -1));
      QList<ConfigElement> merged;
      for (const ConfigElement& e : there)
        if (!(was.contains(e) && !now.contains(e)) && !merged.contains(e)) merged.append(e);
      for (const ConfigElement& e : now)
        if (!was.contains(e) && !merged.contains(e)) merged.append(e);
      RemoveElements(s, list);
      for (int i = 0; i < merged.size(); ++i)
        for (auto it = merged[i].begin(); it != merged[i].end(); ++it)
          s.setValue(list + "/" + QString::number(i + 1) + "/" + it.key(), it.value());
      s.setValue(list + "/size", merged.size());
    }
    s.sync();
    if (uint32_t rc = SettingsStatusError(s)) return rc == win32::kAccessDenied ? EACCES : EIO;
  }
  if ((err = copy.Take(Out))) return err;
  std::string line = ConfigPath() + " was saved by another Zv4 since it was read: only this Zv4's changes were written "
                     "into it, key by key";
  if (bothChangedValue) line += "; where both changed a value, this Zv4's was kept";
  if (!bothChangedList.isEmpty())
    line += "; " + bothChangedList.join(", ").toStdString() + " now hold the entries of both";
  ZvPrint("%s.\n", line.c_str());
  return 0;
}

std::string ResultText(uint32_t Rc) {
  if (LastFileError) return safefile::FailureText(LastFileError);
  char text[300];
  std::snprintf(text, sizeof text, "0x%X=%s", Rc, SysErrorText(Rc));
  return text;
}

// A file of the project folder (the folder itself for an empty Name) as its lines name it:
// the folder's own bytes and the name, on one escaped line (a folder's name may hold line
// breaks or bytes that are no text).
std::string ProjectFileShown(const char* Name) {
  std::string folder;
  int err = 0;
  if (!ProjectFolderBytes(&folder, &err)) return *Name ? Name : ".";
  if (*Name) folder += (folder == "/" ? "" : "/") + std::string(Name);
  return ZvOneLine(folder, kZvQuestionLineMax).toUtf8().toStdString();
}

std::string ConfigPath() { return ProjectFileShown(kConfigFile); }

// One Zv4 per project folder: the folder's lock (a named mutex, per the folder's real path)
// is held while its Zv4.ini is in use. A second Zv4 in the folder says so at start.
NamedLock ProjectLock;

void TakeProjectLock() {
  // The lock is named from the folder's own bytes (a name that is no UTF-8 text too); where
  // its path cannot be formed, from the folder's device and inode, never from an empty name
  // that every such folder would share.
  std::string folder;
  int err = 0;
  std::string key;
  if (ProjectFolderBytes(&folder, &err)) {
    key = folder;
  } else {
    struct stat st {};
    if (stat(".", &st) != 0) return;
    key = "dev " + std::to_string(st.st_dev) + " inode " + std::to_string(st.st_ino);
    folder = ".";
  }
  uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
  for (const char c : key) hash = (hash ^ uint8_t(c)) * 0x100000001B3ull;
  char name[40];
  std::snprintf(name, sizeof name, "project-%016llx", static_cast<unsigned long long>(hash));
  if (ProjectLock.Acquire(name) == win32::kAlreadyExists)
    ZvPrint("WARNING: the project in %s is open in another Zv4: at exit each writes only its own changes into "
            "Zv4.ini; lists such as watches and breakpoints keep the entries of both.\n",
            ZvOneLine(folder, kZvQuestionLineMax).toUtf8().constData());
}

// Reads (Read true) or writes every group of the project through S.
void FieldsReadWrite(QSettings& s, bool Read) {
  ZvConfigRecord& c = ZvConfig;
  IniFields io(s, Read);

  s.beginGroup("Interface");
  io.U32("Box", c.Box);
  if (Read && c.Box == 255) c.Box = 6;
  io.Chars("Dll", c.Dll, sizeof c.Dll);
  io.U32("JtagIf", c.JtagIf);
  io.U32("PluvoSerial", c.PluvoSerial);
  io.U32("Pluvo5WireFreq", c.Pluvo5WireFreq);
  io.U32("Pluvo1WireFreq", c.Pluvo1WireFreq);
  io.U32("PluvoSwdFreq", c.PluvoSwdFreq);
  s.endGroup();

  s.beginGroup("CPU");
  io.U32("Cpu", c.Cpu);
  io.U32("Soc", c.Soc);
  io.U32("Endian", c.Endian);
  io.U32("MaxAddress", c.MaxAddress);
  io.U32("DA14xxxPower", c.DA14xxxPower);
  s.endGroup();

  s.beginGroup("Debug");
  io.U32("DebugModule", c.DebugModule);
  io.U8("SdiSyncFlags", c.SdiSyncFlags);
  io.U32("Flags", c.DebugFlags);
  if (Read && !(c.DebugFlags & 0x10000)) c.DebugFlags |= 0xFFFF0000;
  io.U8("OciFlags", c.OciFlags);
  io.U32("OwiClock", c.OwiClock);
  io.U8("EjtagFlags", c.EjtagFlags);
  io.U32("EjtagBaudrate", c.EjtagBaudrate);
  io.U32("EjtagMonBps", c.EjtagMonBps);
  io.U32("EjtagSwReset", c.EjtagSwReset);
  io.U32("XtalFreq", c.XtalFreq);
  io.U8("XocdFlags", c.XocdFlags);
  if (Read) {
    // A set of registers: another value is refused, the default set stays; the register
    // view indexes 256 bits, so a longer set is used as far as that.
    const QVariant v = s.value("XocdSr");
    if (v.userType() == QMetaType::QBitArray) {
      if (v.toBitArray().size() > kXocdSrBits)
        ZvPrint("WARNING: %s: value of \"Debug/XocdSr\" holds %d registers (at most %d); the first %d are used.\n",
                kConfigFile, v.toBitArray().size(), kXocdSrBits, kXocdSrBits);
      c.XocdSr = v.toBitArray();
    } else if (v.isValid()) {
      ZvPrint("WARNING: %s: value of \"Debug/XocdSr\" is no set of registers; the default set is used.\n",
              kConfigFile);
    }
    c.XocdSr.resize(kXocdSrBits);
  } else {
    s.setValue("XocdSr", c.XocdSr);
  }
  s.endGroup();

  s.beginGroup("Preferences");
  io.U8("PollInterval", c.PollInterval);
  io.Str("TreeLastFile", c.TreeLastFile);
  io.U32("ViewMode", c.ViewMode);
  io.List("Expansions", c.Expansions);
  io.List("ContextExp", c.ContextExp);
  io.Str("StartupCmd", c.StartupCmd);
  // The start-up command of a file that is not the user's alone is refused here: not run,
  // and not kept, so that no save writes it back as the user's own.
  if (Read && !ConfigForeign.empty() && !c.StartupCmd.isEmpty()) {
    RefusedStartupCmd = c.StartupCmd;
    c.StartupCmd.clear();
    DroppedKeys.insert("Preferences/StartupCmd");
  }
  WindowStateReadWrite(Read, s, "Main", &c.MainWindowState);
  TreeLayoutReadWrite(Read, s, "Watch", &c.WatchLayout);
  WindowStateReadWrite(Read, s, "Loader", &c.LoaderWindowState);
  s.endGroup();

  s.beginGroup("Map");
  MapsReadWrite(io);
  s.endGroup();

  s.beginGroup("Files");
  FilesReadWrite(io);
  s.endGroup();

  s.beginGroup("Transfer");
  io.Text("SaveFile", c.TransferSaveFile);
  io.U32("SaveFormat", c.SaveFormat);
  io.U32("SaveAdrId", c.SaveAddress.Kind);
  io.U32("SaveAddress", c.SaveAddress.Value);
  io.U32("SaveSize", c.SaveSize);
  io.Text("LoadFile", c.TransferLoadFile);
  io.U32("LoadAdrId", c.LoadAddress.Kind);
  io.U32("LoadAddress", c.LoadAddress.Value);
  s.endGroup();

  s.beginGroup("Dump");
  io.Text("SaveFile", c.DumpSaveFile);
  io.Text("LoadFile", c.DumpLoadFile);
  DumpAreasReadWrite(io, c.DumpAreas);
  s.endGroup();

  s.beginGroup("FindPattern");
  io.Text("Pattern", c.FindPattern);
  DumpAreasReadWrite(io, c.FindAreas);
  s.endGroup();

  s.beginGroup("PcSampling");
  io.U32("Rate", c.PcSamplingRate);
  io.U32("StopMinutes", c.PcSamplingStopMinutes);
  io.U32("StopMegaBytes", c.PcSamplingStopMegaBytes);
  s.endGroup();

  s.beginGroup("SourceLocations");
  SourceLocationsReadWrite(io);
  s.endGroup();

  s.beginGroup("Watch");
  WatchesReadWrite(io);
  s.endGroup();

  s.beginGroup("Breakpoints");
  BreakpointsReadWrite(io);
  s.endGroup();
}

// What this Zv4 would write of the project as the read left it: the values as it uses
// them, set against the file's own at the save. Nothing of it is known when it cannot be
// written (the file's keys are then kept as unknown ones).
void TakeStartKeys() {
  StartKeys.clear();
  ConfigCopy copy;
  if (!copy.Valid()) return;
  {
    QSettings s(copy.Path(), QSettings::IniFormat);
    s.setFallbacksEnabled(false);
    s.setIniCodec("UTF-8");
    FieldsReadWrite(s, false);
    s.sync();
    if (s.status() != QSettings::NoError) return;
  }
  std::string text;
  if (copy.Take(&text) != 0 || KeysOf(text, &StartKeys) != 0) StartKeys.clear();
}

}  // namespace

uint32_t ConfigReadWrite(bool Read) {
  LastFileError = 0;
  ConfigCopy copy;
  if (!copy.Valid()) return win32::kAccessDenied;
  if (Read) {
    std::string text;
    struct stat st {};
    safefile::ReadOptions how;
    how.Info = &st;
    ConfigForeign.clear();
    ConfigNotWhole.clear();
    DroppedKeys.clear();
    RawRefusals.clear();
    RefusedStartupCmd.clear();
    int err = safefile::ReadFile(kConfigFile, kMaxConfigFileSize, &text, how);
    if (!err) {
      // Judged on the very file read, not on the name again.
      if (std::string why = safefile::ForeignFileReason(st); !why.empty())
        ConfigForeign = why + "; remedy: " + safefile::ForeignFileRemedy(st, kConfigFile);
      ConfigReadInfo = st;
      ConfigWasRead = true;
      ReadKeys.clear();
      StartKeys.clear();
      ListsRead.clear();
      ConfigNotWhole = IniTextFault(text, &RawRefusals, &ReadKeys);
      err = copy.Fill(text);
      if (!err) ConfigBaseText = text;
    }
    if (err) {
      LastFileError = err;
      return safefile::Win32FromFileError(err);
    }
  }
  QSettings s(copy.Path(), QSettings::IniFormat);
  s.setFallbacksEnabled(false);
  s.setIniCodec("UTF-8");
  FieldsReadWrite(s, Read);
  if (Read) {
    const uint32_t rc = SettingsStatusError(s);
    if (rc == win32::kInvalidData && ConfigNotWhole.empty())
      ConfigNotWhole = "the settings class could not read all of it";
    if (!ConfigNotWhole.empty())
      ReadKeys.clear();
    else if (!LoadingConfig)
      TakeStartKeys();
    return rc;
  }
  // What the file held and this Zv4 did not use (keys it does not know, values it refused,
  // elements no table took) stays as the file had it; what it refused as no text does not
  // come back.
  if (ConfigNotWhole.empty() && !ReadKeys.isEmpty()) {
    s.sync();
    if (uint32_t rc = SettingsStatusError(s)) return rc;
    std::string now;
    ConfigKeys nowKeys;
    int err = copy.Take(&now);
    if (!err) err = KeysOf(now, &nowKeys);
    if (err) {
      LastFileError = err;
      return safefile::Win32FromFileError(err);
    }
    KeepWhatWasRead(s, nowKeys);
  }
  s.sync();
  if (uint32_t rc = SettingsStatusError(s)) return rc;
  std::string text;
  int err = copy.Take(&text);
  // A file that cannot be read whole is left as it is: the session's project goes beside it.
  const bool aside = !ConfigNotWhole.empty();
  const char* const target = aside ? kNewConfigFile : kConfigFile;
  // Written by another Zv4 since it was read: merged, not replaced. The file on disk passes
  // the same check as at the read, on the descriptor it is read through: one that another
  // user put there, or that others may change, is not merged into the user's own. A file
  // that cannot be read now is left to the write below, which says why it fails.
  std::string disk;
  struct stat diskInfo {};
  safefile::ReadOptions reading;
  reading.Info = &diskInfo;
  const int diskErr = err || aside ? err : safefile::ReadFile(kConfigFile, kMaxConfigFileSize, &disk, reading);
  if (!aside && !diskErr && disk != ConfigBaseText) {
    std::string fault = safefile::ForeignFileReason(diskInfo);
    if (fault.empty() && ConfigWasRead && diskInfo.st_uid != ConfigReadInfo.st_uid)
      fault = "its owner changed from uid " + std::to_string(ConfigReadInfo.st_uid) + " to uid " +
              std::to_string(diskInfo.st_uid);
    if (!fault.empty()) {
      ZvPrint("%s was replaced since it was read (%s): it is not merged into this session's project, which "
              "replaces it.\n",
              ConfigPath().c_str(), fault.c_str());
    } else {
      std::string mine;
      mine.swap(text);
      err = MergeConfigText(ConfigBaseText, mine, disk, &text);
    }
  }
  if (!err) {
    safefile::FileWriter::Options how;
    // A new project file is never writable by the group or others, whatever the umask:
    // another user could otherwise put commands in it that run as this one.
    how.NewMode = 0644;
    how.Sync = true;
    if (ConfigMakeWritable && !aside) how.AddMode = S_IWUSR;
    std::string notice;
    err = safefile::ReplaceFile(target, text, how, &notice);
    if (!err && !notice.empty())
      ZvPrint("%s: %s.\n", ProjectFileShown(target).c_str(), notice.c_str());
    if (!err && aside && !ConfigNewSaidOnce) {
      ConfigNewSaidOnce = true;
      ZvPrint("%s is left as it is (%s): this session's project was saved in %s.\n", ConfigPath().c_str(),
              ConfigNotWhole.c_str(), ProjectFileShown(target).c_str());
    }
  }
  if (!err && !aside) ConfigBaseText = text;
  LastFileError = err;
  return err ? safefile::Win32FromFileError(err) : 0;
}

std::string ProjectCommandRefusal(const char* What) {
  if (ConfigForeign.empty() || RefusedStartupCmd.isEmpty()) return {};
  return std::string(What) + " of " + ConfigPath() + " is not run, nor kept in the project: " + ConfigForeign;
}

void LoadConfig() {
  TakeProjectLock();
  SetConfigDefaults();
  ConfigUnread = false;
  ForgetConfigFile();
  // "Exists" is decided without following a link: a link in the file's place (dangling or
  // not) is refused, and the older file beside it is then not imported either.
  const safefile::Kind kind = safefile::Lookup(kConfigFile);
  struct stat st;
  if (kind == safefile::Kind::File && lstat(kConfigFile, &st) == 0 && st.st_nlink > 1)
    ZvPrint("%s has other hard links: it is saved as a new file, the other names keep what they hold.\n",
            ConfigPath().c_str());
  if (kind != safefile::Kind::Missing) {
    LoadingConfig = true;
    uint32_t rc = ConfigReadWrite(true);
    LoadingConfig = false;
    if (rc && LastFileError) {
      ConfigUnread = true;
      ZvPrint("Cannot read %s: %s; the defaults are used and the file is left as it is.\n", ConfigPath().c_str(),
              ResultText(rc).c_str());
    } else if (rc && ConfigNotWhole.empty()) {
      ZvPrint("Cannot read %s: %s\n", ConfigPath().c_str(), ResultText(rc).c_str());
    }
    if (!ConfigUnread && !ConfigNotWhole.empty())
      ZvPrint("WARNING: %s cannot be read whole: %s; what could be read is used, the file is left as it is, and this "
              "session's project will be saved in %s.\n",
              ConfigPath().c_str(), ConfigNotWhole.c_str(),
              ProjectFileShown(kNewConfigFile).c_str());
  } else if (safefile::Lookup(kOldConfigFile) != safefile::Kind::Missing) {
    ImportOldIni();
  }
  // The file is written at exit: a folder that cannot take it is said now, while the user
  // can still act.
  if (!ConfigUnread && faccessat(AT_FDCWD, ".", W_OK, AT_EACCESS) != 0)
    ZvPrint("WARNING: the working folder %s cannot be written (%s): %s will not be saved.\n",
            ProjectFileShown("").c_str(), std::strerror(errno), kConfigFile);
  ZvConfigRecord& c = ZvConfig;
  if (c.Cpu == 5) {
    CodeSpace = 5;
    DataSpace = 5;
    c.Soc = 0;
  } else {
    CodeSpace = 1;
    DataSpace = 1;
    if (c.Cpu != 6) c.Soc = 0;
  }
  SetPollInterval(c.PollInterval);
  ConfigHooks.RestoreWatchLayout();
  if (!ReadKeys.isEmpty()) TakeStartKeys();
}

bool CheckConfigWritable() {
  ConfigMakeWritable = false;
  struct stat st;
  if (lstat(kConfigFile, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) return true;
  if (!(ZvPreferences.Flags & kPrefMakeWritable) && !ConfigHooks.AskOverwriteReadOnly()) return false;
  ConfigMakeWritable = true;  // the new file gets the owner's write permission
  return true;
}

bool SaveConfig() {
  if (ConfigUnread) {
    ZvPrint("%s was not read; it is not written either.\n", ConfigPath().c_str());
    return false;
  }
  // A file not read whole is not written: its read-only state does not matter.
  if (ConfigNotWhole.empty() && !CheckConfigWritable()) return false;
  ConfigHooks.SaveWatchLayout();
  uint32_t rc = ConfigReadWrite(false);
  ConfigMakeWritable = false;
  if (rc) {
    ZvPrint("Cannot write %s: %s\n", ConfigPath().c_str(), ResultText(rc).c_str());
    return false;
  }
  return true;
}
