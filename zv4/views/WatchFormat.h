#pragma once
// The value texts of watch items: one element of a value in hexadecimal, decimal, binary or
// character form, with the change marks that the value cells paint (0x15 begins a changed
// run, 0x17 ends it), and the bit picture of bit fields. Plain functions over bytes; the
// only state they read is the target's byte order and default space (ZvConfig).
// GUI thread only (the scope hooks belong to it).
#include <cstddef>
#include <cstdint>
#include <string>

constexpr char kMarkChanged = 0x15;
constexpr char kMarkEnd = 0x17;
// Value texts stop taking elements once this many characters are written (the element
// under way is completed); no text ever grows past kValueTextMax characters.
constexpr size_t kValueTextStop = 224;
constexpr size_t kValueTextMax = 511;
// One element's text is at most this long (a double in "%.10f" fits).
constexpr size_t kElementTextMax = 400;

// The signal-scope client's entry points (its own window fills them; until then nothing is
// sent). Channel is 0-based here.
struct WatchScopeHooks {
  void (*ChSample)(int Channel, int32_t Sample);
  void (*SetChSourceName)(int Channel, const char* Name);
};
extern WatchScopeHooks WatchScope;
void RestoreDefaultWatchScope();

// A value of 1, 2, 3, 4 or 8 bytes in target byte order (ZvConfig.Endian 1: big-endian).
uint64_t TargetValue(const uint8_t* Bytes, uint32_t Size);
// Value V into Size bytes in target byte order.
void StoreTargetValue(uint8_t* Bytes, uint32_t Size, uint64_t V);

// The change mark of one element (at most one): 0x15 when a byte differs from the
// baseline (its sticky flag is then set) or a byte's flag is set already; answers the
// characters written (0 or 1).
size_t MarkChanged(char* Out, size_t Capacity, uint32_t Size, const uint8_t* Value, const uint8_t* Previous,
                   uint8_t* Changed);

// Sends one value to scope channel Channel (1-based; 0 sends nothing).
void ScopeSendValue(uint8_t Channel, char Format, uint32_t Size, const uint8_t* Value);

// Appends one element to Out (never more than Out's room of Capacity bytes, NUL included)
// and answers the characters written: the change mark of the element (formats other than
// 'b'), the value in Format ('h' hexadecimal, 'u' unsigned, 'd' signed decimal or
// floating point by TypeKind, 'b' binary with a mark around each bit, 'c' character) and
// its scope sample. Previous and Changed may be null (no marks).
size_t FormatWatchElement(char* Out, size_t Capacity, int TypeKind, char Format, uint8_t Channel,
                          uint32_t LocationValue, uint32_t Size, const uint8_t* Value,
                          const uint8_t* Previous, uint8_t* Changed);
// The same, appended to a text (bounded by kValueTextMax).
void AppendWatchElement(std::string& Text, int TypeKind, char Format, uint8_t Channel,
                        uint32_t LocationValue, uint32_t Size, const uint8_t* Value,
                        const uint8_t* Previous, uint8_t* Changed);
// Appends a piece of text, cut at kValueTextMax.
void AppendBounded(std::string& Text, const char* Piece);

// The bit picture of a field of Word (Size 1, 2 or 4 bytes): '.' outside the field, the bit
// inside it, a blank after every fourth bit, then the field's value in hexadecimal.
std::string BitFieldPicture(uint32_t Word, uint32_t Size, uint32_t BitOffset, uint32_t BitSize);
