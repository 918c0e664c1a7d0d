#include "SwdModule.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Clock.h"
#include "CpuHooks.h"
#include "ProbeBinding.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "ZvPrint.h"

namespace {

constexpr uint32_t kCpuidAddress = 0xE000ED00;
constexpr uint32_t kDhcsrAddress = 0xE000EDF0;
// The ADIv5 entry area of a ROM table ends at offset 0xEFC.
constexpr uint32_t kLastRomEntry = 0xEFC;

const char* const kClassNames[16] = {
    "Reserved", "ROM table", "Reserved",  "Reserved",  "Reserved",
    "Reserved", "Reserved",  "Reserved",  "Reserved",  "CoreSight",
    "Reserved", "Peripheral Test Block", "Reserved", "OptimoDE DESS", "Generic IP",
    "PrimeCell or System component",
};

struct DevTypeRow {
  const char* Major;
  const char* Sub[5];  // null: not listed
};
const DevTypeRow kDevTypes[6] = {
    {"Miscellaneous", {"other", nullptr, nullptr, nullptr, "Validation component"}},
    {"Trace Sink", {"other", "Port", "Buffer", nullptr, nullptr}},
    {"Trace Link", {"other", "Funnel, router", "Filter", "FIFO, buffer", nullptr}},
    {"Trace Source", {"other", "Processor", "DSP", "Engine/Coprocessor", "Bus"}},
    {"Debug Control", {"other", "Trigger Matrix", "Debug Auth", nullptr, nullptr}},
    {"Debug Logic", {"other", "Processor", "DSP", "Engine/Coprocessor", nullptr}},
};

struct PartRow {
  uint16_t Part;
  const char* Name;
  const char* Description;
};
const PartRow kParts[] = {
    {0x000, "Cortex-M3 NVIC", "(Interrupt Controller)"},
    {0x001, "Cortex-M3 ITM", "(Instrumentation Trace Module)"},
    {0x002, "Cortex-M3 DWT", "(Data Watchpoint and Trace)"},
    {0x003, "Cortex-M3 FBP", "(Flash Patch and Breakpoint)"},
    {0x00D, "CoreSight ETM11", "(Embedded Trace)"},
    {0x120, "TI SDTI", "(System Debug Trace Interface)"},
    {0x343, "TI DAPCTL", ""},
    {0x906, "Coresight CTI", "(Cross Trigger)"},
    {0x907, "Coresight ETB", "(Trace Buffer)"},
    {0x908, "Coresight CSTF", "(Trace Funnel)"},
    {0x910, "CoreSight ETM9", "(Embedded Trace)"},
    {0x912, "Coresight TPIU", "(Trace Port Interface Unit)"},
    {0x921, "Cortex-A8 ETM", "(Embedded Trace)"},
    {0x922, "Cortex-A8 CTI", "(Cross Trigger)"},
    {0x923, "Cortex-M3 TPIU", "(Trace Port Interface Unit)"},
    {0x924, "Cortex-M3 ETM", "(Embedded Trace)"},
    {0x930, "Cortex-R4 ETM", "(Embedded Trace)"},
    {0xC08, "Cortex-A8 Debug", "(Debug Unit)"},
};

// Appends to a fixed text buffer, cutting what does not fit.
class Text256 {
 public:
  void Add(const char* Format, ...) __attribute__((format(printf, 2, 3))) {
    if (Used >= sizeof Buf - 1) return;
    va_list Args;
    va_start(Args, Format);
    const int n = std::vsnprintf(Buf + Used, sizeof Buf - Used, Format, Args);
    va_end(Args);
    if (n > 0) Used = std::min<size_t>(sizeof Buf - 1, Used + size_t(n));
  }
  const char* Str() const { return Buf; }

 private:
  char Buf[256] = {};
  size_t Used = 0;
};

// The low byte of the word at Address, with the read's verdict: Byte.Read false for a byte
// that was not read (its field shows "??").
struct ByteRead {
  uint8_t Value = 0;
  bool Read = false;
};
ByteRead ReadByteOf(uint32_t Address) {
  uint32_t Word = 0;
  if (!SwdReadWord(Address, &Word)) return {};
  return {uint8_t(Word), true};
}

// "%2.2x" of a byte read, "??" of one that was not.
std::string ByteText(ByteRead B) {
  if (!B.Read) return "??";
  char Text[4];
  std::snprintf(Text, sizeof Text, "%2.2x", B.Value);
  return Text;
}

// The identification of a component: the CID text when it is not the standard one; with
// any byte not read, the text with "??" for it (no verdict on the identification).
void AddComponentIdText(Text256& T, ByteRead Cid3, ByteRead Cid2, ByteRead Cid1, ByteRead Cid0) {
  const bool AllRead = Cid3.Read && Cid2.Read && Cid1.Read && Cid0.Read;
  if (AllRead && IsStandardComponentId(Cid3.Value, Cid2.Value, Cid1.Value, Cid0.Value)) return;
  T.Add("CID3 0x%s, CID2 0x%s, CID1 0x%s, CID0 0x%s, ", ByteText(Cid3).c_str(), ByteText(Cid2).c_str(),
        ByteText(Cid1).c_str(), ByteText(Cid0).c_str());
}

// The child text of a present ROM-table entry.
void DescribeComponent(Text256& T, uint32_t Base) {
  const ByteRead Pid0 = ReadByteOf(Base + 0xFE0), Pid1 = ReadByteOf(Base + 0xFE4),
                 Pid2 = ReadByteOf(Base + 0xFE8), Pid3 = ReadByteOf(Base + 0xFEC),
                 Pid4 = ReadByteOf(Base + 0xFD0);
  const ByteRead Cid0 = ReadByteOf(Base + 0xFF0), Cid1 = ReadByteOf(Base + 0xFF4),
                 Cid2 = ReadByteOf(Base + 0xFF8), Cid3 = ReadByteOf(Base + 0xFFC);
  T.Add("Base 0x%X, ", Base);
  if (!Cid1.Read) {
    T.Add("Class ??, ");
  } else {
    const uint32_t Class = Cid1.Value >> 4;
    T.Add("Class 0x%x, %s, ", Class, kClassNames[Class]);
    if (Class == 9) {
      const ByteRead DevType = ReadByteOf(Base + 0xFCC);
      if (!DevType.Read) {
        T.Add("Type is ??, ");
      } else {
        const uint32_t Major = DevType.Value & 0xF, Sub = DevType.Value >> 4;
        const char* MajorName = "Reserved";
        const char* SubName = "Reserved";
        if (Major <= 5) {
          MajorName = kDevTypes[Major].Major;
          if (Sub < 5 && kDevTypes[Major].Sub[Sub]) SubName = kDevTypes[Major].Sub[Sub];
        }
        T.Add("Type is 0x%2.2x, %s, %s, ", DevType.Value, MajorName, SubName);
      }
    }
  }
  AddComponentIdText(T, Cid3, Cid2, Cid1, Cid0);
  if (!Pid0.Read || !Pid1.Read) {
    // No part number: the part is not named from bytes that were not read.
    T.Add("Peripheral ID[4..0] = hex %s %s %s %s %s", ByteText(Pid4).c_str(), ByteText(Pid3).c_str(),
          ByteText(Pid2).c_str(), ByteText(Pid1).c_str(), ByteText(Pid0).c_str());
    return;
  }
  const uint16_t Part = uint16_t((Pid1.Value & 0xF) << 8 | Pid0.Value);
  const PartRow* Row = nullptr;
  for (const PartRow& R : kParts)
    if (R.Part == Part) Row = &R;
  if (!Row) {
    T.Add("Peripheral ID[4..0] = hex %s %s %s %s %s, ", ByteText(Pid4).c_str(), ByteText(Pid3).c_str(),
          ByteText(Pid2).c_str(), ByteText(Pid1).c_str(), ByteText(Pid0).c_str());
    T.Add("%s %s", "-*- unrecognized -*-", "");
  } else {
    T.Add("%s %s", Row->Name, Row->Description);
  }
}

void NotSwd() { ZvPrint("This command is only usable with SWD debug module.\n"); }

void DefaultM0Start(uint32_t, const uint32_t* Vectors) {
  if (CpuHooks.CpuWriteRegister) {
    CpuHooks.CpuWriteRegister(16, 0x01000000);
    CpuHooks.CpuWriteRegister(17, Vectors[0]);
  }
  if (CpuHooks.CpuWritePc) CpuHooks.CpuWritePc(1, Vectors[1]);
  if (CpuHooks.CpuRun) CpuHooks.CpuRun();
}

constexpr SwdWindowHooks kNoWindows{nullptr, nullptr, nullptr};
const SwdChipHooks kNoChips{
    [](uint32_t, bool) -> uint32_t { return 0; },
    [](TargetMap*) {},
    [](TargetMap*) {},
    DefaultM0Start,
    [] {},
};
}  // namespace

SwdWindowHooks SwdWindows = kNoWindows;
SwdChipHooks SwdChips = kNoChips;
uint32_t SwdCoreRuns = 0;

void RestoreDefaultSwdHooks() {
  SwdWindows = kNoWindows;
  SwdChips = kNoChips;
}

// ---- connecting

// Bytes the dump does not hold (nor the loaded images) are no data: the read fails as one
// the bus refused.
ProbeReadStatus DumpReadMemory(uint32_t Address, void* Buffer, uint32_t Length) {
  return ProbeReadStatus(TargetSeams.ReadCrashdumpMemory(1, Address, Buffer, Length) ? 0 : uint32_t(kPvReadFault));
}

// A crash dump is a record, not a target: nothing takes the bytes, and the write fails
// (no probe is open) so that the writer reports it.
uint32_t DumpWriteMemory(uint32_t, const void*, uint32_t) { return kPvNotOpen; }

bool ConnectSwd() {
  const bool Dump = TargetSeams.CrashdumpLoaded();
  const uint32_t Kind = Dump ? 7 : CurrentProbeKind();
  ++SwdCoreRuns;  // the core behind the link may be another
  bool Connected;
  if (Kind == kProbeMirk || Kind == kProbeVelk) {
    SwdAccess = kProbeSwdAccess;
    Connected = IdentifyTarget();
    if (Connected) PifSwdReset();
  } else {
    SwdAccess.SwdReadApReg = kDefaultSwdAccess.SwdReadApReg;
    SwdAccess.SwdWriteApReg = kDefaultSwdAccess.SwdWriteApReg;
    SwdAccess.SwdAction = kDefaultSwdAccess.SwdAction;
    if (Dump) {
      SwdAccess.SwdReadMem = DumpReadMemory;
      SwdAccess.SwdWriteMem = DumpWriteMemory;
      SwdAccess.SwdPostMem = DumpWriteMemory;
      SwdAccess.SwdWriteVerdict = kDefaultSwdAccess.SwdWriteVerdict;
    }
    Connected = IdentifyTarget();
  }
  // Chip-specific areas and hooks follow the newly connected target. The detection reads
  // identification words of other families, which this chip may not map: such a read
  // takes a bus fault and reads as the 0xEE fill (not that family), and the probe's
  // status of it is no verdict on the link. The connect keeps the status of its own steps.
  const uint32_t LinkStatus = LastProbeError;
  for (uint32_t Family : {kChipEfm32, kChipDa14xxx, kChipDa1458x, kChipDa1469x})
    SwdChips.ChipOf(Family, true);
  LastProbeError = LinkStatus;
  return Connected;
}

// ---- the survey

void* SwdSurveyList::AddItem(void* Parent, const char* Text, bool HasChildren) {
  const int ParentIndex = Parent ? int(reinterpret_cast<intptr_t>(Parent)) - 1 : -1;
  Items.push_back({ParentIndex, Text, HasChildren, false});
  return reinterpret_cast<void*>(intptr_t(Items.size()));
}

void SwdSurveyList::ExpandItem(void* Item) {
  const intptr_t Index = reinterpret_cast<intptr_t>(Item) - 1;
  if (Index >= 0 && size_t(Index) < Items.size()) Items[size_t(Index)].Expanded = true;
}

bool IsStandardComponentId(uint8_t Cid3, uint8_t Cid2, uint8_t Cid1, uint8_t Cid0) {
  return Cid3 == 0xB1 && Cid2 == 0x05 && (Cid1 & 0xF) == 0 && Cid0 == 0x0D;
}

void FormatCortexCpuid(char* Text, uint32_t Cpuid) {
  int n = std::sprintf(Text, "%s", (Cpuid >> 24) == 0x41 ? "ARM " : "Unknown ");
  const uint32_t Part = (Cpuid >> 4) & 0xFFF;
  switch (Part) {
    case 0xC20: n += std::sprintf(Text + n, "Cortex-M0 "); break;
    case 0xC23: n += std::sprintf(Text + n, "Cortex-M3 "); break;
    case 0xC24: n += std::sprintf(Text + n, "Cortex-M4 "); break;
    default: n += std::sprintf(Text + n, "Unknown 0x%X ", Part); break;
  }
  std::sprintf(Text + n, "r%Xp%X ", (Cpuid >> 20) & 0xF, Cpuid & 0xF);
}

void ScanAccessPorts(SwdTreeForm& Form) {
  // An access port whose IDR could not be read may be there or not: the scan ends at it,
  // with its line saying so (the ports after it are not known either).
  for (uint32_t ApSel = 0; ApSel < 256; ++ApSel) {
    uint32_t Idr = 0;
    if (SwdAccess.SwdReadApReg(uint8_t(ApSel), 15, 3, &Idr) != 0) {
      char Line[32];
      std::snprintf(Line, sizeof Line, "AP[%02X] IDR ??", ApSel);
      Form.AddItem(nullptr, Line, false);
      break;
    }
    if (!Idr) continue;
    uint32_t Base = 0;
    const bool BaseRead = SwdAccess.SwdReadApReg(uint8_t(ApSel), 15, 2, &Base) == 0;
    Text256 T;
    T.Add("AP[%02X] IDR 0x%08X, ", ApSel, Idr);
    switch (Idr & 0xF) {
      case 0: T.Add("JTAG-AP, "); break;
      case 1: T.Add("MEM-AP AHB, "); break;
      case 2: T.Add("MEM-AP APB, "); break;
      default: T.Add("Unknown, "); break;
    }
    if ((Idr & 0xF) && (Idr & 0x10000)) {
      if (BaseRead)
        T.Add("Base 0x%08X ", Base);
      else
        T.Add("Base ?? ");
    }
    Form.AddItem(nullptr, T.Str(), false);
  }

  // The ROM table only from an IDR and a BASE that were read.
  uint32_t Idr = 0, Base = 0;
  const bool ApRead = SwdAccess.SwdReadApReg(0, 15, 3, &Idr) == 0 && SwdAccess.SwdReadApReg(0, 15, 2, &Base) == 0;
  if (ApRead && Idr && (Idr & 0xF) && (Idr & 0x10000) && Base != 0xFFFFFFFF) {
    const uint32_t Rom = Base & ~0xFFFu;
    Text256 T;
    T.Add("%s", (Base & 2) ? "Valid ROM table present, " : "ROM table in legacy format, ");
    AddComponentIdText(T, ReadByteOf(Rom + 0xFFC), ReadByteOf(Rom + 0xFF8), ReadByteOf(Rom + 0xFF4),
                       ReadByteOf(Rom + 0xFF0));
    uint32_t MemType = 0;
    if (!SwdReadWord(Rom + 0xFCC, &MemType))
      T.Add("MEMTYPE ??");
    else
      T.Add("%s", (MemType & 1) ? "MEMTYPE system memory present on bus."
                                : "MEMTYPE System memory not present. Dedicated debug bus.");
    Form.AddItem(nullptr, T.Str(), false);

    // The walk ends at the end marker, at the end of the entry area, and at an entry that
    // could not be read (what follows it is not known: no entry is made of the fill).
    uint32_t Offset = 0;
    uint32_t Entry = 0;
    bool EntryRead = SwdReadWord(Rom, &Entry);
    while (EntryRead && Entry != 0 && Offset <= kLastRomEntry) {
      char Head[64];
      std::snprintf(Head, sizeof Head, "ROMTABLE[0x%x] 0x%X", Offset, Entry);
      void* Item = Form.AddItem(nullptr, Head, true);
      Text256 Child;
      if (!(Entry & 1))
        Child.Add("Component not present");
      else
        DescribeComponent(Child, Rom + (Entry & ~0xFFFu));
      Form.AddItem(Item, Child.Str(), false);
      Form.ExpandItem(Item);
      Offset = (Offset + 4) & 0xFFFF;
      EntryRead = SwdReadWord(Rom | Offset, &Entry);
    }
    if (!EntryRead && Offset <= kLastRomEntry) {
      char Head[64];
      std::snprintf(Head, sizeof Head, "ROMTABLE[0x%x] ??", Offset);
      Form.AddItem(nullptr, Head, false);
    }
  }

  uint32_t Cpuid = 0;
  char Line[96] = "CPUID ??";
  if (SwdReadWord(kCpuidAddress, &Cpuid)) {
    char Core[64];
    FormatCortexCpuid(Core, Cpuid);
    std::snprintf(Line, sizeof Line, "CPUID 0x%08X %s", Cpuid, Core);
  }
  Form.AddItem(nullptr, Line, false);
}

void SwdSurveyKey(SwdTreeForm& Form, int Key) {
  if (Key == ' ')
    ScanAccessPorts(Form);
  else if (Key == 27)
    Form.Close();
  else if (Key == 13 || (Key >= 33 && Key <= 40))
    Form.PassKey();
}

void ShowSwdRegisters() {
  if (CurrentDebugModule() != kModuleSwd) return NotSwd();
  constexpr const char* kTitle = "SWD Registers";
  if (SwdWindows.Activate && SwdWindows.Activate(kTitle)) return;
  SwdTreeForm* Form = SwdWindows.CreateTree ? SwdWindows.CreateTree(kTitle) : nullptr;
  if (!Form) {
    ZvPrint("TreeCreate failed.\n");
    return;
  }
  ScanAccessPorts(*Form);
}

// ---- the break-in test

void RefreshSwdBreakIn(SwdBreakInBlock* Block, std::vector<std::string>* Lines) {
  char Line[64];
  Lines->clear();
  std::snprintf(Line, sizeof Line, "Run time: %u ms.", Block->RunTime);
  Lines->push_back(Line);
  std::snprintf(Line, sizeof Line, "Loop count: %u", Block->LoopCount);
  Lines->push_back(Line);
  std::snprintf(Line, sizeof Line, "Run count: %u", Block->RunCount++);
  Lines->push_back(Line);

  const uint32_t Start = zvclock::TickCountMs();
  do {
    SwdAccess.SwdAction(1, Block->LoopCount);
    ++SwdCoreRuns;
    // A DHCSR that could not be read shows no stop.
    uint32_t Dhcsr = 0;
    const bool Read = SwdReadWord(kDhcsrAddress, &Dhcsr);
    if (!Read || (Dhcsr & 0x10) || (Dhcsr & 0xFFC0) || !(Dhcsr & (1u << 17))) {
      Block->StopCount = 0;
    } else if (Block->StopCount++ > 100) {
      break;
    }
  } while (zvclock::TickCountMs() - Start <= Block->RunTime);
  Block->StopCount = std::min<uint32_t>(Block->StopCount, 100);
  std::snprintf(Line, sizeof Line, "Stop count: %u", Block->StopCount);
  Lines->push_back(Line);
}

void ShowSwdBreakIn(uint32_t LoopCount) {
  constexpr const char* kTitle = "SWD Break In";
  if (SwdWindows.Activate && SwdWindows.Activate(kTitle)) return;
  if (CurrentDebugModule() != kModuleSwd) return NotSwd();
  const SwdBreakInBlock Block{0, 10, LoopCount, 0};
  if (!SwdWindows.CreateBreakInView || !SwdWindows.CreateBreakInView(kTitle, 25, 5, Block)) {
    ZvPrint("ViewCreate failed.\n");
    return;
  }
  // The test runs in its window, refreshed with the views: the output window says where.
  ZvPrint("SWD break-in test (loop count %u) runs in the window \"%s\".\n", LoopCount, kTitle);
}
