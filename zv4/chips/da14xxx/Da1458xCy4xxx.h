#pragma once
// CY4xxx parts (SoC family 7) and DA1458x/DA1468x parts (family 2). CY4xxx: the internal
// flash sits behind the chip's system-call interface (SROM calls through CPUSS_SYSREQ and CPUSS_SYSARG); the host programs it in
// test mode, with the CPU running a two-instruction loop in SRAM. The "meta data" range of
// a program image is an area that is never written and always verifies.
#include <cstdint>

#include "ZvMap.h"

class EraseCommand;

constexpr uint32_t kCy4xxxSysReq = 0x40100004;
constexpr uint32_t kCy4xxxSysArg = 0x40100008;
constexpr uint32_t kCy4xxxTestCtrl = 0x40030014;
constexpr uint32_t kCy4xxxParams = 0x20000100;
constexpr uint32_t kCy4xxxLoop = 0x20000700;
constexpr uint32_t kCy4xxxRow = 128;

// Polls SYSREQ (1 ms steps) until the call is over: SYSARG, or 0 after TimeoutMs.
uint32_t Cy4xxxSromWait(uint32_t TimeoutMs);
// Test mode with the CPU in its SRAM loop; false when the CPU did not stop or did not run
// within 500 ms ("CY4xxx enter testmode failed." is printed).
bool Cy4xxxEnterTestMode();
bool Cy4xxxSetTestClock();
bool Cy4xxxGetSiliconId(uint32_t* Chip);
bool Cy4xxxLoadLatch(const uint8_t* Data, uint32_t Length);
bool Cy4xxxProgramRow(uint32_t Address);
bool Cy4xxxEraseAll();
// "Virgin", "Open", "Protected", "Kill"; "Unknown (%u)" for the other values.
const char* Cy4xxxProtectionName(uint32_t State, char (&Buffer)[24]);

class ZvCy4xxxIntMap : public ZvMap {
 public:
  using ZvMap::ZvMap;
  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
  bool Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags) override;
  bool Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
             uint32_t Flags) override;
};

class ZvCy4xxxMetaMap : public ZvMap {
 public:
  using ZvMap::ZvMap;
  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
  bool Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
             uint32_t Flags) override;
  ReadVerdict Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) override;
  ReadVerdict Check(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc) override;
};

bool EraseCy4xxxFlash(ZvMap* Area, EraseCommand& Job);
void IdentifyCy4xxxFlash(ZvMap* Area);

void CreateCy4xxxDefaultMaps();
void FinishCy4xxxDebugReset(int Mode);
void GetCy4xxxRamRange(TargetAddress* Start, TargetAddress* End);

// DA1458x/DA1468x (family 2): run from RAM.
class ZvDa1458xRamMap : public ZvMap {
 public:
  using ZvMap::ZvMap;
  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
};
void CreateDa1458xDefaultMaps();
void PrepareDa1458xDebugReset(int Mode);
void PollDa1458x(int Code);
void GetDa1458xRamRange(TargetAddress* Start, TargetAddress* End);
// "qd": byte 0 to the program's VtDebuggerPresent when it exists.
void ClearVtDebuggerPresent();
