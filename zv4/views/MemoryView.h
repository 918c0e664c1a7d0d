#pragma once
// What a memory window shows, without the window: how a range of target memory is cut into
// rows (at most 16 bytes, runs of symbols with the symbol column), the texts of a row's
// value cells in each format and width with their change marks, the ASCII text, the
// copied text of selected cells and the address steps.
// The memory window (MemoryWindow.h) only puts these texts into its tree.
// GUI thread only (the symbol database and the configuration belong to it).
#include <cstdint>
#include <string>
#include <vector>

#include "TargetRange.h"

enum MemFormat : int { kMemHex = 0, kMemBinary = 1, kMemUnsigned = 2, kMemSigned = 3 };

// Change markers inside a cell text: a changed run starts with 0x15 and ends with 0x16
// (or a space).
constexpr char kMemMarkStart = 0x15;
constexpr char kMemMarkEnd = 0x16;

constexpr uint32_t kMemDefaultSize = 256;
constexpr uint32_t kMemMaxSize = 4096;

// 0 becomes 256, more than 4096 becomes 4096.
uint32_t MemWindowSize(uint32_t Size);

// One row: its first byte, its byte count (1 to 16) and the symbol text of its symbol
// cell (only on the first row of a symbol's run).
struct MemRow {
  uint32_t Address;
  uint32_t Length;
  std::string Symbol;
};
// The rows of Size bytes from Start. Rows end at 16-byte boundaries; with symbols every
// symbol's bytes start a run of their own (name, or name+0x%X), and so does every stretch
// up to the next symbol.
std::vector<MemRow> MemLayoutRows(int32_t Kind, uint32_t Start, uint32_t Size, bool Symbols);

// The columns of a window: 16 / ElementSize value columns after the address column (and
// the symbol column), and the ASCII column for bytes in a format other than binary
// without the symbol column.
struct MemColumns {
  int First, Last;  // value columns
  bool Ascii;
  int Count;
};
MemColumns MemLayoutColumns(bool Symbols, MemFormat Format, uint32_t ElementSize);
// A value column's width in text cells ("%02X" 3, binary of 8 bits 9, "%10u" 11 ...).
int MemValueCells(MemFormat Format, uint32_t ElementSize);

// The widths in pixels of the symbol and address columns for a tree Room pixels wide:
// 24 and 13 text cells where the value columns (ValueWidth pixels in all) fit beside them.
// Where they do not, the values come first: the symbol column gives way first (down to
// MinSymbol pixels), then the address column (down to AddressText pixels, the width its
// text needs), then the symbol column again, down to nothing. Symbol is 0 without the
// symbol column.
struct MemKeyWidths {
  int Symbol;
  int Address;
};
MemKeyWidths MemFitKeyColumns(int Room, int Cell, bool Symbols, int ValueWidth, int AddressText, int MinSymbol);

// The bytes of one row as the last refreshes saw them.
struct MemRowData {
  uint8_t Current[16] = {};
  uint8_t Previous[16] = {};
  uint8_t Marks[16] = {};
  uint8_t Unread[16] = {};  // nonzero: the byte could not be read (its element shows "??")
};
// Reads the Length (at most 16) bytes of a row into Data.Current through Reader, the
// refresh's one reader (ReadViewBytes), and marks in Data.Unread those that could not be
// read. Once the refresh's link failed, nothing more is asked of the target.
class TargetReader;
void MemReadRow(MemRowData& Data, TargetReader& Reader, int32_t Space, uint32_t Address, uint32_t Length);
// The texts of one refreshed row. Column: the value column of the first element (0 for
// the first value column); Elements: the first byte offset and byte count of each text.
struct MemRowTexts {
  int Column = 0;
  std::vector<std::string> Values;
  std::vector<std::pair<uint32_t, uint32_t>> Elements;
  std::string Ascii;
};
// Takes the snapshot when Snapshot is set (Previous = Current, no marks), then formats
// Current: every element (every bit in binary) that differs from Previous, or was marked
// before, is marked and its text carries the markers. Elements are read in the target's
// byte order; a row's tail shorter than the element size shows as smaller elements. An
// element with a byte that could not be read shows '?' in place of every digit (a blank
// in the ASCII column), never a value.
MemRowTexts MemFormatRow(MemRowData& Data, uint32_t Address, uint32_t Length, bool Symbols,
                         MemFormat Format, uint32_t ElementSize, bool Snapshot);
// One element's text without marks ("%04X", 16 binary digits, "%5u", "%6d" ...).
std::string MemValueText(uint32_t Value, MemFormat Format, uint32_t Bytes);


// A cell of the selection as the tree reports it.
struct MemCell {
  int Row, Column;
  std::string Text;
};
// Row by row: every cell's text without the markers and one space; a new row starts a
// new line.
std::string MemCopyText(const std::vector<MemCell>& Cells);

// The start address after a step (negative steps back), masked with ZvConfig.MaxAddress.
uint32_t MemStepAddress(uint32_t Address, int64_t Step);

// The title "View Memory %s" of a start location.
std::string MemWindowTitle(int32_t Kind, uint32_t Address);
