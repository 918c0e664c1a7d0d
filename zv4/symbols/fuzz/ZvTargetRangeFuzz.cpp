// libFuzzer harness over the checked ranges' reader. The first byte of an input chooses
// the target (plain or 8051 space, the highest address, SPI flash areas) and the caller's
// rules, the second the caller's length; the rest is the text. On every input:
//   - a refusal is one line (the listed candidates of an ambiguous name excepted);
//   - an accepted range, formatted and read again with the same rules, is the same range;
//   - every character was read: the text with a byte that ends an address (',', NUL, ';')
//     after it is refused, and the range keeps to its space and its rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ZvTargetRange.h"

namespace {
RangeTarget TargetOf(uint8_t Choice) {
  RangeTarget t;
  t.PlainKind = Choice & 1 ? kRange8051 : kRangePlain;
  static const uint32_t kMax[] = {0xFFFFFFFF, 0xFFFFFF, 0xFFFF, 0xFFFFF};
  t.MaxAddress = kMax[(Choice >> 1) & 3];
  t.CpuName = "Fuzz";
  if (Choice & 8) t.Extents.push_back({kRangeSpi, 0, 0x1FFFFF});
  if (Choice & 16) t.Extents.push_back({kRangeSpi, 0x200000, 0x20FFFF});  // a second area right after
  t.Symbol = [](const std::string& Name, int32_t* Kind, uint32_t* Value, std::string* Error) {
    struct Row {
      const char* Name;
      int32_t Kind;
      uint32_t Value;
    };
    static const Row kRows[] = {{"main", kRangePlain, 0x1B4},        {"g_counter", kRangePlain, 0x2000001C},
                                {"top", kRangePlain, 0xFFFFFFFF},    {"spi_table", kRangeSpi, 0x100},
                                {"code_sym", kRange8051, 0x01001234}, {"in_image", kRangeImage, 0x80},
                                {"in_register", 8, 3},               {"rel_sym", kRangeRel, 0x10}};
    for (const Row& r : kRows)
      if (Name == r.Name) {
        *Kind = r.Kind;
        *Value = r.Value;
        return 2;
      }
    if (Name == "twice") return 1;
    if (Name.find('|') != std::string::npos) *Error = "Image not found";
    return 0;
  };
  t.Relocate = [](int32_t* Kind, uint32_t* Value) {
    if (*Value >= 0x100000) return false;
    *Kind = kRangePlain;
    *Value += 0x1000;
    return true;
  };
  return t;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const RangeTarget target = TargetOf(Data[0]);
  RangeRules rules;
  rules.LengthForm = Data[0] & 32;
  rules.Write = Data[0] & 64;
  rules.EmptyAllowed = Data[0] & 128;
  static const uint64_t kLengths[] = {1, 2, 4, 0x100, 0, 0x10000, 0xFFFFFFFF, 3};
  rules.Length = kLengths[Data[1] & 7];
  const std::string text(reinterpret_cast<const char*>(Data + 2), Size - 2);

  TargetRange range;
  std::string error;
  if (!ParseRangeOn(target, text, rules, &range, &error)) {
    if (error.find('\n') != std::string::npos) std::abort();
    if (error.empty() && text.find("twice") == std::string::npos) std::abort();
    return 0;
  }
  // The range keeps to its rules and its space.
  if (range.Length() == 0 && !rules.EmptyAllowed) std::abort();
  if (range.Length() && uint64_t(range.First()) + range.Length() - 1 > 0xFFFFFFFFu) std::abort();
  if (range.Space() == target.PlainKind && target.PlainKind == kRangePlain && range.Last() > target.MaxAddress)
    std::abort();
  if (rules.Write && range.Space() == kRangeImage) std::abort();
  // Formatted and read again: the same range.
  const std::string again = FormatRange(target, range, rules);
  TargetRange second;
  std::string secondError;
  if (!ParseRangeOn(target, again, rules, &second, &secondError)) std::abort();
  if (!(second == range)) std::abort();
  // Every character was read: a byte that ends an address, after the text, is left over.
  for (const char end : {',', '\0', ';'})
    if (ParseRangeOn(target, text + end, rules, nullptr, nullptr)) std::abort();
  return 0;
}
