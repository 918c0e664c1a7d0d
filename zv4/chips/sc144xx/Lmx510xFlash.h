#pragma once
// The LMX5100 and LMX5102: a CR16C over SDI+ with 256 KB of internal flash in 1 KB pages
// and two information blocks of 64 words, the last word of block 1 being the flash
// protection word. The memory area of type 4 ("LMX510x internal flash") erases pages
// through the flash monitor's sector erase and writes and checks through the monitor;
// the commands of the "LMX510x" group ("xp", "xb", "xe", "xi", "!xf", "!xc") drive the
// flash controller from the host. GUI thread only.
#include <cstdint>

#include "ZvMonMaps.h"

// The protection word's fields.
constexpr uint16_t kLmxSaneBits = 0xFC00;  // read and write protection: 7 = not protected
inline bool Lmx510xWordSane(uint16_t Word) { return (Word & kLmxSaneBits) == kLmxSaneBits; }
// The new word of "xb" from the current one (Isp: 0 sets the ISP bits, -1 keeps them, any
// other value clears them).
uint16_t Lmx510xProtectionWord(uint16_t Current, uint32_t BootSize, bool EmptyBits, int32_t Isp);

void SetLmx510xFrequency(uint32_t Setting);
// 1 LMX5100, 2 LMX5102, 3 RAM at 0, 0 nothing answered. Each place probed holds what it
// held before (a place that cannot be read is not written).
uint32_t DetectLmx510xChip();
bool Lmx510xWaitFlashReady();
bool Lmx510xErasePage(int32_t Space, uint32_t Address, uint32_t Size);
using Lmx510xEraseFn = bool (*)(int32_t Space, uint32_t Address, uint32_t Size);
bool Lmx510xErasePages(int32_t Space, uint32_t Address, uint32_t Size, Lmx510xEraseFn EraseFn);
bool Lmx510xEraseInfoBlock(uint32_t Block);
// Reads (Read) or writes the 64 words of an information block. A read stops at the first
// word it could not read: false, and the words from there on are not set. A write is false
// when the part said a program error or its status could not be read after it.
[[nodiscard]] bool Lmx510xInfoBlockAccess(bool Read, uint32_t Block, uint16_t Words[64]);
// The largest boot area the protection word's field holds (15 units of 512 bytes).
constexpr uint32_t kLmx510xBootMax = 0x1E00;
// True when the information block was erased; *Written (when given) then says whether it
// was written again with the new word and the part confirmed it. False when nothing
// changed (the same word, a suspicious word, a boot size above kLmx510xBootMax).
bool Lmx5100SetProtectionWord(uint32_t BootSize, bool EmptyBits, int32_t Isp, bool* Written = nullptr);
bool Lmx510xClearEmptyBits();
// "xe" and "xi", in the frame of ZvErase.h: refused on a part that is no LMX510x (a CPU or
// debug module of another kind, an SC144xx by its digits, no LMX510x RAM) and while the
// core runs.
void EraseLmx510xFlash();
void EraseLmx510xInfoBlocks();
void EnableLmx510xClockOutput();
void DisplayLmx510xProtectionWord();
void ClearLmx510xErasedPages();

class ZvLmx510xIntMap : public ZvMonitorMap {
 public:
  using ZvMonitorMap::ZvMonitorMap;
  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
  bool Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags) override;
};
