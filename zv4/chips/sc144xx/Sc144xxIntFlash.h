#pragma once
// The internal flash of the SC144xx parts (the SC14480 family and the older CR16C parts):
// the memory area of type 6 ("SC144xx internal flash") that the load pipeline drives
// through the flash monitor, the host-driven erase commands "8e" and "8i", the record of
// pages already erased, and the rewrite of information block 1 whose marker bytes tell
// the boot program whether the program flash holds a program. GUI thread only.
#include <cstdint>
#include <functional>

#include "ZvMonMaps.h"

// The controller register and the flash layout of a chip group.
struct Sc144xxFlashLayout {
  uint32_t Controller;     // 0xFF7400 (set F) or 0xFFE130
  uint32_t ProgramStart;   // 0xF0000 or 0x80000
  uint32_t ProgramSize;    // 0xA0000 or 0x100000
  uint32_t InfoImageSize;  // information block 1: 0x800 or 0x100 bytes at ProgramStart
  bool SetF;
};
Sc144xxFlashLayout Sc144xxFlashLayoutOf(uint32_t Chip);

// The process-wide record of 1 KB pages erased since it was last cleared: 1024 bits for
// the 1 MB from Base.
struct Sc144xxErasedPages {
  uint32_t Bits[32];
  uint32_t Base;
  bool InfoBlockMode;
};
extern Sc144xxErasedPages Sc144xxErased;
void ClearSc144xxErasedPages();

using Sc144xxPageEraser = std::function<bool(int32_t Space, uint32_t Address, uint32_t Size)>;
// Erases the pages that [Address, Address + Size) touches, each recorded page once; false
// when an erase failed.
bool EraseSc144xxPages(int32_t Space, uint32_t Address, uint32_t Size, const Sc144xxPageEraser& Eraser);
// One page erased from the host through the controller's unlock cycles.
bool EraseSc144xxPageByHost(int32_t Space, uint32_t Address);
// Polls the controller until (value & Mask) is 0; false after 1000 ms (with the message).
bool WaitFlashReady(uint32_t Mask);
bool Sc14480WaitFlashReady(uint32_t Mask);
// Programs from the host (the controller's program mode; information-block mode when the
// record says so). True when every write (the controller's mode, each piece, the controller
// back to idle) was confirmed and the write disable ended; else false, having named the
// step that failed (FailMapStep).
bool WriteSc144xxFlashByHost(int32_t Space, uint32_t Address, const uint8_t* Data, uint32_t Length);
// Reads information block 1 through the controller's read window; false when the read
// failed (Buffer then holds what arrived).
[[nodiscard]] bool ReadSc144xxInfoBlock1(uint32_t Chip, uint8_t* Buffer, uint32_t Length);
// Rewrites information block 1 with its marker fields for an erased (Erased) or a
// programmed flash; nothing is erased when the block cannot be read. ControllerIdle: the
// controller is known to be idle (0) with nothing programming, as a flash monitor that
// answered its last command leaves it (else the rewrite waits for it and idles it).
// BlockErased (when given): whether the block was erased and written again (markers that
// only clear bits are programmed in place). True when the block says what was asked and the
// controller is idle again; else false, having named the step that failed (FailMapStep).
bool RewriteSc144xxInfoBlock1(bool Erased, bool ControllerIdle = false, bool* BlockErased = nullptr);
bool MarkSc144xxFlashProgrammed(bool ControllerIdle = false);
// "8e" (InfoBlocks false) and "8i" (true), in the frame of ZvErase.h: refused on a part
// that is no SC144xx and on one without internal flash (Sc144xxHasInternalFlash).
void EraseSc144xxFlash(bool InfoBlocks);

// Type 6: programmed and checked through the flash monitor, erased page by page through it.
class ZvSc144xxIntMap : public ZvMonitorMap {
 public:
  using ZvMonitorMap::ZvMonitorMap;
  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
  bool Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags) override;
  uint32_t CheckRunBytes() const override { return CheckRun; }

 private:
  // The SC14480 family's monitor keeps the CRC of runs of up to 64 KB (set at the open).
  uint32_t CheckRun = 16 * 1024;
};
