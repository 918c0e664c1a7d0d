#pragma once
// The lists of an update: what to erase, write and verify of an image inside the
// device's image region.
#include <cstdint>
#include <vector>

#include "HexImage.h"

namespace lor {

struct Region {
  uint32_t Adr = 0, Size = 0;
  uint32_t SectorSize = 0;  // 0: the device erases ranges
  uint32_t BlockSize = 0;   // the largest data block of one write
};

struct Piece {
  uint32_t Address = 0, Length = 0;
  const uint8_t* Data = nullptr;  // into the image; null for erase entries
};

struct UpdatePlan {
  std::vector<Piece> Erase, Write, Verify;
  uint64_t TotalBytes = 0;
};

constexpr uint32_t kVerifyPiece = 4096;

// The runs of Image that lie wholly inside the region make the lists. Returns 0, or 87
// when the block size cannot cut writes that fit a mail (0, or more data than a
// 1024-byte mail holds after HeaderBytes).
uint32_t BuildPlan(const LorImage& Image, const Region& R, size_t HeaderBytes, UpdatePlan* Plan);

}  // namespace lor
