/*
 * Puts a range of equally wide registers on the bus, with optional handlers per register. Accesses
 * arrive through the region's two hooks and are split by register. Reads pass the stored value
 * through a read handler; writes merge with the old value and store what the write handler
 * returns. Stored and Store bypass the handlers.
 */
#include "Da14xxxRegisterFile.h"

namespace pvsim {

Da14xxxRegisterFile::Da14xxxRegisterFile(SparseMemory& M, uint32_t Start, uint32_t Size, uint32_t W,
                                         const std::string& Name)
    : Memory(M), Width(W) {
  Memory.AddRegion({Start, Size, RegionKind::Register, Name});
  Memory.SetRegisterHooks(
      Start, [this](uint32_t A, uint32_t Unit) { return BusRead(A, Unit); },
      [this](uint32_t A, uint32_t Unit, uint32_t V) { BusWrite(A, Unit, V); });
}

uint32_t Da14xxxRegisterFile::Stored(uint32_t Address) const {
  const uint32_t V = Memory.Peek32(Address);
  // A shift by 32 would be undefined, so four-byte registers skip the mask.
  return Width >= 4 ? V : V & ((1u << (8 * Width)) - 1);
}

void Da14xxxRegisterFile::Store(uint32_t Address, uint32_t Value) {
  for (uint32_t i = 0; i < Width; ++i) {
    const uint8_t Byte = uint8_t(Value >> (8 * i));
    Memory.Load(Address + i, &Byte, 1);
  }
}

uint32_t Da14xxxRegisterFile::Value(uint32_t Address) const {
  auto It = Reads.find(Address);
  return It == Reads.end() ? Stored(Address) : It->second(Stored(Address));
}

uint32_t Da14xxxRegisterFile::BusRead(uint32_t Address, uint32_t Unit) const {
  uint32_t Out = 0;
  for (uint32_t i = 0; i < Unit; ++i) {
    const uint32_t A = Address + i;
    // Rounding down this way needs a power-of-two width.
    const uint32_t Base = A & ~(Width - 1);
    Out |= ((Value(Base) >> (8 * (A - Base))) & 0xFF) << (8 * i);
  }
  return Out;
}

void Da14xxxRegisterFile::BusWrite(uint32_t Address, uint32_t Unit, uint32_t Data) {
  // The bytes of the access, grouped by the register they fall in.
  uint32_t i = 0;
  // With two-byte registers, writing 0x11223344 at offset 0 takes two passes: 0x3344 goes to
  // offset 0, then 0x1122 to offset 2.
  while (i < Unit) {
    const uint32_t Base = (Address + i) & ~(Width - 1);
    uint32_t Mask = 0, Bits = 0;
    for (; i < Unit && ((Address + i) & ~(Width - 1)) == Base; ++i) {
      const uint32_t Shift = 8 * (Address + i - Base);
      Mask |= 0xFFu << Shift;
      Bits |= ((Data >> (8 * i)) & 0xFF) << Shift;
    }
    const uint32_t Old = Stored(Base);
    const uint32_t Merged = (Old & ~Mask) | Bits;
    auto It = Writes.find(Base);
    // The handler runs before this store, so its return value replaces anything it stored in the
    // same register itself.
    Store(Base, It == Writes.end() ? Merged : It->second(Merged, Mask, Old));
  }
}

}  // namespace pvsim
