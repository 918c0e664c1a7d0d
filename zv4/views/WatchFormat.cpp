/*
 * Turns the bytes of a watched value into display text, with marks around what changed.
 * AppendWatchElement formats one element through FormatWatchElement and adds it to a text of
 * bounded length. Formatting has two side effects: it records changes in the caller's Changed
 * bytes and, for an element with a channel, sends a sample to WatchScope. TargetValue and
 * StoreTargetValue convert between target byte order and numbers, and BitFieldPicture draws a bit
 * field on its own.
 */
#include "WatchFormat.h"

#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ZvConfig.h"

namespace {
// Empty functions in place of null pointers let ScopeSendValue call the hook without a test.
constexpr WatchScopeHooks kNoScope{+[](int, int32_t) {}, +[](int, const char*) {}};

// snprintf that answers the characters it really wrote.
template <typename... A>
size_t Put(char* Out, size_t Capacity, const char* Format, A... Args) {
  if (Capacity == 0) return 0;
  const int n = std::snprintf(Out, Capacity, Format, Args...);
  if (n < 0) {
    Out[0] = 0;
    return 0;
  }
  // snprintf answers the length it wanted, not what fitted: 12 characters into a capacity of 8
  // count as 7, so callers can add the result to their position.
  return size_t(n) < Capacity ? size_t(n) : Capacity - 1;
}

size_t PutChar(char* Out, size_t Capacity, char C) {
  // Needs room for the character and its terminator; with less it writes nothing at all.
  if (Capacity < 2) return 0;
  Out[0] = C;
  Out[1] = 0;
  return 1;
}

}  // namespace

size_t MarkChanged(char* Out, size_t Capacity, uint32_t Size, const uint8_t* Value, const uint8_t* Previous,
                   uint8_t* Changed) {
  if (!Previous || !Changed) return 0;
  for (uint32_t i = 0; i < Size; ++i) {
    // Changed is only ever set here, never cleared, so an element stays marked after its value has
    // settled until the caller resets the bytes.
    if (Value[i] != Previous[i]) Changed[i] = 1;
    if (Changed[i]) return PutChar(Out, Capacity, kMarkChanged);
  }
  return 0;
}

WatchScopeHooks WatchScope = kNoScope;
void RestoreDefaultWatchScope() { WatchScope = kNoScope; }

// Bytes 12 34 give 0x1234 when Endian is 1 and 0x3412 otherwise, whatever the host's own order. At
// most eight bytes are taken.
uint64_t TargetValue(const uint8_t* Bytes, uint32_t Size) {
  uint64_t v = 0;
  const bool big = ZvConfig.Endian == 1;
  for (uint32_t i = 0; i < Size && i < 8; ++i) {
    const uint32_t at = big ? i : Size - 1 - i;
    v = (v << 8) | Bytes[at];
  }
  return v;
}

void StoreTargetValue(uint8_t* Bytes, uint32_t Size, uint64_t V) {
  const bool big = ZvConfig.Endian == 1;
  // The reverse of TargetValue: 0x1234 in two bytes is stored as 12 34 when Endian is 1, else as
  // 34 12. Bits of V above Size bytes are dropped.
  for (uint32_t i = 0; i < Size && i < 8; ++i) Bytes[big ? Size - 1 - i : i] = uint8_t(V >> (8 * i));
}

void ScopeSendValue(uint8_t Channel, char Format, uint32_t Size, const uint8_t* Value) {
  if (Channel == 0) return;
  // The sample is the value in the target's byte order, as the watch shows it (the host's
  // order would turn every value of a big-endian target round).
  int32_t sample = 0;
  if (Size == 1) {
    // The format decides the sign: byte 0xFF is sent as -1 with 'd' and as 255 with any other
    // format.
    sample = Format == 'd' ? int32_t(int8_t(Value[0])) : int32_t(Value[0]);
  } else if (Size == 2) {
    const uint16_t h = uint16_t(TargetValue(Value, 2));
    sample = Format == 'd' ? int32_t(int16_t(h)) : int32_t(h);
  } else if (Size == 4) {
    sample = int32_t(uint32_t(TargetValue(Value, 4)));
  }
  // Watch channels start at 1, as 0 means off, and the hook counts from 0. A size other than 1, 2
  // or 4 sends the sample 0.
  WatchScope.ChSample(Channel - 1, sample);
}

size_t FormatWatchElement(char* Out, size_t Capacity, int TypeKind, char Format, uint8_t Channel,
                          uint32_t LocationValue, uint32_t Size, const uint8_t* Value,
                          const uint8_t* Previous, uint8_t* Changed) {
  if (!Out || Capacity == 0) return 0;
  Out[0] = 0;
  size_t n = 0;
  // The binary format marks each bit by itself, so it gets no mark for the whole element.
  if (Format != 'b') n += MarkChanged(Out, Capacity, Size, Value, Previous, Changed);
  ScopeSendValue(Channel, Format, Size, Value);
  char* at = Out + n;
  const size_t room = Capacity - n;
  // An 8051 bit: the addressed bit of its byte, the others as 'x'.
  if (CodeSpace == 5 && (LocationValue >> 24) == 5) {
    // LocationValue 0x05000003 selects bit 3, so a set bit reads "xxxx1xxx".
    char bits[9];
    for (int b = 7; b >= 0; --b)
      bits[7 - b] = uint32_t(b) == (LocationValue & 7) ? ((Value[0] >> b) & 1 ? '1' : '0') : 'x';
    bits[8] = 0;
    return n + Put(at, room, "%s", bits);
  }
  const uint64_t v = TargetValue(Value, Size);
  switch (Format) {
    case 'b': {
      std::string text;
      for (uint32_t i = Size; i-- > 0;) {
        const uint8_t now = Value[i];
        const uint8_t was = Previous ? Previous[i] : now;
        for (int b = 7; b >= 0; --b) {
          const uint8_t bit = uint8_t(1u << b);
          bool changed = (now & bit) != (was & bit);
          // Changed holds a mask of bits here: a byte going from 0x01 to 0x03 sets 0x02 in it, and
          // that bit stays marked on later calls. Without Changed only the present difference
          // counts.
          if (Changed) {
            if (changed) Changed[i] |= bit;
            changed = changed || (Changed[i] & bit);
          }
          text += changed ? kMarkChanged : kMarkEnd;
          text += (now & bit) ? '1' : '0';
          // Each bit closes its own mark, so a byte takes 26 characters: eight times three and two
          // spaces.
          text += kMarkEnd;
          if (b == 4 || b == 0) text += ' ';
        }
      }
      text += ' ';
      return n + Put(at, room, "%s", text.c_str());
    }
    case 'c': {
      uint32_t c = Size == 2 ? uint32_t(v & 0xFFFF) : Value[0];
      // Control codes become blanks; a data byte of 0x15 or 0x17 would otherwise be read as a
      // change mark.
      if (c < 0x20) c = ' ';
      if (Size == 2) {
        const QByteArray utf8 = QString(QChar(char16_t(c))).toUtf8();
        return n + Put(at, room, "%s", utf8.constData());
      }
      // A byte is the character of that code (Latin-1), written as UTF-8 like the rest of the text.
      if (c >= 0x80) return n + Put(at, room, "%c%c", char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F)));
      return n + PutChar(at, room, char(c));
    }
    case 'd':
      // The floating-point kinds count only with 'd' and a matching size; otherwise the value is
      // printed as an integer.
      if (TypeKind == 14 && Size == 4) {
        float f;
        std::memcpy(&f, Value, 4);
        return n + Put(at, room, "%f ", double(f));
      }
      if ((TypeKind == 15 || TypeKind == 16) && Size == 8) {
        double d;
        std::memcpy(&d, Value, 8);
        return n + Put(at, room, TypeKind == 15 ? "%.10f" : "%.10f ", d);
      }
      // Each width fits the longest number of its size, such as -128 in 4 columns, so values line
      // up. Other sizes add no digits.
      switch (Size) {
        case 1: return n + Put(at, room, "%4d ", int(int8_t(v)));
        case 2: return n + Put(at, room, "%6d ", int(int16_t(v)));
        case 4: return n + Put(at, room, "%11d ", int(int32_t(v)));
        case 8: return n + Put(at, room, "%20lld ", (long long)(int64_t(v)));
        default: return n;
      }
    case 'u':
      switch (Size) {
        case 1: return n + Put(at, room, "%3u ", unsigned(v));
        case 2: return n + Put(at, room, "%5u ", unsigned(v));
        case 4: return n + Put(at, room, "%10u ", unsigned(v));
        case 8: return n + Put(at, room, "%20llu ", (unsigned long long)v);
        default: return n;
      }
    default:
      switch (Size) {
        case 1: return n + Put(at, room, "%02X ", unsigned(v));
        case 2: return n + Put(at, room, "%04X ", unsigned(v));
        // The first byte stands apart from a two-byte number in target order: 01 34 12 prints
        // 011234 on a little-endian target.
        case 3: return n + Put(at, room, "%02X%04X ", unsigned(Value[0]), unsigned(TargetValue(Value + 1, 2)));
        case 4: return n + Put(at, room, "%08X ", unsigned(v));
        case 8: return n + Put(at, room, "%016llX ", (unsigned long long)v);
        default: return n;
      }
  }
}

void AppendBounded(std::string& Text, const char* Piece) {
  // This test also keeps the subtraction below from wrapping around.
  if (Text.size() >= kValueTextMax) return;
  Text.append(Piece, std::min(std::strlen(Piece), kValueTextMax - Text.size()));
}

void AppendWatchElement(std::string& Text, int TypeKind, char Format, uint8_t Channel, uint32_t LocationValue,
                        uint32_t Size, const uint8_t* Value, const uint8_t* Previous, uint8_t* Changed) {
  char element[kElementTextMax + 1];
  // Runs even when Text is already full, so changes are still recorded and samples still sent.
  FormatWatchElement(element, sizeof element, TypeKind, Format, Channel, LocationValue, Size, Value, Previous,
                     Changed);
  AppendBounded(Text, element);
}

// Word 0x2C with Size 1, BitOffset 2 and BitSize 4 gives "..10 11.. B": bits outside the field are
// dots, and the field's value follows in hexadecimal.
std::string BitFieldPicture(uint32_t Word, uint32_t Size, uint32_t BitOffset, uint32_t BitSize) {
  const uint32_t bits = Size * 8;
  std::string text;
  for (uint32_t b = bits; b-- > 0;) {
    const bool inside = b >= BitOffset && b < BitOffset + BitSize;
    text += inside ? ((Word >> b) & 1 ? '1' : '0') : '.';
    if (b % 4 == 0) text += ' ';
  }
  // Shifting a 32-bit number by 32 or more is undefined, so a full-width field and an offset past
  // the word are handled apart.
  const uint32_t mask = BitSize >= 32 ? 0xFFFFFFFFu : (1u << BitSize) - 1;
  const uint32_t field = BitOffset >= 32 ? 0 : (Word >> BitOffset) & mask;
  char value[16];
  // One digit for every four bits, rounded up: a 5-bit field prints two.
  std::snprintf(value, sizeof value, "%0*X", int((BitSize + 3) / 4), field);
  return text + value;
}
