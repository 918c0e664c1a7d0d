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
namespace {
// The record owns its source locations: they end with it when the program ends (a list
// whose pointers end first would leave them unreachable).
struct SourceLocationsOwner {
  ~SourceLocationsOwner() {
    qDeleteAll(ZvConfig.SourceLocations);
    ZvConfig.SourceLocations.clear();
  }
} OwnSourceLocations;
}  // namespace
ZvAddressSpaceRecord ZvAddressSpace{1, 1};
uint32_t& CodeSpace = ZvAddressSpace.CodeSpace;
uint32_t& DataSpace = ZvAddressSpace.DataSpace;
uint8_t MemoryMapEnabled = 1;
bool ConfigImported = false;

namespace {
constexpr char kConfigFile[] = "Zv4.ini";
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
// The errno value of the last file step of ConfigReadWrite (0 when the result is the
// settings class's own).
int LastFileError = 0;
// Keys whose line in the file holds a NUL or a control character, with the reason, found
// in the file's text before the settings class reads it (it cuts a value at a NUL).
QMap<QString, std::string> RawRefusals;
// The start-up command of a file that is not the user's alone: not run, not kept.
QString RefusedStartupCmd;
// Set when the Zv4.ini read was refused as larger than a project file is.
bool ConfigTooLarge = false;
// Set once this session saved the project: what it saved is then the base of the next save.
bool ConfigSaved = false;
// The project file as this Zv4 read it, and edits at each save: only what the session
// changed is written, every other line stays as the user wrote it.
std::unique_ptr<SettingsFile> ConfigStore;

// Forgets what was known of the Zv4.ini last read or written.
void ForgetConfigFile() {
  ConfigForeign.clear();
  RawRefusals.clear();
  RefusedStartupCmd.clear();
  ConfigStore.reset();
  ConfigSaved = false;
}
// Arrays without a table of their own to bound them: a count beyond this is a broken file.
constexpr int kMaxArrayElements = 4096;
constexpr uint32_t kDefaultDebugFlags = 0xFFFF003D;

// The project file's size bound: a project's file is a few kilobytes; a larger one is
// refused with a line rather than read into memory many times its size.
constexpr size_t kMaxConfigFileSize = 2 * 1024 * 1024;

// The text for a result of ConfigReadWrite.
std::string ConfigPath();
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
  // (a value cut at a NUL would be another value): the field stays empty, and the file
  // keeps its line as it is unless the session sets the field.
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
  // (Count elements). The elements past Max are not read; the file keeps them, and so it
  // keeps every element no table took.
  int BeginArray(const char* Name, int Count, int Max = kMaxArrayElements) {
    if (!Reading) {
      S.beginWriteArray(Name, Count);
      return Count;
    }
    const std::string array = Where(Name);
    int n = S.beginReadArray(Name);
    if (n > Max) {
      ZvPrint("WARNING: %s: array \"%s\" claims %d elements; the first %d are read.\n", kConfigFile, array.c_str(),
              n, Max);
      n = Max;
    }
    return std::max(n, 0);
  }
  void EndArray() { S.endArray(); }

 private:
  QSettings& S;
  bool Reading;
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
    } else if (!ConfigHooks.MapCreateEx(area.Type, &area.Start, &area.End, &area.Offset)) {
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
    if (text[0]) ConfigHooks.AppendWatch(text);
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
    if (Io.Read()) ConfigHooks.AddBreakpoint(b);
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

// What this Zv4 writes of the project as the read left it (the values as it uses them):
// the base each save is set against, so that a value the read refused or cannot show,
// left alone by the session, keeps its line as the file has it. The start-up command of a
// file that is not the user's alone is the exception: whatever the session writes replaces
// it, so no save writes it back as the user's own.
void TakeConfigBaseline() {
  if (!ConfigStore) return;
  ConfigStore->UseBaseline(ConfigStore->TakeBaseline([](QSettings& S) { FieldsReadWrite(S, false); }));
  if (!RefusedStartupCmd.isEmpty()) ConfigStore->Refuse("Preferences/StartupCmd");
}

std::unique_ptr<SettingsFile> OpenConfigStore() {
  SettingsFile::Options how;
  how.Codec = "UTF-8";
  how.MaxSize = kMaxConfigFileSize;
  // A new project file is never writable by the group or others, whatever the umask:
  // another user could otherwise put commands in it that run as this one.
  how.NewMode = 0644;
  // A file on disk that another user put there, or that others may change, is not merged
  // into the user's own.
  how.OwnOnly = true;
  // Written only by the saves.
  how.SyncAtEnd = false;
  return std::make_unique<SettingsFile>(QString::fromLatin1(kConfigFile), how);
}

// Says what the save did that the user should hear: where the session went when the file
// could not be edited, a file replaced since the read, keys both changed, the file
// helper's remark.
void SayWhatTheSaveDid(const SettingsFile& Store, int Err) {
  if (Err == SettingsFile::kWrittenBeside) {
    ZvPrint("%s cannot be edited (%s): it is left as it is, and this session's project was saved in %s.\n",
            ConfigPath().c_str(), Store.EditFault().c_str(),
            ProjectFileShown(QFile::encodeName(Store.BesideName()).constData()).c_str());
    return;
  }
  if (Err) return;
  if (!Store.NotMerged().empty())
    ZvPrint("%s was replaced since it was read (%s): it is not merged into this session's project, which replaces "
            "it.\n",
            ConfigPath().c_str(), Store.NotMerged().c_str());
  for (const QString& key : Store.BothChanged())
    ZvPrint("%s: \"%s\" was changed in the file since this Zv4 read it; this session's value is kept.\n",
            ConfigPath().c_str(), ZvOneLine(key, 60).toUtf8().constData());
  for (const QString& list : Store.BothChangedLists())
    ZvPrint("%s: \"%s\" was changed in the file since this Zv4 read it; it now holds the entries of both.\n",
            ConfigPath().c_str(), ZvOneLine(list, 60).toUtf8().constData());
  if (!Store.Notice().empty()) ZvPrint("%s: %s.\n", ConfigPath().c_str(), Store.Notice().c_str());
}
}  // namespace

uint32_t ConfigReadWrite(bool Read) {
  LastFileError = 0;
  if (Read) {
    ConfigForeign.clear();
    RawRefusals.clear();
    RefusedStartupCmd.clear();
    std::unique_ptr<SettingsFile> store = OpenConfigStore();
    ConfigTooLarge = store->OverSizeBound();
    if (const int err = store->ReadError()) {
      LastFileError = err;
      return safefile::Win32FromFileError(err);
    }
    // Judged on the very file read, not on the name again.
    if (const struct stat* st = store->ReadInfo())
      if (std::string why = safefile::ForeignFileReason(*st); !why.empty())
        ConfigForeign = why + "; remedy: " + safefile::ForeignFileRemedy(*st, kConfigFile);
    RawRefusals = store->Refusals();
    FieldsReadWrite(store->Values(), true);
    // Lines the settings class takes for no entry (a "#" comment, a line without "=") are
    // no fault of the read: the store keeps them as they are.
    uint32_t rc = SettingsStatusError(store->Values());
    if (rc == win32::kInvalidData) rc = 0;
    ConfigStore = std::move(store);
    if (!LoadingConfig) TakeConfigBaseline();
    return rc;
  }
  // A project that was not read (a new one, an import) is written whole.
  if (!ConfigStore) ConfigStore = OpenConfigStore();
  if (const int err = ConfigStore->ReadError()) {
    LastFileError = err;
    return safefile::Win32FromFileError(err);
  }
  ConfigStore->SetAddMode(ConfigMakeWritable ? S_IWUSR : 0);
  FieldsReadWrite(ConfigStore->Values(), false);
  const int err = ConfigStore->Sync();
  ConfigStore->SetAddMode(0);
  if (ConfigStore->Wrote()) ConfigSaved = true;
  SayWhatTheSaveDid(*ConfigStore, err);
  if (err == SettingsFile::kWrittenBeside) return 0;
  LastFileError = err;
  return err ? safefile::Win32FromFileError(err) : 0;
}

void RetakeConfigBaseline() {
  if (!ConfigSaved) TakeConfigBaseline();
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
    if (rc && ConfigTooLarge) {
      ConfigUnread = true;
      ZvPrint("Cannot read %s: it is too large (over %zu MB, more than a project file holds); the defaults are used "
              "and the file is left as it is.\n",
              ConfigPath().c_str(), kMaxConfigFileSize >> 20);
    } else if (rc && LastFileError) {
      ConfigUnread = true;
      ZvPrint("Cannot read %s: %s; the defaults are used and the file is left as it is.\n", ConfigPath().c_str(),
              ResultText(rc).c_str());
    } else if (rc) {
      ZvPrint("Cannot read %s: %s\n", ConfigPath().c_str(), ResultText(rc).c_str());
    }
    // A file this Zv4 cannot edit is said now, with where the session's project would go.
    if (!ConfigUnread && ConfigStore && !ConfigStore->ReadFault().empty()) {
      const std::string beside = ProjectFileShown(QFile::encodeName(ConfigStore->BesideName()).constData());
      if (ConfigStore->NoText())
        ZvPrint("WARNING: %s cannot be edited (%s): it is left as it is, and this session's project will be saved in "
                "%s.\n",
                ConfigPath().c_str(), ConfigStore->ReadFault().c_str(), beside.c_str());
      else
        ZvPrint("WARNING: %s %s: should this session change it, the file is left as it is and this session's "
                "project will be saved in %s.\n",
                ConfigPath().c_str(), ConfigStore->ReadFault().substr(3).c_str(), beside.c_str());
    }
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
  TakeConfigBaseline();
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
  // A file that is no text is not written: its read-only state does not matter.
  if (!(ConfigStore && ConfigStore->NoText()) && !CheckConfigWritable()) return false;
  ConfigHooks.SaveWatchLayout();
  uint32_t rc = ConfigReadWrite(false);
  ConfigMakeWritable = false;
  if (rc) {
    ZvPrint("Cannot write %s: %s\n", ConfigPath().c_str(), ResultText(rc).c_str());
    return false;
  }
  return true;
}
