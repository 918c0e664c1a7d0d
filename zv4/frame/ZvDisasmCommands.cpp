#include "ZvDisasmCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "CpuHooks.h"
#include "SafeFile.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "Win32Error.h"
#include "ZvAddressExpr.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvHelpers.h"
#include "ZvLongWork.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvViewForm.h"
#include "ZvWidgets.h"

namespace {
constexpr int kWindow = 8;             // bytes the disassembler is always given
constexpr int kPageLines = 25;         // instructions of one "u" page
constexpr uint32_t kFunctionMax = 65536;
constexpr const char* kRule = "==============================";
constexpr const char* kFileName = "Disasm.Txt";

std::string Padded(int32_t Space, uint32_t Address) {
  SdbLocation loc(Space, Address);
  return loc.Text(true);
}

std::string SymbolColumn(int32_t Space, uint32_t Address) {
  char name[kSymbolTextMax + 1];
  SymbolNameAt(name, Space, Address, 16);
  return name;
}

// The disassembler's byte window. After an instruction of length L the 8 - L bytes not
// used move to the front and only the missing bytes are fetched.
class ByteWindow {
 public:
  template <typename Fetch>
  void Fill(uint32_t Address, Fetch Get) {
    for (int i = Held; i < kWindow; ++i) Bytes[i] = Get(Address + uint32_t(i));
    Held = kWindow;
  }
  void Consume(int Length) {
    Length = std::clamp(Length, 0, kWindow);
    std::memmove(Bytes, Bytes + Length, size_t(kWindow - Length));
    Held = kWindow - Length;
  }
  uint8_t Bytes[kWindow] = {};
  int Held = 0;
};

// One instruction: its text and length (1 to 8).
int Disassemble(char* Text, int32_t Space, uint32_t Address, const uint8_t* Bytes) {
  uint16_t length = 0;
  Text[0] = 0;
  if (CpuHooks.CpuDisassemble) CpuHooks.CpuDisassemble(Text, Space, Address, Bytes, &length);
  if (!CpuHooks.CpuDisassemble) std::snprintf(Text, 256, ".byte\t0x%02x", Bytes[0]);
  return std::clamp(int(length), 1, kWindow);
}

// The byte column: the instruction's bytes, two blanks for each other window byte.
std::string ByteColumn(const uint8_t* Bytes, int Length) {
  std::string out;
  char hex[4];
  for (int i = 0; i < kWindow; ++i) {
    if (i < Length) {
      std::snprintf(hex, sizeof hex, "%02X", Bytes[i]);
      out += hex;
    } else {
      out += "  ";
    }
  }
  return out;
}

// The line of a run of bytes that could not be read, in the layout of an instruction line:
// "??" where the bytes would be.
std::string GapLine(int32_t Space, uint32_t At, uint32_t Length) {
  char text[64];
  std::snprintf(text, sizeof text, "?? (0x%X bytes could not be read)", Length);
  return std::string("??") + std::string(2 * kWindow - 2, ' ') + " " + Padded(Space, At) + " " +
         SymbolColumn(Space, At) + " " + text;
}

// ---- the "u" view -------------------------------------------------------------------------

struct DisasmViewData {
  int32_t Space;
  uint32_t Address;  // the next instruction
};

void ShowPage(DisasmViewData* Data) {
  if (!CurrentView) return;
  uint32_t next = Data->Address;
  for (const std::string& line : DisasmPage(Data->Space, Data->Address, kPageLines, &next)) {
    CurrentView->Print(line.c_str());
    CurrentView->NewLine();
  }
  Data->Address = next;
}

void DisasmViewKey(void* UserData, int Key) {
  if (Key != ' ' || !CurrentView) return;
  CurrentView->Clear();
  ShowPage(static_cast<DisasmViewData*>(UserData));
}

// ---- the file -------------------------------------------------------------------------------

// Writes one line and its CR LF.
void Line(std::FILE* File, const char* Format, ...) __attribute__((format(printf, 2, 3)));
void Line(std::FILE* File, const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  std::vfprintf(File, Format, args);
  va_end(args);
  std::fputs("\r\n", File);
}

// The file is written in whatever the working folder is (a project's, maybe shared),
// through the one file helper: a link planted under its name is not followed, only a
// plain file is replaced (a pipe is not waited on), by a new file renamed over it.
std::FILE* OpenDisasmFile() {
  ZvPrint("Disassembling to Disasm.Txt\n");
  int error = 0;
  std::string notice;
  std::FILE* file = safefile::OpenFileStream(kFileName, &error, &notice);
  if (!file)
    ZvPrint("Cannot open Disasm.Txt: %s\n", safefile::FailureText(error).c_str());
  else if (!notice.empty())
    ZvPrint("Disasm.Txt: %s.\n", notice.c_str());
  return file;
}

void CloseDisasmFile(std::FILE* File) {
  std::fclose(File);
  ZvPrint("Done.\n");
}

void ModuleHeader(std::FILE* File, const SdbModule* Module) {
  ZvPrint("%.255s\n", Module->Name);
  ZvProcessEvents();
  Line(File, "%s", kRule);
  Line(File, "Module %s", Module->Name);
  Line(File, "%s", kRule);
  Line(File, "%s", "");
}

bool IsElf(const SdbModule* Module) { return Module->Database && Module->Database->Format == kFmtElf; }

// The function symbols of a module, in the module's order.
std::vector<SdbSymbol*> Functions(SdbModule* Module) {
  std::vector<SdbSymbol*> out;
  for (int32_t i = 0, n = Module->SymIdx.Count(); i < n; ++i) {
    auto* s = static_cast<SdbSymbol*>(Module->SymIdx.At(i));
    if (SdbSymbolClass(s) == 32) out.push_back(s);
  }
  return out;
}

// Reader: the target is read (through it) where the loaded image lacks the bytes; null: never.
void WriteFunction(std::FILE* File, const SdbSymbol* S, TargetReader* Reader) {
  uint32_t size = std::min(SdbSymbolSize(S), kFunctionMax);
  if (!size) return;
  std::vector<uint8_t> bytes(size);
  // Where it runs (an image may be written elsewhere); the images' verdict says whether they
  // hold every byte of it, never the bytes' values.
  const bool missing = !SdbReadProgramCode(S->Kind, S->Value, bytes.data(), size);
  const char* name = SdbSymbolName(S, false);
  if (Reader) {
    std::vector<uint8_t> unread(size);
    if (missing && !ReadViewBytes(*Reader, S->Kind, S->Value, bytes.data(), unread.data(), size)) {
      // What the target did not give is no code: the function's line says so instead.
      Line(File, "%s", GapLine(S->Kind, S->Value, size).c_str());
      Line(File, "%s", "");
      return;
    }
  }
  if (ZvConfig.Cpu == kCpuCortexM)
    DumpFunctionObjdump(File, S->Kind, S->Value, size, bytes.data(), name);
  else
    DumpFunction(File, S->Kind, S->Value, size, bytes.data(), name);
}

void WriteModule(std::FILE* File, SdbModule* Module) {
  ModuleHeader(File, Module);
  if (!IsElf(Module)) {
    for (int32_t i = 0, n = Module->CodeIdx.Count(); i < n; ++i) {
      auto* c = static_cast<SdbCode*>(Module->CodeIdx.At(i));
      uint32_t left = 0;
      const uint8_t* bytes = SdbFindCode(c->Kind, c->Address, &left);
      DumpCodeBlock(File, c->Kind, c->Address, c->Length, bytes ? bytes : c->Data);
    }
    return;
  }
  for (SdbSymbol* s : Functions(Module)) WriteFunction(File, s, nullptr);
}

bool SameNoCase(const char* A, const char* B) { return strcasecmp(A, B) == 0; }

// Walks an instruction stream of Size bytes at Address, its bytes from Source (offset ->
// byte); Each (address, bytes, length, text) per instruction. The window holds 0xFF where
// the stream has no bytes left. Stop, asked between instructions, ends the walk early:
// false then.
template <typename Source, typename GapFn, typename StopFn, typename Fn, typename GapEach>
bool WalkCodeFrom(int32_t Space, uint32_t Address, uint32_t Size, Source Byte, GapFn Gap, StopFn Stop, Fn Each,
                  GapEach EachGap) {
  ByteWindow window;
  char text[256];
  for (uint32_t offset = 0; offset < Size;) {
    if (Stop()) return false;
    // Bytes that could not be read are no code: their run is one marked line, and the window
    // starts afresh behind it.
    if (const uint32_t run = Gap(offset)) {
      EachGap(Address + offset, run);
      window.Held = 0;
      offset += run;
      continue;
    }
    // An unread byte ahead ends the stream for this instruction as the end of the block does.
    uint32_t readable = kWindow;
    for (uint32_t i = 1; i < uint32_t(kWindow) && offset + i < Size; ++i)
      if (Gap(offset + i)) {
        readable = i;
        break;
      }
    window.Held = std::min(window.Held, int(readable));
    window.Fill(offset, [&](uint32_t At) { return At < Size && At - offset < readable ? Byte(At) : uint8_t(0xFF); });
    int length = Disassemble(text, Space, Address + offset, window.Bytes);
    if (uint32_t(length) > readable) {
      // The instruction would take bytes that could not be read: none of it is shown.
      const uint32_t run = readable + Gap(offset + readable);
      EachGap(Address + offset, run);
      window.Held = 0;
      offset += run;
      continue;
    }
    Each(Address + offset, window.Bytes, length, text);
    window.Consume(length);
    offset += uint32_t(length);
    if (offset < uint32_t(length)) break;  // the last instruction ended at 2^32
  }
  return true;
}

// Walks an instruction stream held in Bytes.
template <typename Fn>
void WalkCode(int32_t Space, uint32_t Address, uint32_t Size, const uint8_t* Bytes, Fn Each) {
  WalkCodeFrom(
      Space, Address, Size, [&](uint32_t At) { return Bytes ? Bytes[At] : uint8_t(0xFF); },
      [](uint32_t) { return 0u; }, [] { return false; }, Each, [](uint32_t, uint32_t) {});
}

// The length of the run of unread bytes at Offset (0 when the byte was read), within Size.
uint32_t UnreadRun(const uint8_t* Unread, uint32_t Offset, uint32_t Size) {
  uint32_t end = Offset;
  while (end < Size && Unread[end]) ++end;
  return end - Offset;
}
}  // namespace

// ---- "u" --------------------------------------------------------------------------------------

std::vector<std::string> DisasmPage(int32_t Space, uint32_t Address, int Count, uint32_t* Next) {
  // The page's bytes in one read through the views' reader: what could not be read is a
  // marked line, never taken for code.
  std::vector<std::string> lines;
  const uint32_t size = uint32_t(Count) * kWindow;
  std::vector<uint8_t> bytes(size), unread(size);
  TargetReader reader;
  (void)ReadViewBytes(reader, Space, Address, bytes.data(), unread.data(), size);  // unread marks each byte
  uint32_t next = Address;
  WalkCodeFrom(
      Space, Address, size, [&](uint32_t At) { return bytes[At]; },
      [&](uint32_t At) { return UnreadRun(unread.data(), At, size); }, [&] { return int(lines.size()) >= Count; },
      [&](uint32_t At, const uint8_t* Window, int Length, const char* Text) {
        lines.push_back(ByteColumn(Window, Length) + " " + Padded(Space, At) + " " + SymbolColumn(Space, At) + " " + Text);
        next = At + uint32_t(Length);
      },
      [&](uint32_t At, uint32_t Length) {
        lines.push_back(GapLine(Space, At, Length));
        next = At + Length;
      });
  if (Next) *Next = next;
  return lines;
}

void DisassembleView(uint32_t Space, uint32_t Address) {
  auto* data = static_cast<DisasmViewData*>(ViewCreate(sizeof(DisasmViewData), nullptr, &DisasmViewKey));
  if (!data || !CurrentView) {
    ZvPrint("ViewCreate failed.\n");
    return;
  }
  CurrentView->SetSize(78, 25, 25);
  SdbLocation loc(int32_t(Space), Address);
  char title[128];
  std::snprintf(title, sizeof title, "Disassembly from %s (press space for more)", loc.Text(false));
  HostViewSetTitle(title);
  data->Space = int32_t(Space);
  data->Address = Address;
  ShowPage(data);
}

// ---- "Disasm.Txt" -----------------------------------------------------------------------------

void DisasmModulesToFile(const char* ModuleName) {
  std::FILE* file = OpenDisasmFile();
  if (!file) return;
  bool written = false;
  if (g_SdbRoot)
    for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase)
      for (SdbModule* m = db->FirstModule; m; m = m->NextModule) {
        if (ModuleName && !SameNoCase(m->Name, ModuleName)) continue;
        WriteModule(file, m);
        written = true;
        if (ModuleName) break;  // the first module of that name in each file
      }
  if (ModuleName && !written) ZvPrint("Module %.255s not found.\n", ModuleName);
  CloseDisasmFile(file);
}

namespace {
// A code block's lines, its bytes from Source; false when Stop ended it early (below).
template <typename Source, typename GapFn, typename StopFn>
bool DumpCodeBlockFrom(std::FILE* File, int32_t Space, uint32_t Address, uint32_t Size, Source Byte, GapFn Gap,
                       StopFn Stop);
}  // namespace

void DisasmRangeToFile(uint32_t Space, uint32_t Address, uint32_t Size) {
  DisasmToFile(Space, Address, Size, Address && Size);
}

void DisasmToFile(uint32_t Space, uint32_t Address, uint32_t Size, bool Area) {
  Area = Area && Size;
  // The range lies in its space: past its end (MaxAddress, the end of its areas) or in a
  // space the CPU lacks it is refused, not wrapped.
  if (Area) {
    RangeRules rules;
    TargetRange range;
    std::string refusal;
    if (!CheckTargetRange(int32_t(Space), Address, Size, rules, &range, &refusal)) {
      ZvPrint("Error: %s; nothing disassembled.\n", refusal.c_str());
      return;
    }
  }
  // A range is read from the target: without one to read there is nothing to disassemble.
  if (Area && RefuseTargetCommand(TargetUse::Reach)) return;
  std::FILE* file = OpenDisasmFile();
  if (!file) return;
  TargetReader reader;
  if (Area) {
    // Read a block at a time as the walk gets there, so that a large range needs no buffer
    // of its size; between instructions events run and a stop request (SIGTERM) ends it, as
    // does a link that stopped answering.
    // Two blocks are held: the walk looks a few bytes ahead into the next one.
    constexpr uint32_t kBlock = 0x10000;
    struct Held {
      uint64_t Start = UINT64_MAX;
      std::vector<uint8_t> Bytes = std::vector<uint8_t>(kBlock), Unread = std::vector<uint8_t>(kBlock);
    } held[2];
    auto load = [&](uint32_t At) -> Held& {
      const uint32_t start = At - At % kBlock;
      Held& h = held[(start / kBlock) % 2];
      if (h.Start != start) {
        // Unread marks each byte that could not be read: the walk asks it per byte.
        (void)ReadViewBytes(reader, int32_t(Space), Address + start, h.Bytes.data(), h.Unread.data(),
                            std::min(kBlock, Size - start));
        h.Start = start;
      }
      return h;
    };
    auto byte = [&](uint32_t At) { return load(At).Bytes[At % kBlock]; };
    auto gap = [&](uint32_t At) {
      const Held& h = load(At);
      return UnreadRun(h.Unread.data(), At % kBlock, std::min(kBlock, uint32_t(Size - h.Start)));
    };
    const bool whole = DumpCodeBlockFrom(file, int32_t(Space), Address, Size, byte, gap,
                                         [&] { return reader.LinkFailed() || ZvLongWorkShouldStop(); });
    if (!whole || reader.UnreadBytes()) {
      std::fclose(file);
      if (reader.LinkFailed())
        ZvPrint("Error: the target did not answer; Disasm.Txt ends where it stopped.\n");
      else if (!whole)
        ZvPrint("Stopped.\n");
      else
        ZvPrint("Error: 0x%llX bytes could not be read; Disasm.Txt marks them ??.\n",
                static_cast<unsigned long long>(reader.UnreadBytes()));
      return;
    }
  } else if (g_SdbRoot) {
    for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase)
      for (SdbModule* m = db->FirstModule; m; m = m->NextModule) {
        ModuleHeader(file, m);
        for (SdbSymbol* s : Functions(m)) WriteFunction(file, s, &reader);
      }
    if (reader.UnreadBytes()) {
      std::fclose(file);
      ZvPrint(reader.LinkFailed() ? "Error: the target did not answer; Disasm.Txt marks the functions it did not give ??.\n"
                                  : "Error: functions could not be read; Disasm.Txt marks them ??.\n");
      return;
    }
  }
  CloseDisasmFile(file);
}

void DisasmModule(std::FILE* File, SdbModule* Module) { WriteModule(File, Module); }

namespace {
template <typename Source, typename GapFn, typename StopFn>
bool DumpCodeBlockFrom(std::FILE* File, int32_t Space, uint32_t Address, uint32_t Size, Source Byte, GapFn Gap,
                       StopFn Stop) {
  Line(File, "%s", kRule);
  Line(File, "Code block: %s %u bytes", Padded(Space, Address).c_str(), Size);
  Line(File, "%s", kRule);
  Line(File, "%s", "");
  const auto gapLine = [&](uint32_t At, uint32_t Length) { Line(File, "%s", GapLine(Space, At, Length).c_str()); };
  const bool whole = WalkCodeFrom(Space, Address, Size, Byte, Gap, Stop, [&](uint32_t At, const uint8_t* Window, int Length, const char* Text) {
    std::fprintf(File, "%s %s %s %-32s ", ByteColumn(Window, Length).c_str(), Padded(Space, At).c_str(),
                 SymbolColumn(Space, At).c_str(), Text);
    if (CpuHooks.CpuNextPcs) {
      for (uint8_t step = 0; step < 2; ++step) {
        uint8_t flag = step;
        CpuLocation next{0, 0}, target{0, 0};
        CpuHooks.CpuNextPcs(Space, At, uint16_t(Length), &flag, &next, &target);
        std::fprintf(File, "s=%u bk1=%s ", flag, Padded(next.Space, next.Address).c_str());
        if (next.Address)
          std::fprintf(File, "%-8d bk2=%s ", int32_t(next.Address - At), Padded(target.Space, target.Address).c_str());
        else
          std::fprintf(File, "         bk2=%s ", Padded(target.Space, target.Address).c_str());
        if (target.Address)
          std::fprintf(File, "%-8d", int32_t(target.Address - At));
        else
          std::fprintf(File, "        ");
      }
    }
    Line(File, "%s", "");
  }, gapLine);
  Line(File, "%s", "");
  return whole;
}
}  // namespace

void DumpCodeBlock(std::FILE* File, int32_t Space, uint32_t Address, uint32_t Size, const uint8_t* Bytes) {
  DumpCodeBlockFrom(
      File, Space, Address, Size, [&](uint32_t At) { return Bytes ? Bytes[At] : uint8_t(0xFF); },
      [](uint32_t) { return 0u; }, [] { return false; });
}

void DumpFunction(std::FILE* File, int32_t Space, uint32_t Address, uint32_t Size, const uint8_t* Bytes,
                  const char* Name) {
  Line(File, "                  \t\t.ent\t%s", Name);
  Line(File, "                  \t%s:", Name);
  WalkCode(Space, Address, Size, Bytes, [&](uint32_t At, const uint8_t* Window, int Length, const char* Text) {
    std::fprintf(File, "    %04X ", At - Address);
    for (int i = 0; i < Length; ++i) std::fprintf(File, "%02X", Window[i]);
    for (int i = Length; i < 4; ++i) std::fputs("  ", File);
    Line(File, " \t\t%s", Text);
  });
  Line(File, "                  \t\t.end\t%s", Name);
  Line(File, "%s", "");
}

void DumpFunctionObjdump(std::FILE* File, int32_t Space, uint32_t Address, uint32_t Size, const uint8_t* Bytes,
                         const char* Name) {
  Line(File, "%08x <%s>:", Address, Name);
  ByteWindow window;
  char text[256];
  for (uint32_t offset = 0; offset < Size;) {
    window.Fill(offset, [&](uint32_t At) { return At < Size ? Bytes[At] : uint8_t(0xFF); });
    int length = Disassemble(text, Space, Address + offset, window.Bytes);
    const uint8_t* b = window.Bytes;
    std::fprintf(File, "%8x:\t", Address + offset);
    if (!std::strncmp(text, ".word", 5)) {
      std::fprintf(File, "%08x ", GetTargetU32(b));
      length = 4;
    } else if (!std::strncmp(text, ".short", 6)) {
      std::fprintf(File, "%04x     ", GetTargetU16(b));
      length = 2;
    } else if (!std::strncmp(text, ".byte", 5)) {
      std::fprintf(File, "%02x       ", b[0]);
      length = 1;
    } else if (length == 2) {
      std::fprintf(File, "%04x     ", GetTargetU16(b));
    } else if (length == 4) {
      std::fprintf(File, "%04x %04x", GetTargetU16(b), GetTargetU16(b + 2));
    } else {
      for (int i = 0; i < length; ++i) std::fprintf(File, "%02x", b[i]);
    }
    Line(File, " \t%s", text);
    window.Consume(length);
    offset += uint32_t(length);
  }
  Line(File, "%s", "");
}

// ---- the disassembly commands --------------------------------------------------------------

namespace {
// "u" without an address: from the PC, read anew when the CPU module can.
void DisassembleAtPc() {
  CpuLocation pc = CpuHooks.CpuPc;
  if (CpuHooks.CpuReadPc) {
    CpuHooks.CpuReadPc();
    pc = CpuHooks.CpuPc;
  }
  if (pc.Space == 0) pc.Space = int32_t(CodeSpace);
  DisassembleView(uint32_t(pc.Space), pc.Address);
}

QByteArray Word(const ZvCommandArgs& Args, int Index) {
  return Index < Args.size() ? Args[Index].toString().toLocal8Bit() : QByteArray();
}
}  // namespace

ZV_COMPONENT(DisasmCommands, kLayerFrame) {
  AddCommandHandler("u", [](const ZvCommandArgs& A) {
    if (A.isEmpty())
      DisassembleAtPc();
    else
      DisassembleView(uint32_t(ArgSpace(A[0])), ArgAddress(A[0]));
  });
  AddCommandHandler("!uf-", [](const ZvCommandArgs&) { DisasmModulesToFile(nullptr); });
  AddCommandHandler("!uf", [](const ZvCommandArgs& A) { DisasmModulesToFile(Word(A, 0).constData()); });
  AddCommandHandler("!ur", [](const ZvCommandArgs& A) {
    // An address given is an area, also address 0; without a size every function.
    const bool at = !A.isEmpty();
    DisasmToFile(at ? uint32_t(ArgSpace(A[0])) : CodeSpace, at ? ArgAddress(A[0]) : 0u, ArgNumber(A, 1), at);
  });
}
