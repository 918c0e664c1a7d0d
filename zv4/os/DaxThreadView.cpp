#include "DaxThreadView.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "OsAwareness.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvSymbolLookup.h"

namespace {
constexpr uint32_t kDaxPattern = 0xAAAAAAAAu, kIntPattern = 0xEEEEEEEEu, kGuard = 0xEFBEADDEu;
constexpr uint32_t kMaxTasks = 299;

const char* const kDaxStates[] = {
    "DAX_READY", "DAX_ACTIVE", "DAX_TASK_SUSPENDED", "DAX_FINISHED", "DAX_NOT_RUNNING", "DAX_RESET",
    "DAX_DELETED", "DAX_TIMER_STATE_FIRST", "DAX_SLEEP", "DAX_SEMA_WAIT_WITH_TIMEOUT",
    "DAX_QUEUE_WAIT_SEND_WITH_TIMEOUT", "DAX_QUEUE_WAIT_RECEIVE_WITH_TIMEOUT", "DAX_EVENT_WAIT_WITH_TIMEOUT",
    "DAX_MEMORY_WAIT_WITH_TIMEOUT", "DAX_MAILBOX_WAIT_SEND_WITH_TIMEOUT", "DAX_MAILBOX_WAIT_RECEIVE_WITH_TIMEOUT",
    "DAX_PACKET_WAIT_WITH_TIMEOUT", "DAX_PACKET_WAIT_RECEIVE_WITH_TIMEOUT", "DAX_PACKET_WAIT_SEND_WITH_TIMEOUT",
    "DAX_MUTEX_WAIT_WITH_TIMEOUT", "DAX_FNS_EVENT_WAIT_WITH_TIMEOUT", "DAX_TIMER_STATE_LAST", "DAX_SEMA_WAIT",
    "DAX_QUEUE_WAIT_RECEIVE", "DAX_QUEUE_WAIT_SEND", "DAX_EVENT_WAIT", "DAX_TIMER_WAIT", "DAX_MEMORY_WAIT",
    "DAX_SLEEP_EXPIRED", "DAX_MAILBOX_WAIT_RECEIVE", "DAX_MAILBOX_WAIT_SEND", "DAX_PACKET_WAIT",
    "DAX_PACKET_WAIT_RECEIVE", "DAX_PACKET_WAIT_SEND", "DAX_MUTEX_WAIT", "DAX_FNS_EVENT_WAIT", "DAX_TEMP"};

CpuLocation Lookup(const char* Name) {
  SdbLocation at;
  if (GetSymbolAddress(Name, &at, kResolveSilent) != kAddrFound) return {0, 0};
  return {at.Kind, at.Value};
}
}  // namespace

const char* DaxStateName(uint32_t Status) {
  return Status < std::size(kDaxStates) ? kDaxStates[Status] : nullptr;
}

void DaxThreadView::LookupSymbols() {
  Rows.clear();
  Anchor = Lookup("daxTaskAnchor");
  CountOffset = MemberOffset("daxTaskAnchor", "count");
  if (!CountOffset) CountOffset = MemberOffset("daxTaskAnchor", "codeCount");
  const char* t = "daxTaskActiveP";
  Off.Next = MemberOffset(t, "masterNextP");
  Off.Status = MemberOffset(t, "status");
  Off.UserId = MemberOffset(t, "userId");
  Off.TopOfStack = MemberOffset(t, "topOfStackP");
  Off.Stack = MemberOffset(t, "stackP");
  Off.StackSize = MemberOffset(t, "stackSize");
  Off.SuspendedWhere = MemberOffset(t, "suspendedWhereP");
}

void DaxThreadView::Fail(const std::string& Why) { SetMessageRow(Rows, Why); }

void DaxThreadView::Refresh(bool Full) {
  for (DaxThreadRow& r : Rows) std::fill(std::begin(r.Written), std::end(r.Written), false);
  if (!Anchor.Space) return Fail("");
  const uint32_t first = ReadTarget32(Anchor.Space, Anchor.Address);
  const uint32_t count = ReadTarget16(Anchor.Space, Anchor.Address + CountOffset);
  if (ZvConfig.Cpu != kCpuXtensa && !IsPlausibleTargetAddress(first))
    return Fail(FormatText("First task record %08X is not plausible", first));
  if (count < 1 || count > kMaxTasks) return Fail(FormatText("Task count %u is out of range", count));
  if (!Rows.empty() && Rows.front().Kind == kThreadRowMessage) Rows.clear();

  CpuLocation at{Anchor.Space, first};
  std::set<uint32_t> seen;
  size_t i = 0;
  for (; i < count; ++i) {
    if (!seen.insert(at.Address).second) return Fail(FormatText("Task list loops back to %08X", at.Address));
    bool full = Full;
    if (i >= Rows.size() || Rows[i].Kind != kThreadRowTask) {
      Rows.insert(Rows.begin() + long(i), DaxThreadRow());
      full = true;
    }
    if (!FillRow(Rows[i], full, &at)) return Fail(FormatText("Task record %08X is not plausible", at.Address));
  }
  bool changed = false;
  uint32_t rate = 0;
  const bool rates = DaxInterruptsPerSecond(&rate);
  const size_t wanted = i + 1 + (rates ? 2 : 0);
  const int kinds[3] = {kThreadRowInts, kThreadRowIntRate, kThreadRowCtxRate};
  bool ok = true;
  for (size_t k = 0; i + k < wanted; ++k) {
    bool full = Full;
    if (i + k >= Rows.size()) {
      Rows.emplace_back();
      Rows.back().Kind = kinds[k];
      full = true;
    } else if (Rows[i + k].Kind != kinds[k]) {
      changed = true;
      Rows[i + k] = DaxThreadRow();
      Rows[i + k].Kind = kinds[k];
      full = true;
    }
    ok = FillRow(Rows[i + k], full, nullptr) && ok;
  }
  Rows.resize(wanted);
  // The next refresh builds every row anew.
  if (changed || !ok) LookupSymbols();
}

namespace {
// The CPU load of the row's tag from the profile cache, in hundredths of a percent.
void LoadColumn(DaxThreadRow& Row, bool Full) {
  const uint16_t load = DaxTaskLoad(Row.UserId);
  const bool mark = !Full && load != Row.Load;
  Row.Load = load;
  if (mark || Full) Row.Set(2, FormatText("%2u,%02u%% ", load / 100u, load % 100u), mark);
}
}  // namespace

bool DaxThreadView::FillRow(DaxThreadRow& Row, bool Full, const CpuLocation* At) {
  if (Row.Kind == kThreadRowTask) {
    if (!At || !IsPlausibleTargetAddress(At->Address)) return false;
    const uint32_t h = At->Address;
    const int32_t s = At->Space;
    Row.Space = s;
    Row.Handle = h;
    Row.Next = ReadTarget32(s, h + Off.Next);
    const uint8_t status = ReadTarget8(s, h + Off.Status);
    const uint32_t id = ReadTarget32(s, h + Off.UserId);
    Row.Scan.Base = ReadTarget32(s, h + Off.TopOfStack);
    Row.Scan.Size = ReadTarget16(s, h + Off.StackSize);
    const uint32_t where = ReadTarget32(s, h + Off.SuspendedWhere);
    Row.Scan.Pattern = kDaxPattern;
    const bool statusMark = !Full && (status != Row.Status || where != Row.SuspendedWhere);
    const bool idMark = !Full && id != Row.UserId;
    Row.Status = status;
    Row.UserId = id;
    Row.SuspendedWhere = where;
    if (Full) {
      Row.Scan.End = Row.Scan.Base + Row.Scan.Size;
      Row.Scan.Pos = Row.Scan.Base + 4;
      Row.Scan.State = 0;
      Row.Set(0, OsLocationText(s, h), false);
    }
    if (!IsPlausibleTargetAddress(Row.Next) || !IsPlausibleTargetAddress(Row.Scan.Base) ||
        !IsPlausibleTargetAddress(Row.Scan.End))
      return false;
    if (idMark || Full) Row.Set(1, DaxTaskTag(id), idMark);
    LoadColumn(Row, Full);
    if (statusMark || Full) {
      const char* name = DaxStateName(status);
      std::string text = name ? name : FormatText("status 0x%X", status);
      if (where) {
        char symbol[kSymbolTextMax + 1] = {};
        FormatSymbolAt(symbol, 1, where, nullptr);
        text += FormatText(" (%s)", symbol[0] ? symbol : FormatText("%08X", where).c_str());
      }
      Row.Set(5, text, statusMark);
    }
    const uint32_t before = Row.Scan.Pos;
    const bool overflow = ReadTarget32(1, Row.Scan.Base) != kGuard;
    StepStackScan(Row.Scan, kGuard, true);
    StackColumns(Row, Row.Scan, overflow, Row.Scan.Pos != before && Row.Scan.State > 1, Full);
    if (At) const_cast<CpuLocation*>(At)->Address = Row.Next;
    return true;
  }
  if (Row.Kind == kThreadRowInts) {
    Row.UserId = 0x494E5453;
    if (Full) {
      Row.Scan = StackScan();
      const CpuLocation start = Lookup("IStackStart");
      if (start.Space) {
        Row.Scan.Base = ReadTarget32(start.Space, start.Address);
        const CpuLocation end = Lookup("IStackEnd");
        Row.Scan.Size = end.Space ? ReadTarget32(end.Space, end.Address) - Row.Scan.Base : 0;
      }
      if (!Row.Scan.Base) {
        for (const char* name : {"VzIStack", "VtIStack"}) {
          int found = 0;
          if (SdbSymbol* sym = FindGlobalSymbol(&found, name); found == 2) {
            Row.Scan.Base = sym->Value;
            Row.Scan.Size = sym->Size;
            if (!Row.Scan.Size) {
              const int32_t t = SdbTypeSize(SdbSymbolTypes(sym), sym->Type);
              Row.Scan.Size = t > 0 ? uint32_t(t) : 0;
            }
            break;
          }
        }
      }
      Row.Scan.Pattern = kIntPattern;
      Row.Scan.End = Row.Scan.Base + Row.Scan.Size;
      Row.Scan.Pos = Row.Scan.Base;
      Row.Set(0, "", false);
      Row.Set(1, DaxTaskTag(Row.UserId), false);
      Row.Set(5, "-", false);
    }
    if (!IsPlausibleTargetAddress(Row.Scan.Base) || !IsPlausibleTargetAddress(Row.Scan.End)) return false;
    LoadColumn(Row, Full);
    const uint32_t lowest = ReadTarget32(1, Row.Scan.Base);
    const bool overflow = lowest != kGuard && lowest != kIntPattern;
    const uint32_t before = Row.Scan.Pos;
    StepStackScan(Row.Scan, kGuard, true);
    StackColumns(Row, Row.Scan, overflow, Row.Scan.Pos != before && Row.Scan.State > 1, Full);
    return true;
  }
  if (At) return true;
  uint32_t value = 0;
  if (Row.Kind == kThreadRowIntRate)
    DaxInterruptsPerSecond(&value);
  else if (Row.Kind == kThreadRowCtxRate)
    DaxContextSwitchesPerSecond(&value);
  else
    return false;
  FillRateRow(Row, value, &Row.Value, Full);
  return true;
}

void DaxThreadView::Select(const DaxThreadRow& Row) const {
  if (Row.Kind == kThreadRowTask)
    SelectThread(Row.Space, Row.Handle, Off.Stack);
  else
    SelectThread(0, 0, 0);
}

void DaxThreadView::SelectActive() const {
  const CpuLocation active = Lookup("daxTaskActiveP");
  if (!active.Space) return;
  const uint32_t task = ReadTarget32(active.Space, active.Address);
  for (const DaxThreadRow& row : Rows)
    if (row.Kind == kThreadRowTask && row.Space == active.Space && row.Handle == task) return Select(row);
}
