#pragma once
// What an SC144xx part needs around the chip-neutral run control of the CR16C targets:
// before and after a reset (OWI clock, watchdog reset, boot from SPI flash, external flash
// or internal flash through a watchdog reset), at every change of run state (the chip's
// watchdog kept fed while the debugger holds the CPU, the OWI clock following the PLL, the
// cache-touch warning), when the PC is set, and at a boot-ROM breakpoint. GUI thread only.
#include <cstdint>

class ZvMap;

void PrepareSc144xxReset();
void ResetSc144xxByWatchdog();
void StartSc144xxAfterReset();
void BootSc144xxFromSpiFlash(ZvMap* Map);
void BootSc144xxFromExternalFlash(ZvMap* Map);
void InvokeSc144xxBootRom();
void Sc144xxPcChanged();
void Sc144xxRunStateChanged(bool Running);
void Sc144xxWatchdogPoll(void* Context, int PollCode);

// The watchdog's address: by CPU type, or the program's WATCHDOG_REG (recomputed at every
// run-state change and symbol load).
uint32_t Sc144xxWatchdogAddress();
// The 24 bytes of CR16C code written to 0x8000 before the boot ROM is entered.
extern const uint8_t kSc144xxBootStub[24];
