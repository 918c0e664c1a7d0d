/*
 * Gathers what the two Cortex views display and turns it into plain text, without touching any
 * window. For the NVIC, BuildNvicNames settles the vector count, names, handlers and register
 * layout in an NvicBlock; ReadNvicSnapshot then fills its snapshot bytes from the target, and
 * NvicRowTexts formats one vector from them. That order matters, since the snapshot offsets depend
 * on the word count worked out first. For the system registers, CortexSystemRegisterRows reads the
 * target over SWD and decodes each register through a RowBuilder, keeping nothing between calls.
 */
#include "CortexViews.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CortexM.h"
#include "Sdb.h"
#include "SwdModule.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "ZvSymbolLookup.h"

// The boot-address hook may stay unset: VectorTableSymbol tests it before the call.
CortexViewHooks CortexViewServices{};

namespace {

// Twelve bytes from here hold the priorities of exceptions 4 to 15, one byte each.
constexpr uint32_t kShpr1 = 0xE000ED18;
// The set-enable registers, and the set-pending ones below, have one bit per interrupt, 32 to a
// word. Reading them gives the current state and changes nothing.
constexpr uint32_t kIser = 0xE000E100;
constexpr uint32_t kIspr = 0xE000E200;
// One priority byte per external interrupt, so these are read by byte count and not by NvicWords.
constexpr uint32_t kIpr = 0xE000E400;

// Indexed by exception number. The program's own enumeration may replace these names later in
// BuildNvicNames.
const char* const kSystemNames[16] = {
    "(stack)",   "Reset",      "NonMaskableInt", "HardFault", "MemoryManagement", "BusFault",
    "UsageFault", "Reserved7", "Reserved8",      "Reserved9", "Reserved10",       "SVCall",
    "DebugMonitor", "Reserved13", "PendSV",      "SysTick",
};

// A row text holds 60 characters and the terminator; a longer one is cut, and null becomes an
// empty text.
void CopyText(char (&To)[61], const char* From) {
  std::snprintf(To, sizeof To, "%s", From ? From : "");
}

// Whole 32-bit words for the external interrupts, at least one: 47 vectors give (31 >> 5) + 1 = 1,
// 48 give (32 >> 5) + 1 = 2. The count must be at least kNvicFirstExternal, or the unsigned
// subtraction wraps.
uint32_t NvicWordsFor(uint32_t VectorCount) { return ((VectorCount - kNvicFirstExternal) >> 5) + 1; }

// Offsets into the snapshot.
uint32_t IserOffset() { return 12; }
// The snapshot is packed: 12 bytes of system priorities, the enable words, the pending words, then
// the priority bytes. With NvicWords = 2 the enable bits start at 12, the pending bits at 20 and
// the priorities at 28. Reader and formatter share these helpers, so they agree as long as
// NvicWords does not change between them.
uint32_t IsprOffset(const NvicBlock& B) { return 12 + 4u * B.NvicWords; }
uint32_t IprOffset(const NvicBlock& B) { return 12 + 8u * B.NvicWords; }

// The vector table symbol: "VtIsrs"; else the symbol at the DA14xxx boot address when it
// lies in space 1; else "VtIntVectors", then "VtRomVectors".
SdbSymbol* VectorTableSymbol() {
  int Found = 0;
  if (SdbSymbol* S = FindGlobalSymbol(&Found, "VtIsrs"); S && Found) return S;
  int32_t Space = 0;
  uint32_t Boot = 0;
  if (CortexViewServices.Da14xxxBootAddress && CortexViewServices.Da14xxxBootAddress(&Space, &Boot) &&
      Space == 1) {
    uint32_t Offset = 0;
    // Only a symbol that starts exactly at the boot address counts; one that merely contains it is
    // not taken for the table, and the search goes on by name.
    if (SdbSymbol* S = FindSymbolAt(1, Boot, &Offset).Get<SdbSymbol>(); S && Offset == 0) return S;
  }
  for (const char* Name : {"VtIntVectors", "VtRomVectors"})
    if (SdbSymbol* S = FindGlobalSymbol(&Found, Name); S && Found) return S;
  return nullptr;
}

}  // namespace

// 0 stays 0, which tells BuildNvicNames to use the default count. Any other value is held in
// range: 5 becomes kNvicFirstExternal, so subtracting that never wraps, and the upper limit bounds
// the loops over the rows.
uint32_t ClampVectorCount(uint32_t Count) {
  if (Count == 0) return 0;
  return std::clamp<uint32_t>(Count, kNvicFirstExternal, kNvicMaxVectors);
}

// Must run before ReadNvicSnapshot and NvicRowTexts, and again when symbols or the target change.
// Built-in names come first, then names from the program's enumeration, then handlers from the
// vector table in target memory; each step works without the ones whose symbols are absent.
void BuildNvicNames(NvicBlock* B) {
  B->VectorCount = 0;
  B->FirstExternal = kNvicFirstExternal;
  B->PriorityBits = 2;
  // Zeroed rows keep old names from surviving a rebuild, and an external interrupt that gets no
  // name or handler shows blank.
  std::memset(B->Rows, 0, sizeof B->Rows);
  for (uint32_t V = 0; V < 16; ++V) {
    CopyText(B->Rows[V].Name, kSystemNames[V]);
    CopyText(B->Rows[V].Handler, "-");
  }

  // Interrupt names from the program's own enumeration (CMSIS: WDOG_IRQn = 0 names 16).
  SdbSymbol* EnumSymbol = nullptr;
  if (SdbType* E = FindEnumOfSymbol("DebuggerIRQn_Type1", &EnumSymbol); E && EnumSymbol) {
    SdbDatabase* Db = SdbSymbolDatabase(EnumSymbol);
    // The type's words hold the number of enumerators in W[2], then a pair for each: the name at
    // W[3 + 2i] and the value at W[4 + 2i]. Without a database the names cannot be resolved, so
    // the loop does not run.
    for (int32_t i = 0; Db && i < E->W[2]; ++i) {
      // Enumerators are interrupt numbers, 16 below the vector number: 0 goes to row 16, and -1 to
      // row 15, where it replaces "SysTick". The sum is made in 64 bits so that a huge value
      // cannot overflow before the range check.
      const int64_t Row = int64_t(E->W[4 + 2 * i]) + 16;
      if (Row < 0 || Row >= int64_t(kNvicMaxVectors)) continue;
      std::string Name = SdbNameText(&Db->Names, E->W[3 + 2 * i], false);
      // Drops the last underscore and what follows it: "UART0_RX_IRQn" becomes "UART0_RX". A name
      // without an underscore is kept whole.
      if (const size_t Cut = Name.rfind('_'); Cut != std::string::npos) Name.resize(Cut);
      CopyText(B->Rows[Row].Name, Name.c_str());
    }
  }

  int Found = 0;
  if (SdbSymbol* Bits = FindGlobalSymbol(&Found, "DebuggerNvicPrioBits1"); Bits && Found) {
    uint8_t Byte = 2;
    // The target's value replaces the preset 2 only when the read succeeds.
    if (SwdAccess.SwdReadMem(Bits->Value, &Byte, 1) == 0) B->PriorityBits = Byte;
  }

  SdbSymbol* Table = VectorTableSymbol();
  // The count is the element count of the array found in the symbol's type. A type without an
  // array leaves it 0, just as a missing table does.
  if (Table)
    if (SdbType* Array = FindArrayInType(Table, Table->Type, 0)) B->VectorCount = ClampVectorCount(uint32_t(Array->W[2]));

  if (B->VectorCount == 0) {
    // With the default count no handlers are looked up, and Table may be null here, so the loop
    // that uses it has to stay in the other branch.
    B->VectorCount = kNvicDefaultVectors;
  } else {
    for (uint32_t i = 0; i < B->VectorCount; ++i) {
      // A vector that could not be read names no handler: its column says so.
      uint32_t Word = 0;
      if (!ReadTarget32Checked(Table->Kind, Table->Value + 4 * i, &Word)) {
        CopyText(B->Rows[i].Handler, "??");
        continue;
      }
      // Bit 0 of a vector marks Thumb state and is not part of the address; left set, it would
      // miss the symbol at the handler's start.
      Word &= ~1u;
      // Entry 0 is the initial stack pointer, which usually lies just past the end of the stack
      // object. Looking up one byte lower finds that object, and the offset is raised by one
      // again: a stack at 0x20007C00 with its top at 0x20008000 is looked up at 0x20007FFF, offset
      // 0x3FF, and shown as +0x400.
      if (i == 0) {
        char Name[kSymbolTextMax + 1] = "";
        uint32_t Offset = 0;
        FormatSymbolAt(Name, 1, Word - 1, &Offset);
        if (Name[0])
          std::snprintf(B->Rows[0].Handler, sizeof B->Rows[0].Handler, "%s+0x%X", Name, Offset + 1);
        else
          B->Rows[0].Handler[0] = 0;
      } else {
        char Name[kSymbolTextMax + 1] = "";
        // When no name is found, a system row keeps its "-" and an external row stays blank.
        if (SymbolNameAt(Name, 1, Word, 0)) CopyText(B->Rows[i].Handler, Name);
      }
    }
  }
  // Set last because it depends on the final count, whether that came from the table or from the
  // default. The reads and the snapshot offsets rely on it.
  B->NvicWords = uint8_t(NvicWordsFor(B->VectorCount));
}

// True means the snapshot holds fresh bytes worth showing. A read that fails at any of the four
// ranges returns false even with Force and leaves the last good snapshot untouched. B must have
// been through BuildNvicNames, since the lengths come from its counts.
bool ReadNvicSnapshot(NvicBlock* B, bool Force) {
  // Zero-filled over its full size, so the tail that a smaller table does not use compares equal
  // in the memcmp below and never looks like a change.
  uint8_t Now[kNvicSnapshotSize] = {};
  const uint32_t Words = B->NvicWords * 4u;
  const bool read = SwdAccess.SwdReadMem(kShpr1, Now, 12) == 0 &&
                    SwdAccess.SwdReadMem(kIser, Now + IserOffset(), Words) == 0 &&
                    SwdAccess.SwdReadMem(kIspr, Now + IsprOffset(*B), Words) == 0 &&
                    SwdAccess.SwdReadMem(kIpr, Now + IprOffset(*B), B->VectorCount - kNvicFirstExternal) == 0;
  if (!read) return false;  // nothing that could not be read is shown
  std::memcpy(B->Snapshot, Now, sizeof Now);
  // The comparison has to come before Previous is overwritten, or no change would ever be found.
  if (!Force && std::memcmp(B->Snapshot, B->Previous, kNvicSnapshotSize) == 0) return false;
  std::memcpy(B->Previous, B->Snapshot, kNvicSnapshotSize);
  return true;
}

// Cortex-M keeps the implemented priority bits at the top of the byte, so the rest is shifted out.
// With 2 bits, 0xC0 >> 6 = 3 gives "-3", and 0 gives "0". More than 8 bits count as 8, which keeps
// the shift from going negative.
std::string NvicPriorityText(uint8_t Priority, uint8_t PriorityBits) {
  const unsigned Shift = 8u - std::min<unsigned>(PriorityBits, 8u);
  char Text[16];
  std::snprintf(Text, sizeof Text, "%d", -int(Priority >> Shift));
  return Text;
}

// Works from the block alone and reads nothing from the target. The caller passes vectors below
// VectorCount; the clamp on the row index protects only the name and handler, not the snapshot
// bytes.
NvicRowText NvicRowTexts(const NvicBlock& B, uint32_t Vector) {
  NvicRowText R;
  char Text[16];
  std::snprintf(Text, sizeof Text, "%u", Vector);
  R.Column[0] = Text;
  const NvicRow& Row = B.Rows[std::min(Vector, kNvicMaxVectors - 1)];
  R.Column[2] = Row.Name;
  R.Column[3] = Row.Handler;
  if (Vector < kNvicFirstExternal) {
    R.Column[1] = "-";
    // The snapshot's first 12 bytes belong to vectors 4 to 15, so SVCall, vector 11, is byte 7.
    // Vectors 0 to 3 have no priority byte and use 0. System rows return with an empty status
    // column.
    const uint8_t P = Vector >= 4 ? B.Snapshot[Vector - 4] : 0;
    R.Column[4] = NvicPriorityText(P, B.PriorityBits);
    return R;
  }
  const uint32_t K = Vector - kNvicFirstExternal;
  std::snprintf(Text, sizeof Text, "%u", K);
  R.Column[1] = Text;
  R.Column[4] = NvicPriorityText(B.Snapshot[IprOffset(B) + K], B.PriorityBits);
  // Bit K counts from the first enable byte, which works because the words are stored
  // little-endian: vector 29 is K = 13, so byte 1, bit 5. The pending bits are laid out the same
  // way.
  const bool Enabled = (B.Snapshot[IserOffset() + K / 8] >> (K % 8)) & 1;
  const bool Pending = (B.Snapshot[IsprOffset(B) + K / 8] >> (K % 8)) & 1;
  R.Column[5] = Enabled && Pending ? "Enabled, Pending" : Enabled ? "Enabled" : Pending ? "Pending" : "";
  return R;
}

// ---- the system registers

namespace {

constexpr const char* kNotReadText = "??";

std::string Hex(uint32_t V, const char* Format = "%X") {
  char Text[16];
  std::snprintf(Text, sizeof Text, Format, V);
  return Text;
}

// Names an address in space 1; the text stays empty when the lookup writes nothing.
std::string SymbolText(uint32_t Address) {
  char Name[kSymbolTextMax + 1] = "";
  FormatSymbolAt(Name, 1, Address, nullptr);
  return Name;
}

// Takes bits High down to Low, both included, moved down to bit 0: Bits(0xE80F, 20, 12) gives 0xE.
// A full 32-bit field gets its mask separately, because shifting a 32-bit 1 by 32 is undefined.
uint32_t Bits(uint32_t Value, int High, int Low) {
  return (Value >> Low) & (High - Low >= 31 ? 0xFFFFFFFFu : ((1u << (High - Low + 1)) - 1));
}

// A register row and its fields from one read: a register that could not be read shows
// "??" as its value and in every field, with no interpretation (none is made of the fill
// or of a reply cut short).
struct RowBuilder {
  SysRegRow Row;
  uint32_t Value = 0;
  bool Read = false;
  // Reads the register at once, so Read and Value are settled before any field is added. Register
  // values have eight digits with leading zeros, while field values are printed without padding.
  RowBuilder(const char* Name, const char* Tip, uint32_t Address) {
    Read = SwdReadWord(Address, &Value);
    Row.Name = Name;
    Row.Tip = Tip;
    Row.Value = Read ? Hex(Value, "%08X") : kNotReadText;
  }
  // The interpretation of the row: Text only when the register was read.
  void Interpret(std::string Text) { Row.Interpretation = Read ? std::move(Text) : std::string(); }
  // Interpretation is worked out by the caller even when the register was not read; it is dropped
  // here, so callers need no check of their own.
  void Field(const char* Name, int High, int Low, const char* Tip, std::string Interpretation = {}) {
    if (!Read) {
      Row.Fields.push_back({Name, Tip, kNotReadText, {}});
      return;
    }
    Row.Fields.push_back({Name, Tip, Hex(Bits(Value, High, Low)), std::move(Interpretation)});
  }
  // A one-bit status field whose text shows only when the bit is 1.
  void Flag(const char* Name, int Bit, const char* Tip, const char* WhenSet) {
    const bool Set = (Value >> Bit) & 1;
    Field(Name, Bit, Bit, Tip, Set ? WhenSet : "");
  }
  // For bits where both states mean something; Flag leaves the text empty when the bit is 0.
  void Choice(const char* Name, int Bit, const char* Tip, const char* WhenSet, const char* WhenClear) {
    Field(Name, Bit, Bit, Tip, (Value >> Bit) & 1 ? WhenSet : WhenClear);
  }
};

struct FaultBit {
  const char* Name;
  int Bit;
  const char* Tip;  // what 0 means, then what 1 means
  const char* WhenSet;
};
// One table covers three status registers that share the CFSR word: bits 0 to 7 are MemManage, 8
// to 15 BusFault and 16 to 31 UsageFault. Bit numbers count from the start of the whole word, so
// DIVBYZERO is 25 and not 9.
const FaultBit kCfsrBits[] = {
    {"IACCVIOL", 0, "0 = no instruction access violation fault; 1 = the processor attempted an instruction fetch from a location that does not permit execution",
     "MPU or Execute Never (XN) default memory map access violation on an instruction fetch has occurred."},
    {"DACCVIOL", 1, "0 = no data access violation fault; 1 = the processor attempted a load or store at a location that does not permit the operation",
     "Data access violation: the processor attempted a load or store at a location that does not permit the operation."},
    {"MUNSTKERR", 3, "0 = no unstacking fault; 1 = unstack for an exception return has caused one or more access violations",
     "MemManage fault on unstacking for a return from exception."},
    {"MSTKERR", 4, "0 = no stacking fault; 1 = stacking for an exception entry has caused one or more access violations",
     "MemManage fault on stacking for exception entry."},
    {"MLSPERR", 5, "0 = no MemManage fault occurred during floating-point lazy state preservation; 1 = a MemManage fault occurred during floating-point lazy state preservation",
     "MemManage fault during floating-point lazy state preservation."},
    {"MMARVALID", 7, "0 = value in MMFAR is not a valid fault address; 1 = MMFAR holds a valid fault address",
     "MMFAR holds a valid fault address."},
    {"IBUSERR", 8, "0 = no instruction bus error; 1 = instruction bus error",
     "Instruction bus error on an instruction prefetch."},
    {"PRECISERR", 9, "0 = no precise data bus error; 1 = a data bus error has occurred, and the PC value stacked for the exception return points to the instruction that caused the fault",
     "Precise data bus error: the stacked PC points to the instruction that caused the fault."},
    {"IMPRECISERR", 10, "0 = no imprecise data bus error; 1 = a data bus error has occurred, but the return address in the stack frame is not related to the instruction that caused the error",
     "Imprecise data bus error: the stacked return address is not related to the faulting instruction."},
    {"UNSTKERR", 11, "0 = no unstacking fault; 1 = unstack for an exception return has caused one or more BusFaults",
     "BusFault on unstacking for a return from exception."},
    {"STKERR", 12, "0 = no stacking fault; 1 = stacking for an exception entry has caused one or more BusFaults",
     "BusFault on stacking for exception entry."},
    {"LSPERR", 13, "0 = no bus fault occurred during floating-point lazy state preservation; 1 = a bus fault occurred during floating-point lazy state preservation",
     "BusFault during floating-point lazy state preservation."},
    {"BFARVALID", 15, "0 = value in BFAR is not a valid fault address; 1 = BFAR holds a valid fault address",
     "BFAR holds a valid fault address."},
    {"UNDEFINSTR", 16, "0 = no undefined instruction UsageFault; 1 = the processor has attempted to execute an undefined instruction",
     "The processor has attempted to execute an undefined instruction."},
    {"INVSTATE", 17, "0 = no invalid state UsageFault; 1 = the processor has attempted to execute an instruction that makes illegal use of the EPSR",
     "The processor has attempted to execute an instruction that makes illegal use of the EPSR."},
    {"INVPC", 18, "0 = no invalid PC load UsageFault; 1 = the processor has attempted an illegal load of EXC_RETURN to the PC",
     "The processor has attempted an illegal load of EXC_RETURN to the PC."},
    {"NOCP", 19, "0 = no UsageFault caused by attempting to access a coprocessor; 1 = the processor has attempted to access a coprocessor",
     "The processor has attempted to access a coprocessor."},
    {"UNALIGNED", 24, "0 = no unaligned access fault, or unaligned access trapping not enabled; 1 = the processor has made an unaligned memory access",
     "The processor has made an unaligned memory access."},
    {"DIVBYZERO", 25, "0 = no divide by zero fault, or divide by zero trapping not enabled; 1 = the processor has executed an SDIV or UDIV instruction with a divisor of 0",
     "The processor has executed an SDIV or UDIV instruction with a divisor of 0."},
};

}  // namespace

// Each call reads the registers anew, one after another, so on a running core the rows can come
// from different moments. A failed read spoils only its own row; the rest are still tried. Each
// block scopes its own builder and pushes the row once its fields are complete.
std::vector<SysRegRow> CortexSystemRegisterRows() {
  std::vector<SysRegRow> Rows;
  {
    RowBuilder R("CPUID", "CPUID Base Register", 0xE000ED00);
    char Text[64] = "";
    // Runs on whatever Value holds, and Interpret then discards the text if the register was not
    // read.
    FormatCortexCpuid(Text, R.Value);
    R.Interpret(Text);
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("ICSR", "Interrupt Control and State Register", 0xE000ED04);
    // An ICSR value of 0xE80F decodes as active exception 15 from bits 8 to 0, RETTOBASE 1 from
    // bit 11 and pending exception 14 from bits 20 to 12.
    R.Field("VECTACTIVE", 8, 0,
            "The exception number of the current executing exception. A value of 0 indicates that the processor is in Thread mode",
            CortexExceptionName(Bits(R.Value, 8, 0)));
    R.Field("RETTOBASE", 11, 11,
            "In Handler mode, indicates whether there is an active exception other than the exception indicated by the current value of the IPSR");
    R.Field("VECTPENDING", 20, 12,
            "The exception number of the highest priority pending and enabled interrupt. A value of 0 indicates that there is no pending exception",
            CortexExceptionName(Bits(R.Value, 20, 12)));
    R.Field("ISRPENDING", 22, 22, "Indicates whether an external interrupt, generated by the NVIC, is pending");
    R.Field("ISRPREEMPT", 23, 23, "Indicates whether a pending exception will be serviced on exit from debug halt state");
    R.Field("PENDSTSET", 26, 26, "On reads, indicates the SysTick pending state; writing 1 sets it pending");
    R.Field("PENDSVSET", 28, 28, "On reads, indicates the PendSV pending state; writing 1 sets it pending");
    R.Field("NMIPENDSET", 31, 31, "On reads, indicates the NMI pending state; writing 1 sets it pending");
    R.Row.Expanded = true;
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("VTOR", "Vector Table Offset Register", 0xE000ED08);
    // The interpretation is the symbol at the table's address, which shows whose vector table the
    // core is using.
    R.Interpret(SymbolText(R.Value));
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("AIRCR", "Application Interrupt and Reset Control Register", 0xE000ED0C);
    R.Field("PRIGROUP", 10, 8, "Priority grouping: the split of the priority fields into group priority and subpriority");
    R.Choice("ENDIANNESS", 15, "Indicates the memory system endianness", "Big endian", "Little endian");
    R.Field("VECTKEY", 31, 16,
            "Register writes must write 0x05FA to this field, otherwise the write is ignored. On reads, returns 0xFA05.");
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("SCR", "System Control Register", 0xE000ED10);
    R.Field("SLEEPONEXIT", 1, 1, "Whether the processor enters sleep on return from Handler mode to Thread mode");
    R.Field("SLEEPDEEP", 2, 2, "Whether the processor uses deep sleep as its low power mode");
    R.Field("SEVONPEND", 4, 4, "Whether a pending interrupt that is not enabled is a wakeup event");
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("CCR", "Configuration and Control Register", 0xE000ED14);
    R.Field("NONBASETHRDENA", 0, 0, "Whether the processor can enter Thread mode with exceptions active");
    R.Field("USERSETMPEND", 1, 1, "Whether unprivileged software can access the STIR");
    R.Choice("UNALIGN_TRP", 3, "Whether unaligned word and halfword accesses generate a UsageFault", "Trapping enabled",
             "Trapping disabled");
    R.Choice("DIV_0_TRP", 4, "Whether SDIV or UDIV with a divisor of 0 generates a UsageFault", "Trapping enabled",
             "Trapping disabled");
    R.Choice("BFHFNMIGN", 8, "Whether handlers at priority -1 or -2 ignore precise data access faults",
             "Handler ignores the fault", "Precise data access fault causes a lockup");
    R.Choice("STKALIGN", 9, "Whether the stack is 8-byte aligned on exception entry",
             "8-byte alignment guaranteed, SP adjusted if necessary", "4-byte, no SP adjustment is performed");
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("SHPR1", "System Handler Priority Register 1", 0xE000ED18);
    // These fields show the raw priority byte in hex, unlike the NVIC view, which shifts out the
    // unimplemented bits and negates the rest. The interpretation names the exception, not the
    // priority.
    R.Field("PRI_4", 7, 0, "Priority of system handler 4, MemManage", CortexExceptionName(4));
    R.Field("PRI_5", 15, 8, "Priority of system handler 5, BusFault", CortexExceptionName(5));
    R.Field("PRI_6", 23, 16, "Priority of system handler 6, UsageFault", CortexExceptionName(6));
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("SHPR2", "System Handler Priority Register 2", 0xE000ED1C);
    R.Field("PRI_11", 31, 24, "Priority of system handler 11, SVCall", CortexExceptionName(11));
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("SHPR3", "System Handler Priority Register 3", 0xE000ED20);
    R.Field("PRI_12", 7, 0, "Priority of system handler 12, DebugMonitor", CortexExceptionName(12));
    R.Field("PRI_14", 23, 16, "Priority of system handler 14, PendSV", CortexExceptionName(14));
    R.Field("PRI_15", 31, 24, "Priority of system handler 15, SysTick", CortexExceptionName(15));
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("SHCSR", "System Handler Control and State Register", 0xE000ED24);
    // Bits 0 to 11 tell which handlers are active, 12 to 15 which faults and calls are pending,
    // and 16 to 18 which faults are enabled. A fault that is not enabled escalates to HardFault.
    R.Flag("MEMFAULTACT", 0, "MemManage exception active", "MemManage is active");
    R.Flag("BUSFAULTACT", 1, "BusFault exception active", "BusFault is active");
    R.Flag("USGFAULTACT", 3, "UsageFault exception active", "UsageFault is active");
    R.Flag("SVCALLACT", 7, "SVCall active", "SVCall is active");
    R.Flag("MONITORACT", 8, "Debug monitor active", "Monitor is active");
    R.Flag("PENDSVACT", 10, "PendSV exception active", "PendSV is active");
    R.Flag("SYSTICKACT", 11, "SysTick exception active", "SysTick is active");
    R.Flag("USGFAULTPENDED", 12, "UsageFault exception pending", "UsageFault is pending");
    R.Flag("MEMFAULTPENDED", 13, "MemManage exception pending", "MemManage is pending");
    R.Flag("BUSFAULTPENDED", 14, "BusFault exception pending", "BusFault is pending");
    R.Flag("SVCALLPENDED", 15, "SVCall pending", "SVCall is pending");
    R.Flag("MEMFAULTENA", 16, "MemManage enable", "Enable MemManage fault");
    R.Flag("BUSFAULTENA", 17, "BusFault enable", "Enable BusFault");
    R.Flag("USGFAULTENA", 18, "UsageFault enable", "Enable UsageFault");
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("CFSR", "Configurable Fault Status Register", 0xE000ED28);
    // Several bits can be set together: 0x82 shows texts for DACCVIOL, bit 1, and MMARVALID, bit
    // 7, which says that MMFAR further down holds the address. The bits are sticky until written
    // with 1, and reading them here does not clear them.
    for (const FaultBit& F : kCfsrBits) R.Flag(F.Name, F.Bit, F.Tip, F.WhenSet);
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("HFSR", "HardFault Status Register", 0xE000ED2C);
    R.Flag("VECTTBL", 1, "Indicates a BusFault on a vector table read during exception processing",
           "Vector table read fault has occurred.");
    // When this is set, the original cause is found in the CFSR row.
    R.Flag("FORCED", 30, "Indicates a forced HardFault, generated by escalation of a fault with configurable priority",
           "Processor has escalated a configurable-priority exception to HardFault.");
    R.Flag("DEBUGEVT", 31, "Indicates when a Debug event has occurred", "Debug event has occurred.");
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("DFSR", "Debug Fault Status Register", 0xE000ED30);
    // These bits are sticky too, so more than one reason for a halt can show at a time.
    R.Flag("HALTED", 0, "Indicates a debug event generated by a C_HALT or C_STEP request, or a step",
           "Halt request debug event active.");
    R.Flag("BKPT", 1, "Indicates a debug event generated by BKPT instruction execution or a breakpoint match in FPB",
           "At least one current breakpoint debug event.");
    R.Flag("DWTTRAP", 2, "Indicates a debug event generated by the DWT",
           "At least one current debug event generated by the DWT.");
    R.Flag("VCATCH", 3, "Indicates triggering of a Vector catch", "Vector catch triggered.");
    R.Flag("EXTERNAL", 4, "Indicates a debug event generated because of the assertion of EDBGRQ", "EDBGRQ debug event.");
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("MMFAR", "MemManage Fault Address Register", 0xE000ED34);
    // The address is meaningful only while MMARVALID is set in CFSR; BFAR below depends on
    // BFARVALID in the same way. Both rows name the nearest symbol text whatever those bits say.
    R.Interpret(SymbolText(R.Value));
    Rows.push_back(R.Row);
  }
  {
    RowBuilder R("BFAR", "BusFault Address Register", 0xE000ED38);
    R.Interpret(SymbolText(R.Value));
    Rows.push_back(R.Row);
  }
  Rows.push_back(RowBuilder("AFSR", "Auxiliary Fault Status Register", 0xE000ED3C).Row);
  Rows.push_back(RowBuilder("CPACR", "Coprocessor Access Control Register", 0xE000ED88).Row);
  uint32_t Comparators = 0;
  {
    RowBuilder R("BP_CTRL", "Breakpoint Control register", 0xE0002000);
    R.Field("ENABLE", 0, 0, "Enables the BPU");
    R.Field("NUM_CODE", 7, 4, "The number of breakpoint comparators");
    // NUM_CODE sets how many comparator rows follow: a BP_CTRL of 0x41 gives 4. The field is four
    // bits wide, so there are at most 15.
    Comparators = R.Read ? Bits(R.Value, 7, 4) : 0;  // no comparator rows from a count not read
    Rows.push_back(R.Row);
  }
  static const char* const kMatch[4] = {
      "No breakpoint matching.", "Breakpoint on lower halfword, upper is unaffected.",
      "Breakpoint on upper halfword, lower is unaffected. ", "Breakpoint on both lower and upper halfwords. "};
  // The comparators are consecutive words from 0xE0002008, so BP_COMP2 is read at 0xE0002010. The
  // number in the name is hexadecimal.
  for (uint32_t i = 0; i < Comparators; ++i) {
    const std::string Name = "BP_COMP" + Hex(i);
    RowBuilder R(Name.c_str(), "Breakpoint Comparator register", 0xE0002008 + 4 * i);
    R.Field("ENABLE", 0, 0, "Enable bit for this comparator");
    // Added by hand because Field would move the bits down to 0. Masking leaves them in place, so
    // the value reads as an address: 0x40001235 shows 1234, where Field would show 48D. The unread
    // case therefore needs its own check here.
    R.Row.Fields.push_back({"COMP", "Stores bits [28:2] of the comparison address",
                            R.Read ? Hex(R.Value & 0x1FFFFFFC) : kNotReadText, ""});
    // Two bits can only index the four texts, even when the register was not read. In the
    // 0x40001235 example they are 1, a breakpoint on the lower halfword.
    R.Field("BP_MATCH", 31, 30, "Behaviour when the COMP address is matched", kMatch[Bits(R.Value, 31, 30)]);
    Rows.push_back(R.Row);
  }
  return Rows;
}
