#pragma once
// What the two Cortex-M interrupt-system views show, as plain functions over the target's
// registers (read through SwdAccess) and the loaded symbols: the "Cortex NVIC" rows (one
// per exception vector: number, interrupt number, name, handler, priority, status) and
// the "Cortex System Registers" tree (SCB, fault status, debug fault status, FPB, decoded
// field by field). CortexViewWindows.cpp puts them into the frame's tree forms and adds the
// commands "cn" and "cs". GUI thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- the NVIC view

constexpr uint32_t kNvicMaxVectors = 256;
constexpr uint32_t kNvicFirstExternal = 16;
constexpr uint32_t kNvicDefaultVectors = 40;  // without a vector table symbol
constexpr size_t kNvicSnapshotSize = 332;

struct NvicRow {
  char Name[61];
  char Handler[61];
};

// The view's user block.
struct NvicBlock {
  uint32_t VectorCount;    // vectors shown, 16..256
  uint32_t FirstExternal;  // 16
  uint8_t NvicWords;       // 32-bit NVIC words per register set
  uint8_t PriorityBits;    // implemented priority bits
  NvicRow Rows[kNvicMaxVectors];
  // SHPR1..3 (12 bytes), ISER and ISPR (NvicWords x 4 bytes each), IPR (VectorCount - 16
  // bytes), as last read; and the copy of the refresh before.
  uint8_t Snapshot[kNvicSnapshotSize];
  uint8_t Previous[kNvicSnapshotSize];
};

// A vector count taken from the debug information: 0 (no table) stays 0; otherwise it is
// held to 16..256, so that the NVIC word count and the IPR length never wrap or overrun.
uint32_t ClampVectorCount(uint32_t Count);
// Names, handlers, priority bits and count from the loaded symbols and the target (the
// table part of BuildNvicTable; the caller refreshes with Force afterwards).
void BuildNvicNames(NvicBlock* Block);
// Reads the NVIC state into Snapshot. False (nothing to show) when any of it could not be
// read, and without Force when it equals Previous; otherwise Previous takes it and the
// result is true.
bool ReadNvicSnapshot(NvicBlock* Block, bool Force);
// "%d" of -(P >> (8 - PriorityBits)).
std::string NvicPriorityText(uint8_t Priority, uint8_t PriorityBits);
// The six column texts of a vector's row from the block's snapshot ("Vec", "Int", "IRQ",
// "Handler", "Priority", "Status"; system rows have "-" as Int and an empty status).
struct NvicRowText {
  std::string Column[6];
};
NvicRowText NvicRowTexts(const NvicBlock& Block, uint32_t Vector);

// Where chip support tells the DA14xxx boot address (space, address); empty: none.
struct CortexViewHooks {
  bool (*Da14xxxBootAddress)(int32_t* Space, uint32_t* Address);
};
extern CortexViewHooks CortexViewServices;

// ---- the system-register view

struct SysRegField {
  std::string Name, Tip, Value, Interpretation;
};
struct SysRegRow {
  std::string Name, Tip, Value, Interpretation;
  bool Expanded = false;
  std::vector<SysRegField> Fields;
};
// The register rows and their field rows, read from the target now.
std::vector<SysRegRow> CortexSystemRegisterRows();

// ---- commands
// "cn" and "cs": refuse without the SWD debug module, bring an open view to the front or
// open a new one ("TreeCreate failed.\n" when none can be made).
void ShowCortexNvic();
void ShowCortexSystemRegisters();
