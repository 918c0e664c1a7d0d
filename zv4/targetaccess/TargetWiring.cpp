// Puts the target layer together with the rest of Zv4: the components of this build (the
// debug and CPU modules among them), the symbol services, the poll list's link test and the
// breakpoint table of "Zv4.ini" (its start-up steps are in TargetStartup.cpp).
#include <cstdio>
#include <cstring>
#include <string>

#include "Breakpoints.h"
#include "Sdb.h"
#include "TargetSeams.h"
#include "CpuHooks.h"
#include "ProbeBinding.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetWiring.h"
#include "ZvConfigSeams.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

namespace {
void ClearSavedBreakpoints() {
  UnloadBreakpoints();
  BptTable.Count = 0;
  std::memset(BptTable.Entries, 0, sizeof BptTable.Entries);
  BreakpointsKeptAsRead().clear();
}

// An entry the table does not take is kept as it was read: the project writes it back so.
bool KeepAsRead(const ConfigBreakpoint& Saved) {
  BreakpointsKeptAsRead().push_back(Saved);
  BreakpointsKeptAsRead().back().AsRead = true;
  return true;
}

bool IsWatchType(uint32_t Type) { return Type == kBptData || Type == kBptRead || Type == kBptWrite; }

// What a type that no project keeps is, for the line that leaves its entry out.
std::string NotKeptTypeText(uint32_t Type) {
  const std::string number = "type " + std::to_string(Type);
  switch (Type) {
    case kBptAny: return number + ", \"any type\", which only removals and searches use";
    case kBptRemoved: return number + ", a code breakpoint kind that is only ever removed";
    case kBptStep1:
    case kBptStep2: return number + ", a temporary stepping breakpoint, which only a step sets";
    case kBptStepOff1:
    case kBptStepOff2:
      return number + ", a temporary breakpoint of a software step off a breakpoint, which only that step sets";
    default: return number + ", which is no breakpoint type";
  }
}

// A breakpoint read from "Zv4.ini" is checked as what it is. Its type must be one a project
// keeps (code, data, read, write, profiling start and end): the step types and the keys of
// searches are the table's own, never a project's. An entry on a symbol is the symbol with
// its offset, whatever location was saved with it: checked once the symbol resolves (now,
// or when the symbols are loaded), and until then unresolved, listed and kept. An entry
// without a symbol is its location: a code address the CPU can run from, or bytes its data
// breakpoints can watch, as a typed "b", "bd", "br" or "bw" checks them. What is refused
// says so in one line and is kept as read; nothing of the project is dropped.
bool AddSavedBreakpoint(const ConfigBreakpoint& Saved) {
  const auto space = int32_t(Saved.Location.Kind);
  const std::string name = BreakpointName(Saved.Symbol.c_str(), Saved.Offset, space, Saved.Location.Value);
  if (!IsCodeBreakpointType(Saved.Type) && !IsWatchType(Saved.Type)) {
    ZvPrint("Error: Zv4.ini's breakpoint at %.200s has %s; it is left out.\n", name.c_str(),
            NotKeptTypeText(Saved.Type).c_str());
    return KeepAsRead(Saved);
  }
  if (Saved.Symbol.size() >= size_t(kBptSymbolSize)) {
    // A symbol cut to the table's field would name another symbol.
    ZvPrint("Error: Zv4.ini's breakpoint at %.200s names a symbol of %zu bytes, longer than the %d the breakpoint "
            "table holds; it is left out.\n",
            name.c_str(), Saved.Symbol.size(), kBptSymbolSize - 1);
    return KeepAsRead(Saved);
  }
  if (BptTable.Count >= kBptTableSize) {
    ZvPrint("Error: the breakpoint table is full (%u); Zv4.ini's breakpoint at %.200s is left out.\n",
            kBptTableSize, name.c_str());
    return KeepAsRead(Saved);
  }
  if (Saved.Symbol.empty()) {
    const std::string outcome = "Zv4.ini's breakpoint at " + name + " is left out";
    if (IsCodeBreakpointType(Saved.Type) ? TargetSeams.CodeLocationRefused(space, Saved.Location.Value, outcome.c_str())
                                         : TargetSeams.WatchRangeRefused(space, Saved.Location.Value, Saved.Size,
                                                                         outcome.c_str()))
      return KeepAsRead(Saved);
  }
  BptEntry& e = BptTable.Entries[BptTable.Count++];
  std::memset(&e, 0, sizeof e);
  e.Type = Saved.Type;
  e.Origin = Saved.Origin;
  e.Enabled = Saved.Enabled ? 1 : 0;
  e.Space = space;
  e.Address = Saved.Location.Value;
  e.Offset = Saved.Offset;
  e.Size = Saved.Size ? Saved.Size : 1;
  std::strncpy(e.Symbol, Saved.Symbol.c_str(), kBptSymbolSize - 1);
  // An entry on a symbol takes the symbol's location now, or waits unresolved until the
  // symbols are loaded.
  if (e.Symbol[0]) ResolveBreakpoint(e);
  else e.Resolved = 1;
  return true;
}

// The symbol services straight from the symbol database, until the address-expression
// layer puts its own in.
bool SymbolAtLocation(int32_t Space, uint32_t Address, char* Name, uint32_t Size,
                      uint32_t* Offset, SdbDatabase** Database) {
  uint32_t offset = 0;
  SdbSymbol* symbol = g_SdbRoot ? SdbSymbolAt(Space, Address, &offset) : nullptr;
  if (Name && Size) Name[0] = 0;
  if (Offset) *Offset = symbol ? offset : 0;
  if (Database) *Database = symbol ? SdbSymbolDatabase(symbol) : nullptr;
  if (!symbol) return false;
  if (Name && Size) std::snprintf(Name, Size, "%s", SdbSymbolName(symbol, true));
  return true;
}

int SymbolByName(const char* Name, int, CpuLocation* Out) {
  SdbSymbol* symbol = g_SdbRoot ? SdbFindSymbolByName(Name, nullptr).Get<SdbSymbol>() : nullptr;
  if (!symbol) return 0;
  *Out = {symbol->Kind, symbol->Value};
  return 2;
}

std::vector<SdbDatabase*> DatabasesWithCode() {
  std::vector<SdbDatabase*> out;
  for (SdbDatabase* d = g_SdbRoot ? g_SdbRoot->FirstDatabase : nullptr; d; d = d->NextDatabase)
    if (d->Codes.Count > 0) out.push_back(d);
  return out;
}

std::vector<ConfigBreakpoint> ListSavedBreakpoints() {
  std::vector<ConfigBreakpoint> out;
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    const BptEntry& e = BptTable.Entries[i];
    ConfigBreakpoint c;
    c.Type = e.Type;
    c.Origin = e.Origin;
    c.Symbol = e.Symbol;
    c.Location = {uint32_t(e.Space), e.Address};
    c.Offset = e.Offset;
    c.Size = e.Size;
    c.Enabled = e.Enabled != 0;
    out.push_back(std::move(c));
  }
  const std::vector<ConfigBreakpoint>& kept = BreakpointsKeptAsRead();
  out.insert(out.end(), kept.begin(), kept.end());
  return out;
}
}  // namespace

void WireTargetModules() {
  // The debug and CPU modules register themselves (ZV_COMPONENT in their folders).
  InstallComponents();
  // The symbol services, where the address-expression layer has not put its own in.
  const TargetServices& defaults = DefaultTargetServices();
  if (TargetSeams.SdbReadCode == defaults.SdbReadCode)
    TargetSeams.SdbReadCode = [](int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
      return SdbReadTargetCode(Space, Address, static_cast<uint8_t*>(Buffer), Length);
    };
  if (TargetSeams.FindSymbolAt == defaults.FindSymbolAt) TargetSeams.FindSymbolAt = SymbolAtLocation;
  if (TargetSeams.SymbolNameAt == defaults.SymbolNameAt)
    TargetSeams.SymbolNameAt = [](int32_t Space, uint32_t Address, char* Text, uint32_t Size) {
      char name[200];
      uint32_t offset = 0;
      if (!SymbolAtLocation(Space, Address, name, sizeof name, &offset, nullptr))
        Text[0] = 0;
      else if (offset)
        std::snprintf(Text, Size, "%s+0x%X", name, offset);
      else
        std::snprintf(Text, Size, "%s", name);
    };
  if (TargetSeams.GetSymbolAddress == defaults.GetSymbolAddress)
    TargetSeams.GetSymbolAddress = SymbolByName;
  if (TargetSeams.ResolveSymbolName == defaults.ResolveSymbolName)
    TargetSeams.ResolveSymbolName = SymbolByName;
  if (TargetSeams.CodeDatabases == defaults.CodeDatabases)
    TargetSeams.CodeDatabases = DatabasesWithCode;
  if (TargetSeams.ImageName == defaults.ImageName)
    TargetSeams.ImageName = [](SdbDatabase* D) { return SdbImageName(D); };
  PollHooks().LinkUp = [] { return ProbeLinkOk.load() != 0 && LastProbeError == 0 && !ProbeLost.load(); };
  PollHooks().JtagGetPin = [](int Pin) -> uint32_t { return JtagAccess.JtagGetPin(uint8_t(Pin)); };
  if (ConfigHooks.ListBreakpoints != ListSavedBreakpoints) {
    // "Zv4.ini" may have been read before the table took over: keep what it held.
    const std::vector<ConfigBreakpoint> kept =
        ConfigHooks.ListBreakpoints ? ConfigHooks.ListBreakpoints() : std::vector<ConfigBreakpoint>{};
    BreakpointsKeptAsRead().clear();
    ConfigHooks.ClearBreakpoints = ClearSavedBreakpoints;
    ConfigHooks.AddBreakpoint = AddSavedBreakpoint;
    ConfigHooks.ListBreakpoints = ListSavedBreakpoints;
    for (const ConfigBreakpoint& b : kept) AddSavedBreakpoint(b);
    // The project's entries are the table's now: an unchanged session saves them so.
    RetakeConfigBaseline();
  }
}
