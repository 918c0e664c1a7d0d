/*
 * Shows a target's CPU clock state, tick settings, clock user lists and clock drift as lines of
 * text. DisplayClockManager opens the view and forces a first poll with the code for loaded
 * symbols; from then on ClockPoll hands the poll code and the PC's time to ClockManager::Poll and
 * prints the lines it returns. That first poll has to come before the others, because it looks up
 * the symbols and fills the last values that later polls compare with. Change marks pile up in the
 * manager until a reset. The S key takes a separate path and writes the seconds counter directly.
 */
#include "ClockManagerView.h"

#include <QDateTime>
#include <algorithm>
#include <ctime>

#include "OsViewSupport.h"
#include "TargetMemory.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"
#include "ZvViewForm.h"

namespace {
constexpr FormId kClockId{0x4F534F43, 0x434C4F43, 0x34, 0};  // "OSOC" "CLOC"
// Twenty bytes hold five members of 4 bytes, and 32 bits fill one such value, so a bit's mask fits
// a uint32_t.
constexpr uint32_t kListBytes = 20, kListMembers = 5, kMaxBits = 32, kLineWidth = 114;
const char* const kUserLists[] = {"ScCpuUsers", "ScPer10Users", "ScCp1Users", "ScXtalUsers"};

struct ClockState {
  ClockManager Manager;
};

// The name of an enumeration value of a symbol's type.
std::string EnumName(const char* Symbol, uint32_t Value) {
  // An empty result means no enumeration type or no name for the value; Poll then prints the
  // number in hex instead.
  SdbSymbol* symbol = nullptr;
  SdbType* type = FindEnumOfSymbol(Symbol, &symbol);
  const char* name = type ? EnumValueName(symbol, type, int(Value)) : nullptr;
  return name ? name : "";
}

// The variable's value into *Value (0 when the program has no such variable); false when
// it could not be read (*Value then 0).
bool ReadWidth(CpuLocation At, int Width, uint32_t* Value) {
  *Value = 0;
  return !At.Space || OsReadValue(At.Space, At.Address, uint32_t(Width), Value);
}

void ClockPoll(void* UserData, int Code) {
  auto* S = *static_cast<ClockState**>(UserData);
  const int64_t ms = QDateTime::currentMSecsSinceEpoch();
  // Both times are taken right before the target is read, as a longer gap between them and the
  // reads would show up as drift.
  const std::vector<std::string> lines = S->Manager.Poll(Code, uint64_t(ms), LocalSecondsSince1970());
  // Only these codes clear the view. Other polls write over the old text from the home position,
  // which is why the lines carry trailing blanks: a shorter text has to cover a longer one.
  if (Code >= kPollSymbolsLoaded) {
    HostViewSetTitle("System Clocks");
    HostViewSetSize(50, 16, 16);
    HostViewClear();
  }
  HostViewHome();
  for (const std::string& line : lines) {
    HostViewPrint(line.c_str());
    HostViewNewLine();
  }
}

void ClockKey(void*, int Key) { SetTargetTimeKey(Key); }
}  // namespace

// Builds the list from the debug information. *L is emptied first, so a symbol that is missing or
// has no structure type leaves a list without members, for which UserLines adds no lines.
void SetupClockUserList(ClockUserList* L, const char* Symbol) {
  *L = {};
  L->Name = Symbol;
  L->At = OsSymbolLocation(Symbol);
  int found = 0;
  SdbSymbol* s = L->At.Space ? FindGlobalSymbol(&found, Symbol) : nullptr;
  SdbType* list = found == 2 ? FindStructType(s, s->Type) : nullptr;
  if (!list || list->W[3] <= 0) return;
  SdbDatabase* db = SdbSymbolDatabase(s);
  const uint32_t size = uint32_t(std::max(list->W[1], 0));
  L->Bytes = std::min(size, kListBytes);
  // W[1] serves as the structure's size and W[3] as its member count: 10 bytes with 5 members give
  // a MemberSize of 2.
  L->MemberSize = size / uint32_t(list->W[3]);
  for (int32_t i = 0; i < list->W[3]; ++i) {
    const SdbMember& m = list->Members()[i];
    L->Members.push_back({SdbNameText(&db->Names, m.Name, false), uint32_t(m.Offset)});
  }
  // The bit names: the fields of the structure that is the second member of the first
  // member's type.
  SdbType* first = FindStructType(s, list->Members()[0].Type);
  SdbType* bits = first && first->W[3] >= 2 ? FindStructType(s, first->Members()[1].Type) : nullptr;
  for (int32_t i = 0; bits && i < bits->W[3] && L->Bits.size() < kMaxBits; ++i) {
    const SdbMember& f = bits->Members()[i];
    const SdbType* t = SdbTypeAt(&db->Types, f.Type);
    // Bits are numbered from the start of the structure: a bit field at byte offset 1 with
    // position 3 is bit 8 + 3 = 11, mask 0x800. A member that is no bit field counts as the lowest
    // bit of its byte. Numbers from 32 up are dropped, since shifting a 32-bit 1 that far is
    // undefined.
    const uint32_t bit = 8 * uint32_t(f.Offset) + (t && t->Kind == kTypeBitField ? uint32_t(t->W[1]) : 0);
    if (bit < 32) L->Bits.push_back({1u << bit, SdbNameText(&db->Names, f.Name, false)});
  }
}

std::string ClockUserBitNames(const ClockUserList& L, uint32_t Value) {
  std::string text;
  for (const ClockUserList::Bit& b : L.Bits)
    if (Value & b.Mask) text += b.Name + ",";
  return text;
}

void ClockManager::Lookup() {
  CpuState = OsSymbolLocation("ScCpuState");
  TickMode = OsSymbolLocation("ScTickMode");
  TickMs = OsSymbolLocation("ScTickMs");
  TickCount = OsSymbolLocation("VtTimerTickCount");
  SecondCount = OsSymbolLocation("VtSecondCount");
  ProfileFlags = OsSymbolLocation("daxProfileFlags");
  for (int i = 0; i < 4; ++i) SetupClockUserList(&Users[i], kUserLists[i]);
}

void ClockManager::Reset(uint64_t PcMs, uint32_t Tick) {
  std::fill(std::begin(Changed), std::end(Changed), false);
  std::fill(std::begin(Samples), std::end(Samples), 0.0);
  SamplePos = 0;
  // PC time and tick are kept as a pair; Poll measures drift by how far each has moved on from
  // here.
  BasePcMs = PcMs;
  BaseTick = Tick;
  TickOffset = SecOffset = 0;
}

void ClockManager::Take(int Index, uint32_t Now) {
  // The mark stays when the value later returns to its old one; Reset clears it.
  if (Now != LastValue[Index]) Changed[Index] = true;
  LastValue[Index] = Now;
}

void ClockManager::UserLines(ClockUserList& L, bool DoReset, std::vector<std::string>* Lines) {
  if (!L.At.Space) return;
  const OsRecord bytes(L.At.Space, L.At.Address, L.Bytes);
  if (DoReset) {
    // The bytes just read become the base of comparison, so a reset marks nothing. Last is empty
    // before the first reset, and the compare below needs it to be as long as the bytes read.
    L.Last = bytes.Data();
    L.Marks = 0;
  }
  for (size_t i = 0; i < L.Members.size() && i < kListMembers; ++i) {
    const ClockUserList::Member& m = L.Members[i];
    // Members of 4 or 2 bytes are read whole; for another MemberSize, such as 3 or 8, one byte is
    // read.
    const uint32_t width = L.MemberSize == 4 || L.MemberSize == 2 ? L.MemberSize : 1;
    if (!bytes.Holds(m.Offset, width)) break;  // only what was taken
    if (!bytes.Read(m.Offset, width)) {
      std::string line = FormatText("%s.%s: %s", L.Name.c_str(), m.Name.c_str(), kOsUnread);
      if (line.size() < kLineWidth) line.append(kLineWidth - line.size(), ' ');
      Lines->push_back(line);
      continue;
    }
    const uint32_t value = bytes.Field(m.Offset, width);
    if (!std::equal(bytes.Data().begin() + m.Offset, bytes.Data().begin() + m.Offset + width, L.Last.begin() + m.Offset))
      L.Marks |= 1u << i;
    std::copy(bytes.Data().begin() + m.Offset, bytes.Data().begin() + m.Offset + width, L.Last.begin() + m.Offset);
    std::string line = FormatText("%s.%s:", L.Name.c_str(), m.Name.c_str());
    line += (L.Marks & (1u << i)) ? kChangeMark : ' ';
    line += FormatText(width == 4 ? "0x%08X " : width == 2 ? "0x%04X " : "0x%02X ", value);
    line += ClockUserBitNames(L, value);
    if (line.size() < kLineWidth) line.append(kLineWidth - line.size(), ' ');
    Lines->push_back(line);
  }
}

std::vector<std::string> ClockManager::Poll(int Code, uint64_t PcMs, int64_t LocalSeconds) {
  bool reset = Code == kPollClearChangeMarks;
  if (Code >= kPollSymbolsLoaded) {
    Lookup();
    reset = true;
  }
  // A value that could not be read shows "??" and moves no offset.
  uint32_t state, tickMs, mode, tick, seconds, flags;
  const bool stateRead = ReadWidth(CpuState, 1, &state), tickMsRead = ReadWidth(TickMs, 2, &tickMs);
  const bool modeRead = ReadWidth(TickMode, 1, &mode), tickRead = ReadWidth(TickCount, 4, &tick);
  const bool secondsRead = ReadWidth(SecondCount, 4, &seconds), flagsRead = ReadWidth(ProfileFlags, 1, &flags);
  // With the values just read stored as the last ones, the Take calls below find no difference and
  // the marks stay clear. The drift is worked out again once the tick and seconds counters move.
  if (reset) {
    Reset(PcMs, tick);
    LastValue[kCpuState] = state;
    LastValue[kTickMode] = mode;
    LastValue[kTickMs] = tickMs;
    LastValue[kProfileFlags] = flags;
    LastValue[kTickOffset] = LastValue[kSecOffset] = 0;
    LastTick = tick;
    LastSeconds = seconds;
  }
  Take(kCpuState, state);
  Take(kTickMode, mode);
  Take(kTickMs, tickMs);
  Take(kProfileFlags, flags);

  std::vector<std::string> lines;
  if (CpuState.Space) {
    const std::string name = EnumName("ScCpuState", state);
    lines.push_back("ScCpuState:" + Mark(kCpuState) +
                    (!stateRead      ? std::string(kOsUnread) + "            "
                     : name.empty() ? FormatText("0x%02X          ", state)
                                    : FormatText("%s       ", name.c_str())));
    UserLines(Users[0], reset, &lines);
  }
  for (int i = 1; i < 4; ++i) UserLines(Users[i], reset, &lines);
  if (TickMs.Space) {
    const std::string name = EnumName("ScTickMode", mode);
    lines.push_back("ScTickMode:" + Mark(kTickMode) +
                    (!modeRead       ? std::string(kOsUnread) + "                 "
                     : name.empty() ? FormatText("0x%02X               ", mode)
                                    : FormatText("%s             ", name.c_str())));
    lines.push_back("ScTickMs:" + Mark(kTickMs) + OsShown(tickMsRead, FormatText("%u", tickMs)) + " ms     ");
    if (ProfileFlags.Space)
      lines.push_back("daxProfileFlags:" + Mark(kProfileFlags) + OsShown(flagsRead, FormatText("0x%02X", flags)));
  }
  if (TickCount.Space) {
    if (tickRead && tick != LastTick) {
      // Positive when the target's tick lags the PC: from a base tick of 1000, with 500 ms passed
      // on the PC and a tick of 1498, the sample is 1000 + 500 - 1498 = +2 ms. Samples is a ring
      // that overwrites its oldest entry after 100.
      Samples[SamplePos] = double(BaseTick) + double(PcMs - BasePcMs) - double(tick);
      SamplePos = (SamplePos + 1) % 100;
      LastTick = tick;
    }
    if (secondsRead && seconds != LastSeconds) {
      double sum = 0;
      for (double s : Samples) sum += s;
      TickOffset = sum / 100;
      // The sign runs the other way from the tick offset: a target counter of 105 against a local
      // time of 100 gives +5, so positive means the target is ahead.
      SecOffset = double(int64_t(seconds) - LocalSeconds);
      LastSeconds = seconds;
    }
    // Marks go by the whole part, so a move from 2.1 to 2.9 ms is no change. The step through
    // int32_t is needed because converting a negative double straight to an unsigned type is
    // undefined.
    Take(kTickOffset, uint32_t(int32_t(TickOffset)));
    Take(kSecOffset, uint32_t(int32_t(SecOffset)));
    lines.push_back("Tickoffset:" + Mark(kTickOffset) + FormatText("%+1.0f ms     ", TickOffset));
    lines.push_back("Secoffset:" + Mark(kSecOffset) + FormatText("%+1.0f s     ", SecOffset));
  }
  // With each symbol found and five members per list there could be 26 lines; those past 16 are
  // dropped from the end.
  if (lines.size() > 16) lines.resize(16);
  return lines;
}

int64_t LocalSecondsSince1970() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // tm_gmtoff is the zone's distance from UTC in seconds, daylight saving included: at UTC+1 it
  // adds 3600.
  return int64_t(now) + local.tm_gmtoff;
}

void SetTargetTimeKey(int Key) {
  if (Key != 'S') return;
  const CpuLocation seconds = OsSymbolLocation("VtSecondCount");
  if (!seconds.Space) return;
  if (!WriteTarget32(seconds.Space, seconds.Address, uint32_t(LocalSecondsSince1970())))  // target byte order
    return;
  ZvPrint("Target time set.\n");
}

void DisplayClockManager() {
  // A view that is already open is brought up again instead of a second one being created.
  if (ViewActivate(kClockId.A, kClockId.B, kClockId.C, kClockId.D)) return;
  void* data = ViewCreate(sizeof(ClockState*), &ClockPoll, &ClockKey);
  if (!data) {
    ZvPrint("ViewCreate failed.\n");
    return;
  }
  HostViewSetId(kClockId.A, kClockId.B, kClockId.C, kClockId.D);
  // The view's user data has room for just a pointer; the state it points to belongs to the
  // holder.
  auto* holder = new OsViewHolder<ClockState>(CurrentView);
  *static_cast<ClockState**>(data) = holder->State.get();
  ClockPoll(data, kPollSymbolsLoaded);
}

ZV_COMPONENT(ClockManagerView, kLayerViews) {
  AddCommandHandler("oc", [](const ZvCommandArgs&) { DisplayClockManager(); });
}
