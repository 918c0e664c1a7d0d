/*
 * Turns an address text, or plain numbers, into a TargetRange or into a refusal text. ParseRangeOn
 * cuts the text into an address word and an optional length, resolves the word's base as a space
 * prefix, a hexadecimal number or a symbol, in that order, adds the offset and passes the numbers
 * to CheckRangeOn, which holds the bounds checks. The code and watch checks run CheckRangeOn first
 * and then add their own conditions. No state is kept between calls: what the target has comes in
 * through RangeTarget, and a range is handed out only after the last check.
 */
#include "ZvTargetRange.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ZvCommandLine.h"

namespace {
// Name is in upper case because ReadSpacePrefix raises the text before it compares. Space counts
// only in rows of kRange8051.
struct SpacePrefixRow {
  const char* Name;
  int32_t Kind;
  uint32_t Space;  // the space byte of the 8051 spaces
};
// CODE stands before BANK because SpaceByteName takes the first row with a space byte: "BANK3:12"
// becomes 0x01030012 and is shown as "CODE3:12". No name here begins with another one; a new name
// that did would have to come before the shorter one, since ReadSpacePrefix compares only the
// row's length.
constexpr SpacePrefixRow kSpacePrefixes[] = {
    {"CODE", kRange8051, 1},  {"BANK", kRange8051, 1},   {"DATA", kRange8051, 2},  {"IDATA", kRange8051, 4},
    {"XDATA", kRange8051, 3}, {"BIT", kRange8051, 5},    {"NMIFW", kRange8051, 9}, {"DDSP", kRange8051, 10},
    {"ADSP", kRange8051, 11}, {"SPI", kRangeSpi, 0},     {"REL", kRangeRel, 0},    {"SDB", kRangeImage, 0},
};
// One past the highest 32-bit address, and also the mark ReadHexNumber leaves for a number too
// large to be one.
constexpr uint64_t k4GiB = uint64_t(1) << 32;

// The name of an 8051 space byte for the texts ("CODE" for 1); null for a byte no prefix
// names.
const char* SpaceByteName(uint32_t Space) {
  for (const SpacePrefixRow& row : kSpacePrefixes)
    if (row.Kind == kRange8051 && row.Space == Space) return row.Name;
  return nullptr;
}

// The top address of an 8051 space (its address bits); 0 for a space byte no prefix names.
uint32_t Top8051(uint32_t Space) {
  // 0 is no limit but "unknown": AddOffsetInSpace then uses 16 bits, and CheckRangeOn compares
  // with MaxAddress instead.
  if (!SpaceByteName(Space)) return 0;
  return Space == 2 || Space == 4 || Space == 5 ? 0xFF : 0xFFFF;
}

// Digits without "0x" or leading zeros, a form ReadHexNumber reads back.
std::string Hex(uint64_t Value) {
  char b[24];
  std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(Value));
  return b;
}

// Text for a line: printable characters as they are, others as \xNN.
std::string Shown(std::string_view Text) {
  // Escaping keeps a refusal on one line whatever the text holds: a line feed comes out as \x0A.
  std::string out;
  for (char c : Text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", u);
      out += b;
    }
  }
  return out;
}

// Returns false so that a check can refuse with a single return statement; Error may be null.
bool Fail(std::string* Error, const std::string& Line) {
  if (Error) *Error = Line;
  return false;
}

// A byte that cannot belong to an address expression: it ends the address word.
bool EndsWord(char C) {
  // Braces, '|', '.', ':' and '+' are not listed, so "{fw.elf|main.c}clamp+4" stays one word.
  const auto u = static_cast<unsigned char>(C);
  return u <= 0x20 || u >= 0x7F || C == ',' || C == ';' || C == '"' || C == '\'';
}
// Narrower than EndsWord: a line feed ends the address word but does not lead to a length, so
// "1234" with a line feed after it is refused.
bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// The name of the space of a location, for the refusals ("CODE", "SPI").
std::string SpaceName(int32_t Kind, uint32_t Value) {
  switch (Kind) {
    case kRange8051:
      if (const char* name = SpaceByteName(Value >> 24)) return name;
      return "8051";
    case kRangeSpi: return "SPI";
    case kRangeRel: return "REL";
    case kRangeImage: return "SDB";
    case kRangePlain: return "plain";
    default: return "kind " + std::to_string(Kind);
  }
}

// Whether Extents of Kind cover First..Last (inclusive); Past receives the first address
// they do not cover, PastDevice whether a device's end (not an area's) ends them there.
bool Covered(const RangeTarget& Target, int32_t Kind, uint32_t First, uint32_t Last, uint32_t* Past,
             const RangeTarget::Extent** PastDevice) {
  // Walks from area to area, so areas that touch count as one: with 0..1FFFFF and 200000..20FFFF,
  // the range 1FFFF0..20000F moves at to 200000, then to 210000, and is covered. at has 64 bits
  // because the step past an area ending at FFFFFFFF would wrap to 0 in 32 bits. Every step raises
  // at, so the loop ends.
  uint64_t at = First;
  const RangeTarget::Extent* device = nullptr;
  for (bool moved = true; moved && at <= Last;) {
    moved = false;
    for (const RangeTarget::Extent& e : Target.Extents)
      if (e.Kind == Kind && e.First <= at && at <= e.Last) {
        at = uint64_t(e.Last) + 1;
        // Overwritten at each step, so only the area crossed last decides whether a device's end
        // stopped the walk.
        device = e.DeviceEnd ? &e : nullptr;
        moved = true;
        break;
      }
  }
  if (at <= Last) {
    *Past = uint32_t(at);
    // A location past a device's end (before any other area of the space): also when the
    // range starts there.
    if (!device)
      for (const RangeTarget::Extent& e : Target.Extents)
        if (e.Kind == Kind && e.Last < at && (!device || e.Last > device->Last)) device = &e;
    // The nearest area that ends below the gap decides. If its end is not a device's, the caller
    // gets null and words the refusal by memory area.
    if (device && !device->DeviceEnd) device = nullptr;
    *PastDevice = device;
    return false;
  }
  return true;
}
// Lets CheckRangeOn tell a space the target lacks from an address outside the areas of a space it
// has.
bool AnyExtent(const RangeTarget& Target, int32_t Kind) {
  for (const RangeTarget::Extent& e : Target.Extents)
    if (e.Kind == Kind) return true;
  return false;
}
}  // namespace

// ---- the pieces ---------------------------------------------------------------------------

bool ReadHexNumber(std::string_view Text, uint64_t* Value) {
  if (ReadNumberWord(Text, 16, k4GiB - 1, Value)) return true;
  // Hexadecimal digits past 32 bits stay past them: never the address their low bits name.
  std::string_view digits = Text;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  // "123456789" fails but leaves 2^32 in Value, so ParseRangeOn can call it too high instead of
  // looking for a symbol of that name.
  if (!digits.empty() && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) *Value = k4GiB;
  return false;
}

// The result tells only whether a known prefix was there; Valid judges the number. A bad number
// after a known prefix is thus reported as such and not tried as a symbol.
bool ReadSpacePrefix(std::string_view Text, bool Strict, int32_t* Kind, uint32_t* Value, bool* Valid) {
  const size_t colon = Text.find(':');
  // The limit keeps the prefix and its terminating NUL inside the 17 bytes below. A text with a
  // later colon is left to the other readings.
  if (colon == std::string_view::npos || colon >= 16) return false;
  char prefix[17];
  for (size_t i = 0; i < colon; ++i) prefix[i] = char(std::toupper(static_cast<unsigned char>(Text[i])));
  prefix[colon] = 0;
  for (const SpacePrefixRow& row : kSpacePrefixes) {
    const size_t len = std::strlen(row.Name);
    // Compares just the row's name; what is left before the colon is read as a bank, "3" in
    // "BANK3". "CODEX:1" therefore counts as a prefix with an unreadable bank.
    if (std::strncmp(prefix, row.Name, len) != 0) continue;
    uint64_t number = 0, bank = 0;
    bool valid = ReadHexNumber(Text.substr(colon + 1), &number);
    if (prefix[len]) valid = valid && ReadHexNumber(std::string_view(prefix + len), &bank) && (!Strict || bank <= 0xFF);
    *Kind = row.Kind;
    if (row.Kind == kRange8051) {
      // The number is the address in the space: one past its top is no address of it.
      const uint32_t top = Top8051(row.Space);
      // For "DATA:123" the top is FF: strict reading marks it invalid, the other one cuts it to
      // 0x02000023.
      if (Strict) valid = valid && number <= top;
      *Value = row.Space << 24 | uint32_t(bank & 0xFF) << 16 | (uint32_t(number) & top);
    } else {
      // Banks exist only in the 8051 rows, so strict reading refuses "SPI1:20"; the other one
      // drops the 1.
      if (Strict) valid = valid && !prefix[len];
      *Value = uint32_t(number);
    }
    *Valid = valid;
    return true;
  }
  return false;
}

// On false Value is unchanged. The 8051 sum is formed from the low 16 bits alone, so it cannot
// carry into the bank byte: DATA:80 + 7F gives DATA:FF, and + 80 is refused.
bool AddOffsetInSpace(int32_t Kind, uint32_t* Value, uint64_t Offset) {
  if (Kind == kRange8051) {
    const uint32_t top = Top8051(*Value >> 24);
    const uint64_t address = uint64_t(*Value & 0xFFFF) + Offset;
    if (address > (top ? top : 0xFFFF)) return false;
    *Value = (*Value & 0xFFFF0000u) | uint32_t(address);
    return true;
  }
  const uint64_t sum = uint64_t(*Value) + Offset;
  if (sum >= k4GiB) return false;
  *Value = uint32_t(sum);
  return true;
}

// ---- ranges -------------------------------------------------------------------------------

std::string FormatRangeAddress(const RangeTarget& Target, int32_t Space, uint32_t Address) {
  if (Space == kRange8051) {
    const uint32_t space = Address >> 24, bank = (Address >> 16) & 0xFF;
    // Bank 0 is left out, as ReadSpacePrefix takes a missing bank for 0. A space byte without a
    // name falls through to the forms below.
    if (const char* name = SpaceByteName(space)) {
      std::string text = name;
      if (bank) text += Hex(bank);
      return text + ":" + Hex(Address & 0xFFFF);
    }
  }
  if (Space == Target.PlainKind) return Hex(Address);
  switch (Space) {
    case kRangeSpi: return "SPI:" + Hex(Address);
    case kRangeRel: return "REL:" + Hex(Address);
    case kRangeImage: return "SDB:" + Hex(Address);
    default: return SpaceName(Space, Address) + ":" + Hex(Address);
  }
}

std::string FormatRange(const RangeTarget& Target, const TargetRange& Range, const RangeRules& Rules) {
  std::string text = FormatRangeAddress(Target, Range.Space(), Range.First());
  // A length equal to Rules.Length can be left out because ParseRangeOn starts from that value;
  // reading the text back with other rules could give another length.
  if (Rules.LengthForm && Range.Length() != Rules.Length) text += " " + Hex(Range.Length());
  return text;
}

bool CheckRangeOn(const RangeTarget& Target, int32_t Space, uint64_t First, uint64_t Length, const RangeRules& Rules,
                  TargetRange* Out, std::string* Error) {
  // Must come before the cast below, which would turn 0x100000010 into the valid address 0x10.
  if (First >= k4GiB) return Fail(Error, "Address 0x" + Hex(First) + " is past 32 bits");
  const uint32_t first = uint32_t(First);
  const std::string where = FormatRangeAddress(Target, Space, first);
  if (Length == 0 && !Rules.EmptyAllowed) return Fail(Error, "Length 0 at " + where + ": nothing to do");
  // The last byte itself, not one past it, so that 0x10 bytes at FFFFFFF0 end at FFFFFFFF and pass
  // the 4 GiB check. An accepted empty range is checked as its first address.
  const uint64_t last = Length ? First + Length - 1 : First;
  const std::string bytes = "0x" + Hex(Length) + " bytes at " + where;
  // Plain addresses end at MaxAddress (at most 4 GiB - 1); the other spaces at 4 GiB.
  if (Space == Target.PlainKind && Space == kRangePlain && last > Target.MaxAddress)
    return Fail(Error, bytes + " go past the highest address 0x" + Hex(Target.MaxAddress));
  if (last >= k4GiB) return Fail(Error, bytes + " go past 4 GiB");
  if (Space == kRangeImage) {
    // The image needs no memory area: below 4 GiB, this is its one further condition.
    if (Rules.Write) return Fail(Error, where + " is in the loaded image, which is read-only");
  } else if (Space == Target.PlainKind) {
    // Nonzero only for an 8051 space with a known space byte. For XDATA:FFF0 and 0x11 bytes the
    // sum below is FFF0 + 10 = 10000, past FFFF, so the range is refused rather than running on
    // into the bank byte.
    const uint32_t top = Space == kRange8051 ? Top8051(first >> 24) : 0;
    if (top) {
      // An 8051 space: the bank and space bytes stay, the address stays below the top.
      if ((first & 0xFFFF) + (last - First) > top)
        return Fail(Error, bytes + " go past the top of " + SpaceName(Space, first) + " (" + Hex(top) + ")");
    } else if (last > Target.MaxAddress) {
      return Fail(Error, bytes + " go past the highest address 0x" + Hex(Target.MaxAddress));
    }
  } else if (!AnyExtent(Target, Space)) {
    // A relocatable address gets here unmapped when the target has no Relocate function or when it
    // came as plain numbers.
    if (Space == kRangeRel) return Fail(Error, where + " has no target address");
    return Fail(Error, "No " + SpaceName(Space, first) + " space on " +
                           (Target.CpuName.empty() ? std::string("this CPU") : Target.CpuName) + ": " + where);
  } else {
    uint32_t past = 0;
    const RangeTarget::Extent* device = nullptr;
    if (!Covered(Target, Space, first, uint32_t(last), &past, &device)) {
      // past equal to first means that not even the first byte is covered, so the text speaks of
      // the address alone and not of a range that runs over.
      if (device)
        return Fail(Error, (past == first ? where + " is" : bytes + " go") + " past the end of the flash (" +
                               FormatRangeAddress(Target, Space, device->First) + ".." +
                               FormatRangeAddress(Target, Space, device->Last) + ")");
      if (past == first) return Fail(Error, "No memory area holds " + where);
      return Fail(Error, bytes + " go past the end of its memory area at " + FormatRangeAddress(Target, Space, past));
    }
  }
  if (Out) *Out = TargetRange(Space, first, Length);
  return true;
}

bool ParseRangeOn(const RangeTarget& Target, std::string_view Text, const RangeRules& Rules, TargetRange* Out,
                  std::string* Error) {
  if (Text.size() > kRangeTextMax) return Fail(Error, "Address expression longer than 255 characters");
  size_t end = 0;
  while (end < Text.size() && !EndsWord(Text[end])) ++end;
  const std::string_view word = Text.substr(0, end);
  const std::string whole = Shown(Text);
  // Leading blanks are not skipped: a text that starts with one has an empty word and is refused.
  if (word.empty()) return Fail(Error, Text.empty() ? "No address given" : "Address '" + whole + "': no address");
  // What follows the address: nothing, or (where allowed) blanks and a length.
  uint64_t length = Rules.Length;
  if (end < Text.size()) {
    const auto rest = [&](size_t From) {
      return Fail(Error, "Address '" + whole + "': cannot read '" + Shown(Text.substr(From)) + "'");
    };
    size_t at = end;
    while (at < Text.size() && IsBlank(Text[at])) ++at;
    // Trailing blanks without a length are refused as well, even where a length is allowed.
    if (!Rules.LengthForm || at == end || at == Text.size()) return rest(end);
    size_t lengthEnd = at;
    while (lengthEnd < Text.size() && !EndsWord(Text[lengthEnd])) ++lengthEnd;
    // "1234 10 20" stops here, with the second blank as the first character that cannot be read.
    if (lengthEnd != Text.size()) return rest(lengthEnd);
    if (!ReadHexNumber(Text.substr(at), &length)) return Fail(Error, "Invalid hex number: '" + Shown(Text.substr(at)) + "'");
  }
  // The address: a base, then an optional hexadecimal offset after the first '+'.
  std::string_view base = word;
  uint64_t offset = 0;
  if (const size_t plus = word.find('+'); plus != std::string_view::npos) {
    // The cut is at the first '+', so "main+4+4" leaves "4+4" as the offset, which is no
    // hexadecimal number.
    base = word.substr(0, plus);
    if (!ReadHexNumber(word.substr(plus + 1), &offset)) {
      // Only the 2^32 mark of ReadHexNumber gets here; it separates an offset that is too large
      // from one that is not a number.
      if (offset >= k4GiB) return Fail(Error, "Address '" + whole + "' is above the highest address 0x" + Hex(Target.MaxAddress));
      return Fail(Error, "Invalid hex offset: '" + Shown(word) + "'");
    }
    if (base.empty()) return Fail(Error, "Address '" + whole + "': no address before the offset");
  }
  int32_t kind = Target.PlainKind;
  uint32_t value = 0;
  bool valid = false;
  uint64_t number = 0;
  // The order matters: a base made of hexadecimal digits is a number before it can be a symbol, so
  // "add" means 0xADD even if a symbol has that name.
  if (ReadSpacePrefix(base, true, &kind, &value, &valid)) {
    if (!valid) return Fail(Error, "Invalid hex number: '" + Shown(base) + "'");
    if (!AddOffsetInSpace(kind, &value, offset))
      return Fail(Error, "Address '" + Shown(word) + "' is above the top of its space");
  } else if (ReadHexNumber(base, &number) || number >= k4GiB) {
    // number may be the 2^32 mark of a failed read; the sum then lies above any MaxAddress and is
    // refused. Both parts are at most 2^32, so 64 bits hold the sum.
    const uint64_t sum = number + offset;
    if (sum > Target.MaxAddress)
      return Fail(Error, "Address '" + Shown(word) + "' is above the highest address 0x" + Hex(Target.MaxAddress));
    // On an 8051 a plain number carries the space and bank in its upper bytes: 1030012 is CODE3:12
    // if MaxAddress admits it.
    kind = Target.PlainKind;
    value = uint32_t(sum);
  } else if (base.size() >= 2 && base[0] == '0' && (base[1] == 'x' || base[1] == 'X')) {
    return Fail(Error, "Invalid hex number: '" + Shown(base) + "'");  // no name starts so
  } else {
    if (!Target.Symbol) return Fail(Error, "Unknown identifier '" + Shown(base) + "'");
    std::string reason;
    const int answer = Target.Symbol(std::string(base), &kind, &value, &reason);
    // The empty line still replaces what Error held, so an ambiguous name leaves no older refusal
    // behind.
    if (answer == 1) return Fail(Error, "");
    if (answer != 2) return Fail(Error, reason.empty() ? "Unknown identifier '" + Shown(base) + "'" : reason);
    // A symbol's upper bits are dropped where a typed number would be refused: with MaxAddress
    // FFFF, 20001234 becomes 1234. The mask works only for a MaxAddress of the form 2^n - 1. It
    // comes before the offset, so an offset that passes the top is still refused.
    if (kind == Target.PlainKind && Target.PlainKind == kRangePlain) value &= Target.MaxAddress;
    const uint64_t sum = uint64_t(value) + offset;
    if (kind == Target.PlainKind && Target.PlainKind == kRangePlain && sum > Target.MaxAddress)
      return Fail(Error, "Address '" + Shown(word) + "' is above the highest address 0x" + Hex(Target.MaxAddress));
    if (!AddOffsetInSpace(kind, &value, offset))
      return Fail(Error, "Address '" + Shown(word) + "' is above the top of its space");
  }
  // Relocation follows the offset, so "REL:10+4" maps location 14, and precedes the range check,
  // which must see the final space and address.
  if (kind == kRangeRel && Target.Relocate && !Target.Relocate(&kind, &value))
    return Fail(Error, "REL:" + Hex(value) + " has no target address");
  return CheckRangeOn(Target, kind, value, length, Rules, Out, Error);
}

bool CheckCodeOn(const RangeTarget& Target, int32_t Space, uint64_t Address, TargetRange* Out, std::string* Error) {
  // CheckRangeOn would refuse this too; testing first gives the text that speaks of a code
  // address. Values past 32 bits are left to it.
  if (Address < k4GiB && Space == Target.PlainKind && Space == kRangePlain && Address > Target.MaxAddress)
    return Fail(Error, "Code address " + Hex(Address) + " is above the highest address 0x" + Hex(Target.MaxAddress));
  TargetRange range;
  // The default rules ask for one byte and no write. From here on the address fits 32 bits and
  // lies inside its space.
  if (!CheckRangeOn(Target, Space, Address, 1, RangeRules{}, &range, Error)) return false;
  const uint32_t address = range.First();
  const std::string where = FormatRangeAddress(Target, Space, address);
  const std::string cpu = Target.CpuName.empty() ? std::string("this CPU") : Target.CpuName;
  // The CPU fetches from its own space only: an 8051 from CODE (and its banks), every other
  // CPU from its plain addresses.
  const bool executes = Space == Target.PlainKind && (Space != kRange8051 || (address >> 24) <= 1);
  // XDATA:10 is 0x03000010 with space byte 3 and is refused. Space byte 0, a small plain number on
  // an 8051, passes like CODE.
  if (!executes) return Fail(Error, where + " is in no space the " + cpu + " runs code from");
  for (const NoCodeRegion& r : Target.NoCode)
    if (r.First <= address && address <= r.Last)
      return Fail(Error, "Code address " + where + NoCodeRegionText(r, Target.CpuName));
  const uint32_t align = Target.CodeAlignment ? Target.CodeAlignment(Space, address) : 1;
  // With a 4-byte boundary, 0x1002 leaves 2 and is refused. The test for more than 1 also keeps a
  // boundary of 0 out of the division.
  if (align > 1 && address % align)
    return Fail(Error, "Code address " + where + " is not on a " + std::to_string(align) + "-byte boundary, as " +
                           cpu + " instructions need");
  // Inside an instruction the core never fetches from: a break instruction there would cut
  // the instruction in two, a PC there runs its second half as code.
  if (uint32_t start = address; Target.InstructionStart && Target.InstructionStart(Space, address, &start) &&
                                start != address)
    return Fail(Error, "Code address " + where + " is inside the instruction that starts at " +
                           FormatRangeAddress(Target, Space, start));
  if (Out) *Out = range;
  return true;
}

bool CheckWatchOn(const RangeTarget& Target, int32_t Space, uint64_t First, uint64_t Length, TargetRange* Out,
                  std::string* Error) {
  TargetRange range;
  // Length 0 becomes 1 before the check, since the default rules refuse an empty range.
  if (!CheckRangeOn(Target, Space, First, Length ? Length : 1, RangeRules{}, &range, Error)) return false;
  // Only the kind is compared, so on an 8051 every space byte passes, unlike in CheckCodeOn.
  if (Space != Target.PlainKind)
    return Fail(Error, FormatRangeAddress(Target, Space, range.First()) + " is in no space the " +
                           (Target.CpuName.empty() ? std::string("CPU") : Target.CpuName) +
                           "'s data breakpoints watch");
  if (Out) *Out = range;
  return true;
}

bool ParseCodeOn(const RangeTarget& Target, std::string_view Text, TargetRange* Out, std::string* Error) {
  TargetRange range;
  // The default rules allow no length form, so "1234 2" is refused. Prefixes, symbols and
  // relocation are settled here, and CheckCodeOn gets only the resulting space and address.
  if (!ParseRangeOn(Target, Text, RangeRules{}, &range, Error)) return false;
  return CheckCodeOn(Target, range.Space(), range.First(), Out, Error);
}
