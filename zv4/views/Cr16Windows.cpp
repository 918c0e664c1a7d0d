// The SDI+ views on the frame's refresh views, and their commands "!sdi" and "!sdib".
#include "Cr16Windows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Clock.h"
#include "SdiModule.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetTypes.h"
#include "ZvCommandTable.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvViewForm.h"

namespace {

constexpr FormId kRegistersId{0x53444952, 0x52454753, 0x00000070, 0};  // "SDIR" "REGS"
constexpr FormId kBreakInId{0x53444942, 0x524B494E, 0x00000069, 0};    // "SDIB" "RKIN"
constexpr uint32_t kDgsrFaults = 0xF8 | 0xE000;

// The register's value from the snapshot; false when the snapshot has none (not read).
bool Value(const SdiRegisterPairs& R, uint32_t Number, uint32_t* V) {
  for (size_t i = 0; i + 1 < R.size(); i += 2)
    if (R[i] == Number) {
      *V = R[i + 1];
      return true;
    }
  return false;
}

// "NAME: value" with Digits hex digits, or "NAME: ??" for a value that was not read.
std::string Line(const std::string& Name, bool Read, uint32_t V, int Digits) {
  char Text[48];
  if (Read)
    std::snprintf(Text, sizeof Text, "%s: %0*X", Name.c_str(), Digits, V);
  else
    std::snprintf(Text, sizeof Text, "%s: ??", Name.c_str());
  return Text;
}

// Writes the lines into the current view from its top.
void Show(const std::vector<std::string>& Lines) {
  HostViewClear();
  for (const std::string& Line : Lines) {
    HostViewPrint(Line.c_str());
    HostViewNewLine();
  }
}

void RegistersPoll(void*, int) { Show(SdiRegisterLines(ReadSdiViewRegisters())); }

void BreakInPoll(void* UserData, int) {
  std::vector<std::string> Lines;
  RefreshSdiBreakIn(static_cast<SdiBreakInBlock*>(UserData), &Lines);
  Show(Lines);
}

}  // namespace

SdiRegisterPairs ReadSdiViewRegisters() {
  uint32_t Size = 0;
  std::unique_ptr<uint32_t, void (*)(void*)> Pairs(SnapshotSdiRegisters(&Size), std::free);
  if (!Pairs) return {};
  return SdiRegisterPairs(Pairs.get(), Pairs.get() + Size / 4);
}

std::vector<std::string> SdiRegisterLines(const SdiRegisterPairs& R) {
  std::vector<std::string> L;
  const struct {
    const char* Name;
    uint32_t Number;
    bool Half;
  } Interface[7] = {{"DGSR", 0, false}, {"DGCR", 1, false}, {"DCAR", 2, true}, {"DCDR", 3, true},
                    {"DMCR", 4, false}, {"DMAR", 5, false}, {"DMDR", 6, false}};
  for (const auto& I : Interface) {
    uint32_t V = 0;
    const bool Read = Value(R, I.Number, &V);
    L.push_back(Line(I.Name, Read, V, I.Half ? 4 : 8));
  }
  L.emplace_back();
  for (uint32_t n = 0; n < 4; ++n) {
    const uint32_t Base = 33 + 8 * n;
    const std::string Unit = std::to_string(n);
    uint32_t Dsr = 0, Dcr = 0;
    const bool DsrRead = Value(R, Base, &Dsr);
    const bool DcrRead = Value(R, Base + 1, &Dcr);
    L.push_back(Line("DSR" + Unit, DsrRead, Dsr & 0xFF, 2));
    L.push_back(Line("DCR" + Unit, DcrRead, Dcr, 4));
    // A comparator address is its two halves: shown only when both were read.
    for (uint32_t c = 0; c < 2; ++c) {
      uint32_t Low = 0, High = 0;
      const bool Read = Value(R, Base + 3 + 2 * c, &Low) && Value(R, Base + 4 + 2 * c, &High);
      L.push_back(Line("CAR" + std::to_string(n + c), Read, High << 16 | (Low & 0xFFFF), 8));
    }
  }
  L.emplace_back();
  const struct {
    const char* Name;
    uint32_t Number;
  } Profiling[6] = {{"CPCR", 120}, {"CPRCR", 121}, {"CPMNCR", 122}, {"CPMXCR", 123}, {"CPNCR", 124}, {"CPECR", 125}};
  for (const auto& P : Profiling) {
    uint32_t V = 0;
    const bool Read = Value(R, P.Number, &V);
    L.push_back(Line(P.Name, Read, V, P.Number == 125 ? 4 : 8));
  }
  return L;
}

void RefreshSdiBreakIn(SdiBreakInBlock* Block, std::vector<std::string>* Lines) {
  char Line[48];
  Lines->clear();
  std::snprintf(Line, sizeof Line, "Run time: %u ms.", Block->Period);
  Lines->push_back(Line);
  std::snprintf(Line, sizeof Line, "Run count: %u", Block->RunCount++);
  Lines->push_back(Line);
  const uint32_t Start = zvclock::TickCountMs();
  do {
    SdiAccess.SdiEnable();
    SdiAccess.SdiCpuHaltControl(1);
    // A clean stop is a DGSR read that shows the core halted without a fault: one whose
    // read failed shows nothing, whatever its failed read answered.
    uint32_t Dgsr = 0;
    if (!SdiReadSdiRegChecked(kSdiDgsr, &Dgsr) || (Dgsr & kDgsrFaults) || !(Dgsr & 1))
      Block->StopCount = 0;
    else if (++Block->StopCount > 100)
      break;
  } while (zvclock::TickCountMs() - Start < Block->Period);
  std::snprintf(Line, sizeof Line, "Stop count: %u", std::min<uint32_t>(Block->StopCount, 100));
  Lines->push_back(Line);
}

void ShowSdiRegisters() {
  if (ViewActivate(kRegistersId.A, kRegistersId.B, kRegistersId.C, kRegistersId.D)) return;
  // Without the SDI+ debug module there are no SDI+ registers to show: the SDI+ operations
  // are then the do-nothing defaults (or those of an earlier connection), and a view of
  // their zeros would look like registers read from a target. Refused with the reason, as
  // the other debug modules' register views are.
  if (CurrentDebugModule() != kModuleSdi) {
    ZvPrint("This command is only usable with SDI+ debug module.\n");
    return;
  }
  if (!ViewCreate(0, RegistersPoll, nullptr)) {
    ZvPrint("ViewCreate failed.\n");
    return;
  }
  HostViewSetId(kRegistersId.A, kRegistersId.B, kRegistersId.C, kRegistersId.D);
  HostViewSetSize(20, 32, 32);
  HostViewSetTitle("SDI+ Registers");
}

void ShowSdiBreakIn(uint32_t PeriodMs) {
  if (ViewActivate(kBreakInId.A, kBreakInId.B, kBreakInId.C, kBreakInId.D)) return;
  if (CurrentDebugModule() != kModuleSdi) {
    ZvPrint("Break in not available for current emulator or target.\n");
    return;
  }
  void* UserData = ViewCreate(sizeof(SdiBreakInBlock), BreakInPoll, nullptr);
  if (!UserData) {
    ZvPrint("ViewCreate failed.\n");
    return;
  }
  const SdiBreakInBlock Block{0, PeriodMs, 0};
  std::memcpy(UserData, &Block, sizeof Block);
  HostViewSetId(kBreakInId.A, kBreakInId.B, kBreakInId.C, kBreakInId.D);
  HostViewSetSize(25, 3, 3);
  HostViewSetTitle("SDI+ Break In");
}

ZV_COMPONENT(Cr16Windows, kLayerViews) {
  AddCommandHandler("!sdi", [](const ZvCommandArgs&) { ShowSdiRegisters(); });
  AddCommandHandler("!sdib", [](const ZvCommandArgs& A) { ShowSdiBreakIn(ArgNumber(A, 0, kSdiBreakInDefaultPeriod)); });
}
