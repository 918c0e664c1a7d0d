#pragma once
// "8p": the chip's identification and the information-block flags that decide how it
// boots. The text comes from a snapshot of the bytes read, so that it can be checked
// without a target. GUI thread only.
#include <cstdint>
#include <string>

struct Sc144xxInformationSnapshot {
  uint32_t Chip = 0;
  uint8_t Id[12] = {};     // current parts: 12 bytes at 0xFFFBF8; older: 6 at 0xFFFFFA
  uint8_t Block[16] = {};  // information block 1 (16 bytes; older parts use 12)
  uint16_t MemConfig = 0;  // 0xFFE124 (older parts)
  bool CurrentLayout = false;  // Id holds the 12 bytes of a current part (set N or a "4" part)
};

std::string Sc144xxInformationText(const Sc144xxInformationSnapshot& S);
void DisplaySc144xxInformation();
