#pragma once
// Internal state of the DWARF readers (entries, types, symbols, lines, locations).
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "SdbInternal.h"

// One per type-defining entry; a large file has hundreds of thousands, so the small
// fields are packed (56 bytes).
struct SdbDwarfTypeItem {
  const char* Name;     // text in the file or .debug_str; null when none
  uint32_t Offset;      // entry offset from the section start (items ascend by it)
  uint32_t UnitOffset;  // entry offset from its unit's start
  uint32_t ByteSize;
  int32_t TypeIndex;
  uint32_t RefLow, RefHigh;  // section offset (RefHigh 0) or 64-bit signature
  uint32_t Next;             // Offset of the next member / parameter / enumerator; 0 ends
  int32_t Value;             // array count (-1 unknown), member offset, enumerator value
  uint32_t Innermost;        // arrays: Offset of the innermost dimension item (0: itself)
  int16_t BitSize, BitOffset;
  int16_t Encoding;      // base types: DW_AT_encoding, -1 until seen
  int8_t Kind;           // a type kind, or a basic type index for base types
  int8_t SubKind;        // 1 struct, 2 union, 3 class; 5 members, parameters, enumerators
  int8_t ElementBasic;   // version-1 arrays
  bool Static;           // members: a static member (a declaration), not part of the layout
  bool Alias;            // aggregates: a declaration that names its type unit (the reference)
  bool Declaration;      // aggregates: a declaration only (DW_AT_declaration)
};
static_assert(sizeof(SdbDwarfTypeItem) <= 56, "type items are kept small");

struct SdbDwarfAttr {
  uint32_t EntryOffset;      // from the section start
  uint32_t EntryUnitOffset;  // from its unit's start
  uint32_t Tag, Name, Form, ResolvedForm;
  uint32_t Value;   // number (low 32 bits)
  uint32_t Value2;  // high 32 bits of 8-byte values
  const uint8_t* Data;  // block or string data
  uint32_t Length;      // block length
};

struct SdbDwarfState {
  SdbLargeVector<SdbDwarfTypeItem> Items;      // of .debug_info
  SdbLargeVector<SdbDwarfTypeItem> TypeItems;  // of .debug_types
  std::unordered_map<uint64_t, uint32_t> Signatures;  // signature -> index in TypeItems
  std::deque<std::string> Texts;  // texts made by the reader (error strings)
  bool InTypeUnit = false;

  // current unit
  const uint8_t* SectionStart = nullptr;
  uint32_t UnitStart = 0;  // offset of the unit header in its section
  uint8_t AddressSize = 4;
  uint16_t Version = 0;
  uint32_t UnitBase = 0;  // the unit's base address (DW_AT_low_pc of the unit)

  // types pass: owners by nesting depth
  struct Owner {
    int32_t Item;     // index of the owner item, -1 when the parent defines no chain
    int32_t LastLink; // index of the last item in the chain, -1 when none
  };
  std::vector<Owner> Owners;
  uint32_t CurrentEntry = 0xFFFFFFFF;
  int32_t CurrentItem = -1;  // item of the current entry

  // symbols pass: pending state of the current entry
  uint32_t Tag = 0;
  const char* Name = nullptr;
  int32_t DeclFile = -1, DeclLine = -1;
  int64_t Address = -1, LowPc = -1, HighPc = -1;
  bool HighIsOffset = false;
  int32_t Item = -1;
  bool FromTypeUnit = false;
  bool FrameBase = false;
  bool FrameBaseCfa = false;  // the frame base is DW_OP_call_frame_cfa
  bool HasFrameSlot = false;  // the entry's location is DW_OP_fbreg(FrameSlot), or a register's
  int32_t FrameSlot = 0;
  int32_t FrameSlotKind = 0;  // kLocCfa (fbreg), kLocFrame or kLocStack (a slot at a CR16C
                              // register), kLocCr16Reg (in a CR16C register: FrameSlot names it)
  // the open function block: its code range and whether its frame base is the CFA
  uint32_t FunctionLow = 0, FunctionHigh = 0;
  bool FunctionCfa = false;
  int32_t Language = 0;
  std::string CompDir;
  bool CompDirSeen = false;
  const char* UnitName = nullptr;
  int64_t UnitLow = -1, UnitHigh = -1;
  bool FunctionBlockOpen = false;
  bool CuEntryClosed = false;
};

SdbDwarfTypeItem* SdbDwarfItemAt(SdbLoadContext& L, int32_t Index, bool FromTypeUnit);
int32_t SdbDwarfFindItem(SdbLoadContext& L, uint32_t Offset, bool FromTypeUnit);
int32_t SdbDwarfBuildType(SdbLoadContext& L, int32_t Item, int Depth, bool FromTypeUnit);
int32_t SdbDwarfLineProgram(SdbLoadContext& L, uint32_t Offset);
void SdbDwarfLocList(SdbLoadContext& L, const char* Name, int32_t Item, bool FromTypeUnit, uint32_t Offset);
// A CR16C program's location expression that names a register or a register pair (the
// kLocCr16Reg numbering: 32 + n for the pair (Rn+1,Rn)); false for any other.
bool SdbDwarfCr16Register(SdbLoadContext& L, const uint8_t* Expr, const uint8_t* ExprEnd, int32_t* Kind,
                          uint32_t* Value);
void SdbDwarfCloseScope(SdbLoadContext& L, bool OpenNext);
int32_t SdbDwarf1FundType(uint32_t Code);
