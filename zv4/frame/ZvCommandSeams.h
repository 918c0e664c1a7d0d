#pragma once
// The operations behind built-in commands whose subsystems live elsewhere (debug windows,
// chip support, OS awareness, the other debug and CPU modules). Each slot starts empty:
// the command then prints one line saying that it is not available in this build. The
// owning subsystem fills its slots when it is put together with the program.
#include <cstdint>

struct CommandOperations {
  // ---- symbol database and debug windows
  void (*DumpSymbolToFile)(int32_t Kind, uint32_t Value, uint32_t Size);
  void (*OpenMemWindow)(int32_t Space, uint32_t Address, uint32_t Size, bool Symbols);
  void (*ViewLinkedList)(int32_t Space, uint32_t Address, const char* TypeName);
  void (*ViewRegisterTree)();
  void (*OpenPcSamplingWindow)();
  void (*OpenFindPatternWindow)();
  void (*AddWatch)(const char* Text, int Mode);

  // ---- Cortex-M views, EmbeddedICE, SDI+, MIPS, Xtensa
  void (*ShowCortexSystemRegisters)();
  void (*ShowCortexNvic)();
  void (*WriteArmIceRegister)(uint32_t Index, uint32_t Value);
  void (*ShowArmIceRegisters)();
  void (*SetSdiSyncFlags)(bool HaveValue, uint32_t Value);
  void (*SetSdiAutoFreeze)(bool HaveValue, uint32_t Value);
  void (*ShowSdiBreakIn)(uint32_t PeriodMs);
  void (*ShowSdiRegisters)();
  void (*ShowMipsCp0)();
  void (*ShowMipsTlb)();
  void (*ShowXtensaSpecialRegisters)();
  void (*ShowXtensaWindowedRegisters)();
  void (*ShowXtensaBreakIn)(uint32_t PeriodMs);

  // ---- LMX510x
  void (*DisplayLmx510xProtection)();
  void (*SetLmx510xProtection)(uint32_t A, bool B, uint32_t C);
  void (*EraseLmx510xFlash)(bool InfoBlocks);
  void (*SetLmx510xClock)(uint32_t Setting);
  void (*EnableLmx510xClockOutput)();

  // ---- SC144xx and DA14xxx (chip numbers: 0 when the part is not present)
  uint32_t (*GetDa14xxxChip)();
  uint32_t (*GetDa1469xChip)(int Force);
  uint32_t (*GetSc144xxMipsChip)(int Force);
  void (*DisplaySc144xxInformation)();
  void (*DisplaySc144xxClocks)(uint32_t Xtal);
  void (*DisplaySc144xxMipsClocks)(uint32_t Xtal);
  void (*DisplayDa14xxxClocks)(uint32_t Xtal);
  void (*DisplayDa1469xClocks)(uint32_t Xtal);
  void (*DisplaySc144xxPorts)();
  void (*DisplaySc144xxMipsPorts)();
  void (*DisplayDa14xxxPorts)();
  void (*DisplayDa1469xPorts)();
  void (*DisplayDa14xxxTrace)(const char* File);
  void (*DisplayCr16cTraceBuffer)();
  void (*RejectDa14xxxCacheCommand)();
  void (*DisplayCr16cCache)(int32_t Space, uint32_t Address, uint32_t Size);
  void (*EraseSc144xxFlash)(bool InfoBlocks);
  void (*ShowDa14xxxPower)();
  void (*DisplayDa14xxxLdos)();
  void (*SetSc144xxFlashFrequency)(int Internal);
  void (*SetSc144xxOwiFrequency)(uint32_t Mode);

  // ---- OS awareness
  void (*DisplayOsHeap)(bool WithTimestamps, uint32_t Age);
  void (*ClearOsHeapTimestamps)();
  void (*DisplayDaxTimers)();
  void (*DisplayWexTimers)();
  void (*DisplayWexMails)();
  void (*DisplayClockManager)();
  void (*DisplayOsProgramTrace)();
  void (*DisplayInterruptProfiling)();

  // ---- "qd": the target's debugger-present marker
  void (*ClearDebuggerPresent)();
};

extern CommandOperations CommandOps;
// Every slot empty again (tests).
void RestoreDefaultCommandOps();
