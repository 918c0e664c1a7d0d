// The SDI+ views on the frame's refresh views, and their commands "!sdi" and "!sdib".
#include "Cr16Windows.h"

#include <algorithm>
#include <cstdio>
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

uint32_t Value(const SdiRegisterPairs& R, uint32_t Number) {
  for (size_t i = 0; i + 1 < R.size(); i += 2)
    if (R[i] == Number) return R[i + 1];
  return 0;
}

std::string Text(const char* Format, const char* Name, uint32_t V) {
  char Line[48];
  std::snprintf(Line, sizeof Line, Format, Name, V);
  return Line;
}
std::string Text(const char* Format, uint32_t N, uint32_t V) {
  char Line[48];
  std::snprintf(Line, sizeof Line, Format, N, V);
  return Line;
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
  std::unique_ptr<uint32_t[]> Pairs(SnapshotSdiRegisters(&Size));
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
  for (const auto& I : Interface) L.push_back(Text(I.Half ? "%s: %04X" : "%s: %08X", I.Name, Value(R, I.Number)));
  L.emplace_back();
  for (uint32_t n = 0; n < 4; ++n) {
    const uint32_t Base = 33 + 8 * n;
    L.push_back(Text("DSR%u: %02X", n, Value(R, Base) & 0xFF));
    L.push_back(Text("DCR%u: %04X", n, Value(R, Base + 1)));
    L.push_back(Text("CAR%u: %08X", n, Value(R, Base + 4) << 16 | (Value(R, Base + 3) & 0xFFFF)));
    L.push_back(Text("CAR%u: %08X", n + 1, Value(R, Base + 6) << 16 | (Value(R, Base + 5) & 0xFFFF)));
  }
  L.emplace_back();
  const struct {
    const char* Name;
    uint32_t Number;
  } Profiling[6] = {{"CPCR", 120}, {"CPRCR", 121}, {"CPMNCR", 122}, {"CPMXCR", 123}, {"CPNCR", 124}, {"CPECR", 125}};
  for (const auto& P : Profiling) L.push_back(Text(P.Number == 125 ? "%s: %04X" : "%s: %08X", P.Name, Value(R, P.Number)));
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
    const uint32_t Dgsr = SdiAccess.SdiReadSdiReg(kSdiDgsr);
    if ((Dgsr & kDgsrFaults) || !(Dgsr & 1))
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
