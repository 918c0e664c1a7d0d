#pragma once
// The default memory areas of an SC144xx part that a project without its own layout gets
// at start-up, and the default crash-dump areas of the part. GUI thread only.
#include <cstdint>
#include <list>

#include "ZvConfig.h"

// The start-up steps: the areas of the detected CR16C/CR16C+ part (SDI+) and of the
// detected MIPS part (EJTAG).
void CreateSc144xxDefaultMaps();
void CreateSc144xxMipsDefaultMaps();
// The same for a known chip number (the debug-module and identification tests done).
void CreateSc144xxDefaultMapsFor(uint32_t Chip);
void CreateSc144xxMipsDefaultMapsFor(uint32_t Chip);

// The crash-dump areas of a CR16C/CR16C+ part and of a MIPS part, appended to Areas
// (the flash areas from the memory-area registry).
void AddSc144xxDumpAreas(std::list<DumpArea>* Areas);
void AddSc144xxMipsDumpAreas(std::list<DumpArea>* Areas);
