/*
 * Moves bytes between caller buffers and target memory for ranges that were checked beforehand,
 * cutting a long range into pieces whose length fits one 32-bit access.
 */
#include "ZvRangeAccess.h"

#include "TargetMemory.h"

namespace {
// The mapped access takes at most 32 bits of length per call.
constexpr uint64_t kPiece = 0x80000000u;
}  // namespace

// A failed piece makes the answer false but does not stop the loop, so the pieces after it are
// still tried.
bool WriteRange(const TargetRange& Range, const void* Data) {
  if (Range.Space() == kSpaceNone) return false;
  const auto* in = static_cast<const uint8_t*>(Data);
  bool ok = true;
  for (uint64_t done = 0; done < Range.Length();) {
    const TargetRange part = Range.Part(done, kPiece);
    if (!WriteTargetMemory(part.Space(), part.First(), in + done, uint32_t(part.Length()))) ok = false;
    done += part.Length();
  }
  return ok;
}

// Lengths other than 1, 2 and 4 are refused without a write; shorter ones take the low bytes of
// Value.
bool WriteRangeValue(const TargetRange& Range, uint32_t Value) {
  switch (Range.Length()) {
    case 1: return WriteTarget8(Range.Space(), Range.First(), uint8_t(Value));
    case 2: return WriteTarget16(Range.Space(), Range.First(), uint16_t(Value));
    case 4: return WriteTarget32(Range.Space(), Range.First(), Value);
    default: return false;
  }
}

void ReadRange(const TargetRange& Range, void* Buffer) {
  auto* out = static_cast<uint8_t*>(Buffer);
  for (uint64_t done = 0; done < Range.Length();) {
    const TargetRange part = Range.Part(done, kPiece);
    ReadTargetMemory(part.Space(), part.First(), out + done, uint32_t(part.Length()));
    done += part.Length();
  }
}
