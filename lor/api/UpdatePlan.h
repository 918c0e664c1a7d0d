#pragma once
// The lists of an update: what to erase, write and verify of an image inside the
// device's image region.
#include <cstdint>
#include <string>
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

// The lists that write every byte of Image into the region. Returns 0; 87 when the block
// size cannot cut writes that fit a mail (0, or more data than a 1024-byte mail holds after
// HeaderBytes); 13 when the image does not fit the region: a byte of it lies outside the
// region or inside Running (the slot the device runs, when given), or it holds no byte at
// all. A refused image makes no list (nothing is erased, written or switched to), and *Why
// (when not null) says which bytes and why.
uint32_t BuildPlan(const LorImage& Image, const Region& R, size_t HeaderBytes, UpdatePlan* Plan,
                   const Region* Running = nullptr, std::string* Why = nullptr);

}  // namespace lor
