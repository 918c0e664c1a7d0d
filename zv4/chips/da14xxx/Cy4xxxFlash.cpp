// CY4xxx support: the SROM system calls, test mode, the internal-flash and meta-data
// areas, the flash commands and the family's hooks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Clock.h"
#include "CpuHooks.h"
#include "Da14xxxChip.h"
#include "Da1458xCy4xxx.h"
#include "RunControl.h"
#include "TargetAccess.h"
#include "ZvConfig.h"
#include "ZvErase.h"
#include "ZvFlashTypes.h"
#include "ZvHelpers.h"
#include "ZvPrint.h"
#include "ZvSoc.h"
#include "ZvSymbolLookup.h"

namespace {
constexpr uint32_t kSromBusy = 0x90000000;
constexpr uint32_t kSromStart = 0x80000000;
constexpr uint32_t kFlashSize = 0x10000;

// The key word of an SROM opcode (low 16 bits).
constexpr uint32_t Key(uint32_t Opcode) { return 0xB6u | (0xD3u + Opcode) << 8; }

// Starts the call with SYSARG = Argument and waits; false with Message printed unless the
// status nibble says success. No call is started with an argument the part may not hold (it
// would act on the one before: another row, another latch), and none is waited for that was
// not requested.
bool SromCall(uint32_t Opcode, uint32_t Argument, uint32_t TimeoutMs, const char* Message) {
  if (DaWrite32(kCy4xxxSysArg, Argument) && DaWrite32(kCy4xxxSysReq, kSromStart | Opcode) &&
      (Cy4xxxSromWait(TimeoutMs) >> 28) == 0xA)
    return true;
  ZvPrint("%s", Message);
  return false;
}

// A call whose argument is the parameter block (its first word given).
bool SromBlockCall(uint32_t Opcode, uint32_t FirstWord, uint32_t TimeoutMs, const char* Message) {
  if (DaWrite32(kCy4xxxParams, FirstWord)) return SromCall(Opcode, kCy4xxxParams, TimeoutMs, Message);
  ZvPrint("%s", Message);
  return false;
}

bool CpuRunsNow() { return CpuHooks.CpuIsRunning && CpuHooks.CpuIsRunning(); }

// Waits (10 ms steps, at most 500 ms) until the CPU runs.
bool WaitUntilRunning() {
  const uint32_t start = zvclock::TickCountMs();
  while (!CpuRunsNow()) {
    if (zvclock::TickCountMs() - start > 500) return false;
    zvclock::SleepMs(10);
  }
  return true;
}

bool IsCy4xxx() { return SocDetect(false) == kSocCypress && SocState.Chip != 0; }

// Opens the area for a flash command; on failure the message and MapAborted.
bool OpenForCommand(ZvMap* Area) {
  MapGeometry geometry{};
  if (Area->Control(MapOpen, &geometry, nullptr)) return true;
  ZvPrint("CY4xxx flash init failed.\n");
  Area->Control(MapAborted, &geometry, nullptr);
  return false;
}
}  // namespace

uint32_t Cy4xxxSromWait(uint32_t TimeoutMs) {
  const uint32_t start = zvclock::TickCountMs();
  // A status that could not be read says nothing: the call counts as busy until it is read
  // or the time is up.
  uint32_t request = 0;
  while (!DaRead32(kCy4xxxSysReq, &request) || (request & kSromBusy)) {
    if (zvclock::TickCountMs() - start >= TimeoutMs) return 0;
    zvclock::SleepMs(1);
  }
  uint32_t result = 0;
  return DaRead32(kCy4xxxSysArg, &result) ? result : 0;  // a result not read is no success
}

bool Cy4xxxEnterTestMode() {
  bool ok = DaHaltAndWait(10, 500);
  // No loop is run that was not written (the core would run what the RAM held there).
  if (!DaWrite32(kCy4xxxTestCtrl, 0x80000000) || !DaWrite32(kCy4xxxLoop, 0xE7FD3001)) {  // adds r0, #1; b .-2
    ZvPrint("CY4xxx enter testmode failed.\n");
    return false;
  }
  // The loop is Thumb code: the core runs it in Thumb state (xPSR, register 16, T bit)
  // whatever state it stopped in. A core halted out of a blank flash's reset has T clear,
  // and would fault at the loop's first instruction and lock up.
  if (CpuHooks.CpuWriteRegister) CpuHooks.CpuWriteRegister(16, 0x01000000);
  if (CpuHooks.CpuDisableInterrupts) CpuHooks.CpuDisableInterrupts();
  CpuRunControl(5, 1, kCy4xxxLoop);
  if (!WaitUntilRunning()) ok = false;
  // A wait that runs out fails the open (not only the message): the SROM calls that would
  // follow need the CPU halted first and then running the loop in test mode.
  if (!ok) ZvPrint("CY4xxx enter testmode failed.\n");
  return ok;
}

bool Cy4xxxSetTestClock() {
  return SromCall(0x15, Key(0x15), 500, "CY4xxx set test clock failed.\n");
}

bool Cy4xxxGetSiliconId(uint32_t* Chip) {
  const bool ok = SromCall(0x00, Key(0x00), 500, "CY4xxx get silicon ID failed.\n");
  uint32_t a = 0, r = 0;
  if (!DaRead32(kCy4xxxSysArg, &a) || !DaRead32(kCy4xxxSysReq, &r)) return false;  // no id from words not read
  *Chip = (r & 0xFF) << 24 | (a & 0xFF0000) | (a & 0xFF) << 8 | (a >> 8 & 0xFF);
  return ok;
}

bool Cy4xxxLoadLatch(const uint8_t* Data, uint32_t Length) {
  if (Length == 0) return true;
  std::vector<uint8_t> bytes(Data, Data + Length);
  if (bytes.size() < kCy4xxxRow) bytes.resize(kCy4xxxRow, 0);
  // The latch is loaded only from a block the part holds: a length or data write whose
  // verdict failed would load the block of the row before (and program it over this row).
  if (!DaWrite32(kCy4xxxParams + 4, Length - 1) ||
      SwdAccess.SwdWriteMem(kCy4xxxParams + 8, bytes.data(), uint32_t(bytes.size())) != 0) {
    ZvPrint("CY4xxx load latch failed.\n");
    return false;
  }
  return SromBlockCall(0x04, Key(0x04), 500, "CY4xxx load latch failed.\n");
}

bool Cy4xxxProgramRow(uint32_t Address) {
  return SromBlockCall(0x06, (Address / kCy4xxxRow) << 16 | Key(0x06), 4000,
                       "CY4xxx write failed.\n");
}

bool Cy4xxxEraseAll() { return SromBlockCall(0x0A, Key(0x0A), 4000, "CY4xxx erase all failed.\n"); }

const char* Cy4xxxProtectionName(uint32_t State, char (&Buffer)[24]) {
  static const char* const kNames[] = {"Virgin", "Open", "Protected", "Kill"};
  if (State < 4) return kNames[State];
  std::snprintf(Buffer, sizeof Buffer, "Unknown (%u)", State);
  return Buffer;
}

// ---- the areas -------------------------------------------------------------------------

bool ZvCy4xxxIntMap::Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity*) {
  switch (Code) {
    case MapOpen: {
      uint32_t chip = 0;
      if (!Cy4xxxEnterTestMode() || !Cy4xxxSetTestClock() || !Cy4xxxGetSiliconId(&chip))
        return false;
      if (Geometry) *Geometry = {kFlashSize, kFlashSize, kFlashSize, kCy4xxxRow};
      return true;
    }
    case MapWriteEnd:
    case MapDone:
    case MapAborted:
      // Each row was programmed and answered on its own: the end halts the core the test
      // mode left running; its state is the run state's to say.
      if (CpuHooks.CpuHalt) CpuHooks.CpuHalt();
      return true;
    default:
      return true;
  }
}

bool ZvCy4xxxIntMap::Erase(int32_t, uint32_t Address, uint32_t, uint32_t) {
  return Address == 0 ? Cy4xxxEraseAll() : true;
}

bool ZvCy4xxxIntMap::Write(int32_t, uint32_t Address, const void* Data, uint32_t Length,
                           uint32_t) {
  const uint8_t* bytes = static_cast<const uint8_t*>(Data);
  if (Length == 0 || std::all_of(bytes, bytes + Length, [](uint8_t b) { return b == 0; }))
    return true;  // erased flash reads as zeros
  if (!Cy4xxxLoadLatch(bytes, Length)) return false;
  return Cy4xxxProgramRow(Address);
}

bool ZvCy4xxxMetaMap::Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity*) {
  if (Code == MapOpen && Geometry) *Geometry = {0x10000000, 4096, 4096, kCy4xxxRow};
  return true;
}

bool ZvCy4xxxMetaMap::Write(int32_t, uint32_t, const void*, uint32_t, uint32_t) { return true; }

ReadVerdict ZvCy4xxxMetaMap::Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  return SdbReadCode(Space, Address, Buffer, Length);
}

ReadVerdict ZvCy4xxxMetaMap::Check(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc) {
  std::vector<uint8_t> bytes(Length);
  // Bytes the images do not hold give no check value.
  if (!SdbReadCode(Space, Address, bytes.data(), Length)) return false;
  *Crc = Crc32(bytes.data(), Length);
  return true;
}

// ---- the flash commands ----------------------------------------------------------------

bool EraseCy4xxxFlash(ZvMap* Area, EraseCommand& Job) {
  if (!OpenForCommand(Area)) return false;
  const bool erased = Cy4xxxEraseAll();
  MapGeometry geometry{};
  Area->Control(MapDone, &geometry, nullptr);
  // The SROM's erase-all takes the whole flash: the area.
  if (erased) Job.Erased(Area->Start, uint64_t(Area->End.Address) - Area->Start.Address + 1);
  return erased;
}

void IdentifyCy4xxxFlash(ZvMap* Area) {
  OpenForCommand(Area);
  uint32_t chip = 0;
  const bool chipRead = Cy4xxxGetSiliconId(&chip);
  uint32_t a = 0, r = 0;
  const bool read = DaRead32(kCy4xxxSysArg, &a) && DaRead32(kCy4xxxSysReq, &r);
  MapGeometry geometry{};
  Area->Control(MapDone, &geometry, nullptr);
  char buffer[24];
  ZvPrint("CY4xx:\n");
  // What could not be read is said as ??, never made of the fill.
  if (!read) {
    ZvPrint("  Family: ??\n  Revision: ??\n  ID: ??\n  Protection: ??\n");
  } else {
    ZvPrint("  Family: %x\n", r & 0xFFF);
    ZvPrint("  Revision: %x.%x\n", a >> 20 & 0xF, a >> 16 & 0xF);
    ZvPrint("  ID: %x\n", a & 0xFFFF);
    ZvPrint("  Protection: %s\n", Cy4xxxProtectionName(r >> 12 & 0xF, buffer));
  }
  if (chipRead)
    ZvPrint("  Chip: %08x\n", chip);
  else
    ZvPrint("  Chip: ??\n");
}

// ---- hooks -----------------------------------------------------------------------------

void CreateCy4xxxDefaultMaps() {
  if (ZvConfig.DebugModule != kModuleSwd || !IsCy4xxx()) return;
  if (MapFindByType(MapTypeAlign32)) return;
  MapCreate(MapTypeCy4xxxInt, {1, 0}, {1, 0xFFFF});
  MapCreate(MapTypeAlign32, {1, 0x40000000}, {1, 0x8FFFFFFF});
  MapCreate(MapTypeCy4xxxMeta, {1, 0x90000000}, {1, 0x9FFFFFFF});
  MapCreate(MapTypeAlign32, {1, 0xA0000000}, {1, 0xFFFFFFFF});
}

void FinishCy4xxxDebugReset(int) { DaHaltAndWait(1, 500); }

void GetCy4xxxRamRange(TargetAddress* Start, TargetAddress* End) {
  if (!IsCy4xxx()) return;
  *Start = {1, 0x20000000};
  *End = {1, 0x20000FFF};
}
