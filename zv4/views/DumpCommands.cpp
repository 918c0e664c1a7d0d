#include "DumpCommands.h"

#include <cerrno>
#include <cstring>

#include "SafeFile.h"
#include "TargetMemory.h"
#include "Win32Error.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvHelpers.h"
#include "ZvLongWork.h"
#include "ZvPrint.h"
#include "ZvSymbolLookup.h"
#include "ZvWidgets.h"

namespace {
constexpr const char* kMemDump = "memdump.txt";
constexpr int kMaxLevel = 10;
constexpr size_t kMaxTreeName = 100;
// The reader of the tree being dumped: a link that fails ends its reads.
TargetReader* TreeReader = nullptr;

std::string Loc(int32_t Kind, uint32_t Value, bool Padded) {
  char b[40];
  SdbLocation l(Kind, Value);
  SdbFormatLocation(b, &l, Padded);
  return b;
}

// The file is written in the working folder (a project's, maybe shared) through the one
// file helper: no link followed, a new file renamed over the name when closed.
std::FILE* Create(const char* Name) {
  int err = 0;
  std::string notice;
  std::FILE* f = safefile::OpenFileStream(Name, &err, &notice);
  if (!f)
    ZvPrint("Cannot open %s: %s\n", Name, safefile::FailureText(err).c_str());
  else if (!notice.empty())
    ZvPrint("%s: %s.\n", Name, notice.c_str());
  return f;
}
}  // namespace

std::string TreeFileName(const char* SymbolName) {
  std::string n = SymbolName ? SymbolName : "";
  for (char& c : n)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  n.erase(0, n.find_first_not_of('.') == std::string::npos ? n.size() : n.find_first_not_of('.'));
  if (n.size() > kMaxTreeName) n.resize(kMaxTreeName);
  if (n.empty()) n = "symbol";
  return n + ".tree";
}

void DumpSymbolToFile(int32_t Kind, uint32_t Value, uint32_t Size) {
  if (Size)
    DumpMemoryToFile(Kind, Value, Size);
  else
    DumpSymbolTree(Kind, Value);
}

void DumpMemoryToFile(int32_t Kind, uint32_t Value, uint32_t Size) {
  // The bytes lie in their space: a range past its end (MaxAddress, the end of its areas)
  // or in a space the CPU lacks is refused, not wrapped or shown as made-up bytes.
  RangeRules rules;
  TargetRange range;
  std::string refusal;
  if (!CheckTargetRange(Kind, Value, Size, rules, &range, &refusal)) {
    ZvPrint("Error: %s; nothing dumped.\n", refusal.c_str());
    return;
  }
  // Without a target to read (no probe, or it is lost) there is nothing to dump; the
  // loaded image is read from the symbol tables, with or without a target.
  if (Kind != kSpaceImage && RefuseTargetCommand(TargetUse::Reach)) return;
  ZvPrint("Dumping %s to %s\n", FormatSize(Size).c_str(), kMemDump);
  ZvProcessEvents();
  std::FILE* f = Create(kMemDump);
  if (!f) return;
  TargetReader reader;
  const uint32_t left = DumpMemoryLines(f, reader, Kind, Value, Size);
  const bool written = std::fclose(f) == 0;
  if (reader.LinkFailed())
    ZvPrint("Error: the target did not answer; %s ends at %s.\n", kMemDump,
            Loc(Kind, uint32_t(Value + (Size - left)), false).c_str());
  else if (left)
    ZvPrint("Stopped: 0x%X of 0x%X bytes dumped.\n", Size - left, Size);
  else if (!written)
    ZvPrint("Cannot write %s.\n", kMemDump);
  else if (reader.UnreadBytes())
    ZvPrint("Error: 0x%llX bytes could not be read; %s shows them as ??.\n",
            static_cast<unsigned long long>(reader.UnreadBytes()), kMemDump);
  else
    ZvPrint("Done.\n");
}

uint32_t DumpMemoryLines(std::FILE* File, TargetReader& Reader, int32_t Kind, uint32_t Value, uint32_t Remaining) {
  // Long dumps let events run between lines and end early when asked to stop (SIGTERM),
  // or when the link stopped answering (the lines end with the last one read).
  while (Remaining) {
    std::string label;
    uint32_t chunk = 16;
    uint32_t offset = 0;
    SdbIter it = FindSymbolAt(Kind, Value, &offset);
    if (auto* s = it.Get<SdbSymbol>()) {
      const char* name = SdbSymbolName(s, false);
      const uint32_t size = SdbSymbolSize(s);
      if (offset < size) {
        char b[300];
        if (offset)
          std::snprintf(b, sizeof b, "%s+0x%X", name, offset);
        else
          std::snprintf(b, sizeof b, "%s", name);
        label = b;
        chunk = size - offset;
      } else {
        void** next = it.Index ? it.Index->Next(it.Position) : nullptr;
        chunk = next ? static_cast<SdbSymbol*>(*next)->Value - Value : 1;
      }
      if (chunk == 0) chunk = 1;
    } else if (uint32_t next = DistanceToNextSymbol(Kind, Value); next && next < chunk) {
      chunk = next;  // the lines never run into the next symbol
    }
    if (chunk > Remaining) chunk = Remaining;
    if (label.size() > 25) label.resize(25);
    while (chunk) {
      if (ZvLongWorkShouldStop()) return Remaining;
      const uint32_t n = chunk < 16 ? chunk : 16;
      uint8_t bytes[16] = {}, unread[16] = {};
      // Bytes the target did not deliver are no contents: they show as ??, as the end line
      // says, never as what a failed read left in the buffer.
      (void)ReadViewBytes(Reader, Kind, Value, bytes, unread, n);  // unread marks each byte
      if (Reader.LinkFailed()) return Remaining;
      FilePrintf(File, "%-25s %s: ", label.c_str(), Loc(Kind, Value, false).c_str());
      for (uint32_t i = 0; i < n; ++i) {
        if (unread[i])
          FilePrintf(File, "?? ");
        else
          FilePrintf(File, "%02X ", bytes[i]);
      }
      FilePrintf(File, "\n");
      Value += n;
      Remaining -= n;
      chunk -= n;
    }
  }
  return 0;
}

void DumpSymbolTree(int32_t Kind, uint32_t Value) {
  SdbIter it = SdbFindSymbolByAddress(Kind, Value, nullptr);
  auto* s = it.Get<SdbSymbol>();
  if (!s || s->Kind != Kind || s->Value != Value) {
    ZvPrint("Symbol at %s not found.\n", Loc(Kind, Value, true).c_str());
    return;
  }
  const char* name = SdbSymbolName(s, false);
  const std::string file = TreeFileName(name);
  ZvPrint("Dumping to %s\n", file.c_str());
  ZvProcessEvents();
  std::FILE* f = Create(file.c_str());
  if (!f) return;
  FilePrintf(f, "%s (RAM)\r\n", name);
  TargetReader reader;
  TreeReader = &reader;
  DumpTypeNode(f, 1, s, name, Kind, Value, s->Type);
  TreeReader = nullptr;
  const bool written = std::fclose(f) == 0;
  if (!written)
    ZvPrint("Cannot write %s: %s\n", file.c_str(), safefile::FailureText(errno).c_str());
  else if (reader.LinkFailed())
    ZvPrint("Error: the target did not answer; %s leaves out what could not be read.\n", file.c_str());
  else if (reader.UnreadBytes())
    ZvPrint("Error: pointers could not be read; %s leaves out where they lead.\n", file.c_str());
  else if (ZvStopRequested())
    ZvPrint("Stopped: %s holds only the part dumped before the stop.\n", file.c_str());
  else
    ZvPrint("Done.\n");
}

void DumpTreeLine(std::FILE* File, int32_t Level, const char* Name, uint32_t Address, uint32_t Size,
                  const char* Tag) {
  for (int32_t i = 0; i < Level; ++i) FilePrintf(File, "\t");
  FilePrintf(File, "%s [%06X..%06X] %s\r\n", Name, Address, Address + Size - 1, Tag);
}

void DumpTypeNode(std::FILE* File, int32_t Level, SdbSymbol* Symbol, const char* Name, int32_t Kind,
                  uint32_t Address, int32_t Type) {
  SdbTypeTable* types = SdbSymbolTypes(Symbol);
  // typedefs and attributes lead to the same node again; the walk along them is bounded
  for (int steps = 0; steps < 64; ++steps) {
    SdbType* t = SdbTypeAt(types, Type);
    if (!t) {
      FilePrintf(File, "Error: type index %X\r\n", unsigned(Type));
      ZvPrint("Error: type index %X\n", unsigned(Type));
      return;
    }
    if (Level > kMaxLevel) {
      FilePrintf(File, "\r\nError: Recursion overflow\r\n");
      return;
    }
    const int32_t kind = t->Kind;
    char tag[40];
    static const char* const kBasic[] = {"{int}",  "{unsigned}", "{bool}",  "{char}", "{uchar}",
                                         "{wchar}", "{short}",   "{ushort}", "{long}", "{ulong}"};
    if (kind >= 2 && kind <= 11) {
      DumpTreeLine(File, Level, Name, Address, uint32_t(SdbBasicTypeSize(kind)), kBasic[kind - 2]);
      return;
    }
    switch (kind) {
      case kTypeTypedef: Type = t->W[0]; continue;
      case kTypeQualified:
      case kTypeAttributed: Type = t->W[1]; continue;
      case kTypePointer: {
        DumpTreeLine(File, Level, Name, Address, 4, "{ptr}");
        if (!std::strcmp(Name, "Flink") || !std::strcmp(Name, "Blink")) return;
        // A pointer the target did not deliver leads nowhere: nothing is dumped where a failed
        // read's value would point.
        TargetReader own;
        TargetReader& reader = TreeReader ? *TreeReader : own;
        uint8_t bytes[4] = {}, unread[4] = {};
        if (!ReadViewBytes(reader, Kind, Address, bytes, unread, 4)) {
          for (int32_t i = 0; i <= Level; ++i) FilePrintf(File, "\t");
          FilePrintf(File, reader.LinkFailed() ? "(not read: the target did not answer)\r\n"
                                               : "(not read: the pointer could not be read)\r\n");
          return;
        }
        DumpTypeNode(File, Level + 1, Symbol, Name, Kind, GetTargetU32(bytes), t->W[0]);
        return;
      }
      case kTypeArray: {
        const uint32_t count = uint32_t(t->W[2]);
        // a record without its total size (float and double elements among them) gets
        // the size of its type
        uint32_t total = uint32_t(t->W[1]);
        if (!total) total = uint32_t(SdbTypeSize(types, Type));
        std::snprintf(tag, sizeof tag, "{array[%u]}", count);
        DumpTreeLine(File, Level, Name, Address, total, tag);
        const uint32_t element = count ? total / count : 0;
        for (uint32_t i = 0; i < count; ++i) {
          // A large array is long work: a stop request (SIGTERM) ends the walk here.
          if (ZvLongWorkShouldStop()) return;
          char element_name[32];
          std::snprintf(element_name, sizeof element_name, "Element %u", i);
          DumpTypeNode(File, Level + 1, Symbol, element_name, Kind, Address + i * element, t->W[0]);
        }
        return;
      }
      case kTypeEnum:
        DumpTreeLine(File, Level, Name, Address, uint32_t(SdbBasicTypeSize(t->W[1])), "{enum}");
        return;
      case kTypeStruct: {
        std::string own = Name;
        if (own.empty()) own = t->W[2] == 2 ? "union" : "struct";
        DumpTreeLine(File, Level, own.c_str(), Address, uint32_t(t->W[1]), "{struct}");
        for (int32_t i = 0; i < t->W[3]; ++i) {
          const SdbMember& m = t->Members()[i];
          std::string member = SdbNameText(SdbSymbolNames(Symbol), m.Name, false);
          DumpTypeNode(File, Level + 1, Symbol, member.c_str(), Kind, Address + uint32_t(m.Offset), m.Type);
        }
        return;
      }
      case kTypeBitField:
        std::snprintf(tag, sizeof tag, "{bits:%u@%u}", unsigned(t->W[0]), unsigned(t->W[1]));
        DumpTreeLine(File, Level, Name, Address, 1, tag);
        return;
      case kTypeFunction: return;
      default:
        FilePrintf(File, "Error: {type 0x%X} %s\r\n", unsigned(kind), Name);
        ZvPrint("Error: {type 0x%X} %s\n", unsigned(kind), Name);
        return;
    }
  }
}
