/*
 * Models a target whose SPI flash is reached through a memory space and a control call, with no
 * CPU involved. Reads, writes and erases share one byte array that starts out as 0xFF; other
 * memory spaces go to SparseTarget. The control call initialises, identifies or erases, and the
 * public counters record what the host did.
 */
#include "QcaSpiFlash.h"

#include <algorithm>

namespace pvsim::monitor {

namespace {
void Put16(std::vector<uint8_t>& Out, uint16_t V) {
  Out.push_back(uint8_t(V));
  Out.push_back(uint8_t(V >> 8));
}
void Put32(std::vector<uint8_t>& Out, uint32_t V) {
  for (int i = 0; i < 4; ++i) Out.push_back(uint8_t(V >> (8 * i)));
}
}  // namespace

QcaSpiTarget::QcaSpiTarget(const QcaSpiConfig& Config) : Cfg(Config), Bytes(Config.Size, 0xFF) {}

uint32_t QcaSpiTarget::ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                                  uint32_t Width) {
  if (Space != MemSpace::QcaSpi) return SparseTarget::ReadMemory(Space, Address, Out, Length, Width);
  if (Address >= Bytes.size()) return 0;
  // The check above keeps this subtraction from wrapping. With 0x200000 bytes, 8 bytes at 0x1FFFFE
  // are cut to 2.
  const uint32_t n = std::min<uint32_t>(Length, uint32_t(Bytes.size()) - Address);
  std::copy_n(Bytes.begin() + Address, n, Out);
  return n;
}

uint32_t QcaSpiTarget::WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data,
                                   uint32_t Length, uint32_t Width) {
  if (Space != MemSpace::QcaSpi) return SparseTarget::WriteMemory(Space, Address, Data, Length, Width);
  if (Address >= Bytes.size()) return 0;
  const uint32_t n = std::min<uint32_t>(Length, uint32_t(Bytes.size()) - Address);
  // Programming 0x0F over 0xF0 leaves 0x00; only an erase brings ones back.
  for (uint32_t i = 0; i < n; ++i) Bytes[Address + i] &= Data[i];
  ProgrammedBytes += n;
  return n;
}

std::vector<uint8_t> QcaSpiTarget::QcaControl(uint32_t A, uint32_t B, uint32_t C) {
  SparseTarget::QcaControl(A, B, C);  // the access log
  std::vector<uint8_t> reply;
  switch (A) {
    case 1:
      Initialised = true;
      break;
    case 2:
      if (!Initialised) return std::vector<uint8_t>(16, 0);
      Put16(reply, Cfg.Maker);
      Put16(reply, Cfg.Device);
      Put32(reply, Cfg.Size);
      Put32(reply, Cfg.MinSector);
      Put32(reply, Cfg.MaxSector);
      break;
    case 3: {
      const uint32_t size = C == Cfg.MaxSector ? Cfg.MaxSector : Cfg.MinSector;
      // The mask needs a power-of-two size: 0x12345 gives 0x12000 for 4 KB and 0x10000 for 64 KB.
      // A block past the array is recorded but changes nothing.
      const uint32_t start = B & ~(size - 1);
      Erases.push_back({start, size});
      if (start < Bytes.size())
        std::fill_n(Bytes.begin() + start, std::min<size_t>(size, Bytes.size() - start), 0xFF);
      break;
    }
  }
  return reply;
}

}  // namespace pvsim::monitor
