/*
 * Walks the kernel's task list on the target into a list of processes, and translates addresses
 * between the relocatable space and the target through the mapped ones. LookupSymbols has to
 * succeed first: it stores the task offsets and the location of init_task, without which Refresh
 * does nothing. Refresh matches tasks to entries by position and rebuilds an entry when its pid
 * differs or a read failed before, so Mapped outlives a refresh. MakeCurrent moves Mapped between
 * processes, and both translations use just the entries that have code, an image and Mapped.
 */
#include "ProcessView.h"

#include <algorithm>
#include <cctype>

#include "OsViewSupport.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "ThreadRows.h"
#include "ZvAddressExpr.h"
#include "ZvSymbolLookup.h"

ProcessList Processes;

namespace {
// A member of the memory descriptor that active_mm points to.
uint32_t MmOffset(const char* Member) {
  // Follows the types from init_task over active_mm and its pointer target to Member. When that
  // chain breaks, the member is searched from init_task itself; without a usable init_task the
  // offset is 0.
  int found = 0;
  SdbSymbol* s = FindGlobalSymbol(&found, "init_task");
  if (found != 2) return 0;
  SdbDatabase* db = SdbSymbolDatabase(s);
  const SdbMember* mm = SdbFindMember(db, s->Type, "active_mm");
  const SdbType* p = mm ? SdbTypeAt(&db->Types, mm->Type) : nullptr;
  const SdbMember* m = p && p->Kind == kTypePointer ? SdbFindMember(db, p->W[0], Member) : nullptr;
  return m ? uint32_t(m->Offset) : MemberOffset("init_task", Member);
}
}  // namespace

std::string FlatFlagsText(uint32_t Flags) {
  static const std::pair<uint32_t, const char*> kNames[] = {
      {0x10, "ktrace"}, {0x08, "gzdata"}, {0x04, "gzip"}, {0x02, "gotpic"}, {0x01, "ram"}};
  std::string text;
  for (const auto& [bit, name] : kNames)
    if (Flags & bit) text += (text.empty() ? "" : ",") + std::string(name);
  // 0x1F is the sum of the five named bits, so a new name needs its bit here too. 0x25 gives
  // "gzip,ram,0x20".
  const uint32_t rest = Flags & ~0x1Fu;
  if (rest) text += (text.empty() ? "" : ",") + FormatText("0x%X", rest);
  return text;
}

bool IsProcessName(const char* Bytes, size_t Length) {
  for (size_t i = 0; i < Length && Bytes[i]; ++i) {
    const char c = Bytes[i];
    if (!std::isalnum(uint8_t(c)) && c != '.' && c != '/' && c != '_') return false;
  }
  return true;
}

void ProcessList::ForgetSymbols() {
  Entries.clear();
  Rows.clear();
  ImageNames.clear();
  InitTask = {0, 0};
}

bool ProcessList::LookupSymbols() {
  ForgetSymbols();
  for (SdbDatabase* db = g_SdbRoot ? g_SdbRoot->FirstDatabase : nullptr; db; db = db->NextDatabase) {
    if (db->Format != kFmtElf || !(db->Flags & 1)) continue;
    std::string path = db->Path;
    // The result is compared with process names, so extension and folders go: "/work/httpd.gdb"
    // becomes "httpd".
    path = path.substr(0, path.rfind('.'));
    const size_t slash = path.find_last_of('/') != std::string::npos ? path.find_last_of('/') : path.find_last_of('\\');
    ImageNames.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
  }
  SdbLocation at;
  const char* t = "init_task";
  if (GetSymbolAddress(t, &at, kResolveSilent) != kAddrFound) return false;
  Off.Pid = MemberOffset(t, "pid");
  if (!Off.Pid) return false;
  InitTask = {at.Kind, at.Value};
  Off.Comm = MemberOffset(t, "comm");
  Off.Tasks = MemberOffset(t, "tasks");
  Off.ActiveMm = MemberOffset(t, "active_mm");
  Off.StartCode = MmOffset("start_code");
  Off.EndCode = MmOffset("end_code");
  Off.StartData = MmOffset("start_data");
  Off.StartBrk = MmOffset("start_brk");
  return true;
}

ProcessRowText ProcessList::RowOf(const ProcessEntry& E, bool ShowAll) const {
  ProcessRowText row;
  row.Text[0] = FormatText("%u", uint32_t(E.Pid));
  row.Text[1] = E.Name;
  row.Text[2] = E.FlagsUnread || E.MapUnread ? kOsUnread : FlatFlagsText(E.FlatFlags);
  if (E.MapUnread) {
    row.Text[3] = row.Text[4] = kOsUnread;
    row.Shown = ShowAll || E.Pid > 1;
  } else if (E.CodeStart) {
    row.Text[3] = FormatText("%X (%X)", E.CodeStart, E.CodeSize);
    row.Text[4] = FormatText("%X (%X)", E.DataStart, E.DataSize);
    row.Shown = ShowAll || E.Pid > 1;
  } else {
    row.Text[3] = row.Text[4] = "-";
    row.Shown = ShowAll;
  }
  row.Selectable = E.HasImage;
  return row;
}

bool ProcessList::Refresh(bool ShowAll) {
  if (!InitTask.Space) return false;
  const int32_t s = InitTask.Space;
  bool changed = false;
  uint32_t task = InitTask.Address;
  size_t i = 0;
  for (; i < kMaxProcesses; ++i) {
    // The list is a ring: coming back to init_task ends it, and entries past that point are stale.
    // The test of i lets the first pass through, which starts there.
    if (i > 0 && task == InitTask.Address) {
      if (Entries.size() > i) changed = true;
      Entries.resize(i);
      break;
    }
    // A task whose id, name or link could not be read ends the list there: nothing is
    // shown or followed from a failed read's fill.
    const OsRecord record(s, task, std::max({Off.Pid + 4, Off.Comm + 16, Off.Tasks + 4, Off.ActiveMm + 4}));
    // active_mm is left out here: without it the task still has a pid, a name and a link, and just
    // its map counts as unread.
    if (!record.Read(Off.Pid, 4) || !record.Read(Off.Comm, 16) || !record.Read(Off.Tasks, 4)) {
      if (Entries.size() > i) changed = true;
      Entries.resize(i);
      break;
    }
    if (i >= Entries.size()) {
      Entries.emplace_back();
      changed = true;
    }
    ProcessEntry& e = Entries[i];
    const int32_t pid = int32_t(record.Value(Off.Pid, 4));
    // A new entry starts with Pid -1, so it normally differs here and gets filled.
    if (pid != e.Pid || e.MapUnread || e.FlagsUnread) {
      changed = true;
      e = ProcessEntry();
      e.Pid = pid;
      uint32_t mm = 0;
      e.MapUnread = !record.Read(Off.ActiveMm, 4);
      if (!e.MapUnread) mm = record.Value(Off.ActiveMm, 4);
      if (mm) {
        const OsRecord map(s, mm, std::max({Off.StartCode, Off.EndCode, Off.StartData, Off.StartBrk}) + 4);
        e.MapUnread = !(map.Read(Off.StartCode, 4) && map.Read(Off.EndCode, 4) && map.Read(Off.StartData, 4) &&
                        map.Read(Off.StartBrk, 4));
        if (!e.MapUnread) {
          e.CodeStart = map.Value(Off.StartCode, 4);
          e.CodeSize = map.Value(Off.EndCode, 4) - e.CodeStart;
          e.DataStart = map.Value(Off.StartData, 4);
          e.DataSize = map.Value(Off.StartBrk, 4) - e.DataStart;
          e.HeaderAddress = e.CodeStart - 64;
          uint32_t flags = 0;
          e.FlagsUnread = !OsReadValue(s, uint64_t(e.HeaderAddress) + 36, 4, &flags);
          // The flat header is big-endian while OsReadValue uses the target's order: on a
          // little-endian target the bytes 00 00 00 01 arrive as 0x01000000, and the swap makes
          // them 1, "ram".
          e.FlatFlags = e.FlagsUnread ? 0 : __builtin_bswap32(flags);
        }
      }
      char comm[17] = {};
      std::copy_n(record.Data().begin() + Off.Comm, 16, comm);
      if (!IsProcessName(comm, 16)) {
        changed = changed || !Entries.empty();
        Entries.clear();
        Rows.clear();
        return changed;
      }
      if (e.CodeStart || e.MapUnread) {
        e.Name = comm;
        e.HasImage = !e.MapUnread && std::find(ImageNames.begin(), ImageNames.end(), e.Name) != ImageNames.end();
        // With two processes of one name the choice is left to MakeCurrent, so both lose Mapped.
        // The pid test skips an old entry of the same process: when 30 leaves the list 0, 30, 41,
        // the second position becomes 41 while the third still holds it.
        for (ProcessEntry& other : Entries)
          if (&other != &e && other.Pid != e.Pid && other.Name == e.Name) other.Mapped = e.Mapped = false;
      } else {
        e.Name = std::string("[") + comm + "]";
      }
    }
    // The link points at the tasks member of the next task, not at its start: 0x20001048 with an
    // offset of 0x48 gives 0x20001000.
    task = record.Value(Off.Tasks, 4) - Off.Tasks;
  }
  Rows.clear();
  for (const ProcessEntry& e : Entries) Rows.push_back(RowOf(e, ShowAll));
  return changed;
}

bool ProcessList::MakeCurrent(int32_t Pid, int32_t PreviousPid) {
  bool changed = false;
  auto byPid = [&](int32_t P) {
    return std::find_if(Entries.begin(), Entries.end(), [&](const ProcessEntry& e) { return e.Pid == P; });
  };
  if (auto prev = byPid(PreviousPid); PreviousPid >= 0 && prev != Entries.end() && prev->HasImage) {
    const std::string name = prev->Name;
    // Each process of the previous name is unmapped; the new one is mapped below, even if it
    // shares that name.
    for (ProcessEntry& e : Entries)
      if (e.Name == name && e.Mapped) e.Mapped = false, changed = true;
  }
  if (auto cur = byPid(Pid); cur != Entries.end() && cur->HasImage && !cur->Mapped) cur->Mapped = changed = true;
  return changed;
}

CpuLocation ProcessList::TargetToRel(CpuLocation At) const {
  if (At.Space != kLocAddress) return At;
  for (const ProcessEntry& e : Entries) {
    if (!e.CodeStart || !e.Mapped || !e.HasImage) continue;
    // Subtracting before comparing avoids an overflow of start plus size near the top of the
    // address space. With code at 0x1000 (size 0x200) and data at 0x8000, address 0x8010 becomes
    // 0x210.
    if (At.Address >= e.CodeStart && At.Address - e.CodeStart < e.CodeSize) return {kLocRelocatable, At.Address - e.CodeStart};
    if (At.Address >= e.DataStart && At.Address - e.DataStart < e.DataSize)
      return {kLocRelocatable, At.Address - e.DataStart + e.CodeSize};
  }
  return At;
}

CpuLocation ProcessList::RelToTarget(CpuLocation At) const {
  if (At.Space != kLocRelocatable) return At;
  for (const ProcessEntry& e : Entries) {
    if (!e.CodeStart || !e.Mapped || !e.HasImage) continue;
    // The first mapped process decides. The data size is not checked: offsets from CodeSize up go
    // to the data, so with the values above 0x210 gives 0x8010.
    return At.Address < e.CodeSize ? CpuLocation{kLocAddress, At.Address + e.CodeStart}
                                   : CpuLocation{kLocAddress, At.Address - e.CodeSize + e.DataStart};
  }
  return At;
}
