#pragma once
// The crash-dump loader and the offline target: LoadCrashdump reads the file named by
// "-zvd=" into CrashdumpImage at start-up and sets the crash-dump mode; from then on the
// target layer's readers answer from the image (registers from the CPU section, memory
// from the memory sections, else from the loaded program images; a byte neither holds is
// unread: the read fails, and the views mark it so, never show its 0xEE fill as data).
//
// The loader reads only inside the file. A file without the magic, or with a section whose
// size is below 16 or runs past the end of the file, is refused with the reason and leaves
// the mode off. Of a section that is not whole the whole part is loaded: a CPU section's
// whole registers, an SDI+ section's whole pairs, a memory section's bytes up to the top of
// the address space; one line then says what was left out. Sections that give other bytes
// for the same address refuse the file with one line. GUI thread only.
#include <cstdint>

#include "CrashdumpImage.h"

extern CrashdumpImage Crashdump;
bool CrashdumpLoaded();

// Maps Path and parses it into Crashdump; prints the failure ("Cannot open ...", "... is
// not a valid crashdump file.") and leaves the mode off, or prints the one line of what a
// loaded dump left out. True when the mode is on.
bool LoadCrashdumpFile(const char* Path);
// The start-up step: the file of "-zvd=", when there is one.
void LoadCrashdump();

// The readers of the offline target. ReadCrashdumpMemory is true when every byte came from
// the dump or the loaded images.
[[nodiscard]] bool ReadCrashdumpMemory(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);
uint32_t DumpReadCpuRegister(int Reg);
uint32_t DumpReadSdiReg(uint32_t Id);

// The main window's "Load crashdump...": choose a file, then restart with it.
void ChooseCrashdumpAndRestart();

// Forgets the image and leaves crash-dump mode (tests).
void ResetCrashdump();
