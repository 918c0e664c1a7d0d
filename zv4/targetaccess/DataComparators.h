#pragma once
// What one data comparator of each family watches: the setting that makes it watch exactly
// the Size bytes at Address, or none. A comparator that compares an address under a mask
// watches one block of 2^n bytes at a multiple of its size; a range of any other shape is
// not set as a larger or a smaller one. The loaders (Breakpoints.h) leave an entry no
// comparator watches exactly out of the target; a data breakpoint typed or asked for is
// refused before it enters the table (DataRangeRefused). GUI thread only.
#include <cstdint>
#include <string>

// log2(Size) when Size is a power of two and Address a multiple of it; -1 otherwise.
int AlignedBlockBits(uint32_t Address, uint32_t Size);

// Cortex-M DWT: MASK, the number of low address bits the comparison ignores (COMP holds
// Address). Whether the comparator takes that many is the core's: the loader reads it back.
bool DwtWatch(uint32_t Address, uint32_t Size, uint32_t* Mask);

// MIPS EJTAG data breakpoint: DBA, DBM (a 1 ignores that address bit) and the byte lanes
// BAI ignores (DBC bits 14..17). Bytes of one word are its lanes (which lane holds which
// byte follows the byte order); whole words, a block of 2^n at a multiple of its size.
struct EjtagDataWatch {
  uint32_t Address;
  uint32_t Mask;
  uint32_t IgnoredLanes;
};
bool EjtagWatch(uint32_t Address, uint32_t Size, bool BigEndian, EjtagDataWatch* Out);

// Xtensa DBREAK: the mask of DBREAKC (bits 0..5, a 1 compares that address bit): a block of
// 1 to 64 bytes; DBREAKA holds Address.
bool XtensaWatch(uint32_t Address, uint32_t Size, uint32_t* Mask);

// A data breakpoint of Size bytes at (Space, Address) whose bytes no data comparator of the
// configured debug module watches exactly (DebugModule::DataRangeRefusal): with Report the
// line "Error: 0x8 bytes at 801003CC cannot be watched: <why>; no breakpoint set.". True when
// refused.
bool DataRangeRefused(int32_t Space, uint32_t Address, uint32_t Size, bool Report);
// The same refusal as words ("0x8 bytes at 801003CC cannot be watched: <why>"); "" when the
// comparators watch exactly those bytes.
std::string DataRangeRefusalText(int32_t Space, uint32_t Address, uint32_t Size);
