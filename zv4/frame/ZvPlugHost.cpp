#include "ZvPlugHost.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "Clock.h"
#include "DebugTrace.h"
#include "DynLib.h"
#include "SafeFile.h"
#include "SdbSeams.h"
#include "TargetMemory.h"
#include "TargetRange.h"
#include "TargetSeams.h"
#include "TargetId.h"
#include "ZvAddressExpr.h"
#include "ZvForms.h"
#include "ZvOutputWindow.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvProjectWrite.h"
#include "ZvRegistry.h"
#include "ZvScript.h"
#include "ZvViewForm.h"

Zv4PlugHost PlugHost;
QList<Zv4PlugInterface*> LoadedPlugins;

namespace {
bool Reporting() { return ZvPreferences.Flags & kPrefReportPlugins; }

template <typename T>
const char* NoName(T) {
  return nullptr;
}
}  // namespace

PlugHostOsNames PlugOsNames = {&NoName<uint8_t>, &NoName<uint16_t>, &NoName<uint16_t>,
                               &NoName<uint8_t>, &NoName<uint16_t>, &NoName<uint8_t>};

namespace {

CpuLocation RelToTarget(int32_t Space, uint32_t Address) {
  return TargetSeams.RelToTargetAddress(CpuLocation{Space, Address});
}
// A target address in the selected process's relocatable space when it lies there (the
// process window installs the mapping); any other address as it is.
CpuLocation TargetToRel(int32_t Space, uint32_t Address) {
  if (g_SdbHooks.ToProcessRelative) g_SdbHooks.ToProcessRelative(&Space, &Address);
  return CpuLocation{Space, Address};
}
uint32_t Sc144xxChip() { return AttachedChip(); }

// A plug-in's address is an address from outside: its memory calls go through the range
// check on the connected CPU and the checked range's readers and writers. A refused call
// is one line in the output window and the failure the table defines: a write or a raw
// read answers false, a read gives unreadable bytes (0xEE), and nothing reaches the target.
bool PlugRange(int32_t Space, uint32_t Address, uint64_t Length, bool Write, TargetRange* Range) {
  RangeRules rules;
  rules.EmptyAllowed = true;
  rules.Write = Write;
  std::string error;
  if (CheckTargetRange(Space, Address, Length, rules, Range, &error)) return true;
  ZvPrint("Error: plug-in %s refused: %s; nothing %s.\n", Write ? "write" : "read", error.c_str(),
          Write ? "written" : "read");
  return false;
}
// A failed raw read answers false and leaves the caller's buffer as it was: what could not
// be read is not handed over as data.
bool PlugReadRaw(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  TargetRange range;
  if (!PlugRange(Space, Address, Length, false, &range)) return false;
  if (range.Empty()) return true;
  std::vector<uint8_t> bytes(Length);
  if (!ReadTargetMemoryRaw(range.Space(), range.First(), bytes.data(), Length)) return false;
  std::memcpy(Buffer, bytes.data(), Length);
  return true;
}
// A write the memory did not keep (read back): false, and one line.
bool PlugWritten(const TargetRange& Range, bool Written, const WriteVerdict& Verdict) {
  if (Written) return true;
  if (Verdict.NoAnswer)
    ZvPrint("Error: plug-in write: the target did not answer; 0x%llX bytes at %s may not be written.\n",
            static_cast<unsigned long long>(Range.Length()), TargetAddressText(Range.Space(), Range.First()).c_str());
  else if (Verdict.NotHeld == Range.Length())
    ZvPrint("Error: plug-in write: cannot write 0x%llX bytes at %s.\n", static_cast<unsigned long long>(Range.Length()),
            TargetAddressText(Range.Space(), Range.First()).c_str());
  else
    ZvPrint("Error: plug-in write: cannot write 0x%llX bytes at %s; 0x%llX of them do not hold, the first at %s.\n",
            static_cast<unsigned long long>(Range.Length()), TargetAddressText(Range.Space(), Range.First()).c_str(),
            static_cast<unsigned long long>(Verdict.NotHeld),
            TargetAddressText(Range.Space(), Range.Part(Verdict.FirstNotHeld, 1).First()).c_str());
  return false;
}
bool PlugWriteRaw(int32_t Space, uint32_t Address, const void* Data, uint32_t Length) {
  TargetRange range;
  WriteVerdict verdict;
  return PlugRange(Space, Address, Length, true, &range) &&
         (range.Empty() || PlugWritten(range, WriteRangeRaw(range, Data, &verdict), verdict));
}
void PlugRead(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  TargetRange range;
  if (PlugRange(Space, Address, Length, false, &range))
    (void)ReadRange(range, Buffer);  // the plug-in interface's read has no verdict: unread bytes hold the fill
  else
    std::memset(Buffer, kUnreadableFill, Length);
}
bool PlugWrite(int32_t Space, uint32_t Address, const void* Data, uint32_t Length) {
  TargetRange range;
  WriteVerdict verdict;
  return PlugRange(Space, Address, Length, true, &range) &&
         (range.Empty() || PlugWritten(range, WriteRange(range, Data, &verdict), verdict));
}
// A value of N bytes in target byte order; unreadable bytes read as 0xEE.
template <typename T, T (*Read)(int32_t, uint32_t)>
T PlugReadValue(int32_t Space, uint32_t Address) {
  TargetRange range;
  if (!PlugRange(Space, Address, sizeof(T), false, &range)) {
    T fill;
    std::memset(&fill, kUnreadableFill, sizeof fill);
    return fill;
  }
  return Read(range.Space(), range.First());
}
template <typename T>
bool PlugWriteValue(int32_t Space, uint32_t Address, T Value) {
  TargetRange range;
  WriteVerdict verdict;
  return PlugRange(Space, Address, sizeof(T), true, &range) && PlugWritten(range, WriteRangeValue(range, Value, &verdict), verdict);
}

// A plug-in's file goes through the one writer, with the question a project's path asks.
int PlugWriteFile(const char* Path, const void* Data, size_t Size, uint32_t NewMode, const char* Caption) {
  if (!Path) return EINVAL;
  safefile::WriteTarget target;
  int err = OpenWriteTarget(QFile::decodeName(Path), CommandPathsFrom(), Caption ? Caption : "Write File", &target);
  if (err) return err;
  safefile::FileWriter::Options how;
  how.NewMode = mode_t(NewMode & 0777);
  std::string notice;
  err = safefile::ReplaceFile(target, std::string_view(static_cast<const char*>(Data), Size), how, &notice);
  if (!err && !notice.empty()) ZvPrint("%s: %s.\n", Path, notice.c_str());
  return err;
}

void ExecutePlugin(Zv4PlugInterface* Owner, uint32_t Id, const ZvCommandArgs& Args) {
  if (Owner && !RefuseWhileProbeLost()) Owner->Execute(int(Id), Args);
}

void Skip(const QString& Path, const std::string& Why) {
  const QByteArray path = QFile::encodeName(Path);
  DebugPrint("Zv4: plugins: skipped %s: %s\n", path.constData(), Why.c_str());
  ZvPrint("Skipped \"%s\": %s\n", path.constData(), Why.c_str());
}

// The libraries of the loaded plug-ins: they stay loaded while the program runs.
std::vector<std::unique_ptr<DynLib>>& PluginLibraries() {
  static std::vector<std::unique_ptr<DynLib>> libraries;
  return libraries;
}

// A plug-in runs as the user: it is loaded from the file that was checked (DynLib.h): a
// file or a folder on its way that someone else may change is skipped with one line, and
// what is loaded is the descriptor checked, never the path again. The root object comes
// from the toolkit's plug-in entry of that very library.
void LoadOne(const QString& Path) {
  const QByteArray path = QFile::encodeName(Path);
  std::string why;
  int err = 0;
  const int fd = OpenCheckedLibrary(path.toStdString(), &why, &err);
  if (fd < 0) {
    Skip(Path, why.empty() ? std::string(std::strerror(err)) : why);
    return;
  }
  if (Reporting()) ZvPrint("Loading \"%s\"\n", path.constData());
  auto library = std::make_unique<DynLib>();
  QString error;
  QObject* root = nullptr;
  if (library->Load(fd, path.toStdString()) != 0) {
    error = QString::fromLocal8Bit(library->LastErrorText().c_str());
  } else if (auto instance = library->Bind<QObject* (*)()>("qt_plugin_instance"); !instance) {
    error = QString("%1: not a plug-in (it has no plug-in entry)").arg(Path);
  } else {
    root = instance();
  }
  Zv4PlugInterface* plugin = root ? qobject_cast<Zv4PlugInterface*>(root) : nullptr;
  if (!plugin) {
    if (root) {
      error = QString("%1: not a plug-in of the interface %2").arg(Path, ZV4_PLUG_INTERFACE_ID);
      delete root;  // before its code goes
    } else if (error.isEmpty()) {
      error = QString("%1: its plug-in entry gave no object").arg(Path);
    }
    const QByteArray text = error.toLocal8Bit();
    DebugPrint("Zv4: %s\n", text.constData());
    if (Reporting()) ZvPrint("Failed \"%s\"\n", text.constData());
    return;
  }
  PluginLibraries().push_back(std::move(library));
  plugin->Host = &PlugHost;
  plugin->Path = Path;
  QList<const ZvCommandDef*> commands;
  plugin->Commands(commands);
  MergePluginCommands(plugin, commands);
  DebugPrint("Zv4: Loaded %s\n", path.constData());
  LoadedPlugins.append(plugin);
}
}  // namespace

void InitPlugHost() {
  Zv4PlugHost& h = PlugHost;
  h.Preferences = &ZvPreferences;
  h.Config = &ZvConfig;
  h.AddressSpace = &ZvAddressSpace;
  h.MdiArea = FormArea();
  h.ZvPrint = &::ZvPrint;
  h.HostOpenLink = &HostOpenLink;
  h.ViewCreate = &ViewCreate;
  h.HostViewSetTitle = &HostViewSetTitle;
  h.HostViewSetSize = &HostViewSetSize;
  h.HostViewMove = &HostViewMove;
  h.HostViewClear = &HostViewClear;
  h.HostViewHome = &HostViewHome;
  h.HostViewLineLength = &HostViewLineLength;
  h.HostViewScroll = &HostViewScroll;
  h.HostViewPrint = &HostViewPrint;
  h.HostViewNewLine = &HostViewNewLine;
  h.HostViewSetId = &HostViewSetId;
  h.ViewFind = &ViewFind;
  h.ReadTargetMemoryRaw = &PlugReadRaw;
  h.WriteTargetMemoryRaw = &PlugWriteRaw;
  h.ReadTargetMemory = &PlugRead;
  h.WriteTargetMemory = &PlugWrite;
  h.ReadTarget8 = &PlugReadValue<uint8_t, &ReadTarget8>;
  h.WriteTarget8 = &PlugWriteValue<uint8_t>;
  h.ReadTarget16 = &PlugReadValue<uint16_t, &ReadTarget16>;
  h.WriteTarget16 = &PlugWriteValue<uint16_t>;
  h.ReadTarget32 = &PlugReadValue<uint32_t, &ReadTarget32>;
  h.WriteTarget32 = &PlugWriteValue<uint32_t>;
  h.SymbolNameAt = &SymbolNameAt;
  h.FindLineAddressRange = &FindLineAddressRange;
  h.FindLineAt = &FindLineAt;
  h.LineModule = &SdbXrefModule;
  h.FindSymbolAt = &FindSymbolAt;
  h.FormatSymbolAt = &FormatSymbolAt;
  h.GetSymbolAddress = [](const char* Name, SdbLocation* Out, int Mode) {
    return GetSymbolAddress(Name, Out, InterpreterResolveMode(Mode));
  };
  h.HostParseAddress = [](const char* Text, SdbLocation* Out, int Mode, SdbSymbol* SymbolOut) {
    return HostParseAddress(Text, Out, InterpreterResolveMode(Mode), SymbolOut);
  };
  h.FindGlobalSymbol = &FindGlobalSymbol;
  h.MemberOffset = &MemberOffset;
  h.MemberSize = &MemberSize;
  h.FindEnumOfSymbol = &FindEnumOfSymbol;
  h.LoadEnumNames = &LoadEnumNames;
  h.SdbFirstCode = &SdbFirstCode;
  h.SdbFindCode = &SdbFindCode;
  // A plug-in reads the images as the target holds them (a vector table where the program
  // runs, also when a relocated load wrote it elsewhere).
  h.SdbReadCode = [](int32_t Kind, uint32_t Address, void* Buffer, uint32_t Length) {
    return SdbReadTargetCode(Kind, Address, static_cast<uint8_t*>(Buffer), Length);
  };
  h.IsFunctionAt = &IsFunctionAt;
  h.EnumValueName = &EnumValueName;
  h.FindStructType = &FindStructType;
  h.FindArrayInType = &FindArrayInType;
  h.RelToTargetAddress = &RelToTarget;
  h.TargetToRelAddress = &TargetToRel;
  h.GetSc144xxChip = &Sc144xxChip;
  h.WexTaskIdName = PlugOsNames.WexTaskIdName;
  h.WexTimerIdName = PlugOsNames.WexTimerIdName;
  h.WexPrimitiveName = PlugOsNames.WexPrimitiveName;
  h.VtRunLevelName = PlugOsNames.VtRunLevelName;
  h.VtErrorIdName = PlugOsNames.VtErrorIdName;
  h.VtShutDownReasonName = PlugOsNames.VtShutDownReasonName;
  h.WriteFile = &PlugWriteFile;
}

void HostOpenLink(const char* Link) {
  if (Link) HandleLink(QUrl(QString::fromLocal8Bit(Link)));
}

Zv4PlugInterface* FindPluginByFile(const QString& FileName) {
  for (Zv4PlugInterface* plugin : LoadedPlugins)
    if (QFileInfo(plugin->Path).fileName() == FileName) return plugin;
  return nullptr;
}

void LoadPlugins() {
  const uint64_t start = zvclock::TickCountMs();
  InitPlugHost();
  for (const QString& folder : ZvPreferences.PluginFolders) {
    // A relative entry would name a folder below whatever the working folder is (a
    // project's): never searched.
    if (QDir::isRelativePath(folder)) {
      Skip(folder, "not an absolute path");
      continue;
    }
    const QString absolute = QDir::cleanPath(folder);
    const QByteArray shown = QFile::encodeName(absolute);
    DebugPrint("Zv4: LoadPlugins from %s\n", shown.constData());
    if (Reporting()) ZvPrint("Searching plugins in \"%s\"\n", shown.constData());
    if (QFileInfo::exists(absolute)) {
      if (const std::string why = LibraryFolderFault(shown.toStdString()); !why.empty()) {
        Skip(absolute, why);
        continue;
      }
    }
    const QDir dir(absolute);
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files, QDir::Unsorted)) {
      if (!file.fileName().endsWith(".so", Qt::CaseInsensitive)) continue;
      if (FindPluginByFile(file.fileName())) continue;
      LoadOne(file.absoluteFilePath());
    }
  }
  DebugPrint("Zv4: LoadPlugins %u ms.\n", unsigned(zvclock::TickCountMs() - start));
  if (Reporting()) ZvPrint("Load plugins completed.\n");
  if (!LoadedPlugins.isEmpty() && !FindPollEntry(nullptr, &NotifyPlugins)) AddPollEntry(nullptr, &NotifyPlugins);
}

void NotifyPlugins(void*, int Code) {
  if (Code == kPollPeriodic && !(AutoPollWord() & kAutoPollViews)) return;
  for (Zv4PlugInterface* plugin : LoadedPlugins) plugin->Notify(Code);
}

void ResetPluginHost() {
  LoadedPlugins.clear();
  RemovePollEntry(nullptr, &NotifyPlugins);
}

ZV_COMPONENT(PluginHost, kLayerFrame) {
  AddStartupStep(kStartupPostInit, 140, &LoadPlugins);
  RunPluginCommand.Set(&ExecutePlugin);
}
